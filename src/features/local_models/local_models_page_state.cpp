/*
 * Turns the backend's local-model catalogue into display cards and mirror rows for QML, and sends
 * the user's model actions to the backend. Every public action goes through _run, which awaits one
 * ApiClient call, parses the answer with readList (which builds each card with cardOf) and, unless
 * a newer answer is already shown, replaces m_list and pushes the cards and mirrors into the two
 * EntryListModels. m_generation numbers each request and m_shown holds the newest one displayed,
 * so late answers are dropped. While a model downloads or verifies, the single-shot m_poll timer
 * is restarted after each list answer so the list keeps being asked for.
 */
#include "features/local_models/local_models_page_state.h"

#include "app/service_registry.h"
#include "services/api_client.h"
#include "services/api_errors.h"

#include <QPointer>
#include <algorithm>
#include <cmath>

namespace {

// While a download runs, the card follows it at this pace.
constexpr int kPollMs = 1000;
// The backend's words are shown as they are, but no more of them than this.
constexpr qsizetype kMaxMessageChars = 300;
// More models or mirrors than any catalogue holds are not shown.
constexpr qsizetype kMaxEntries = 64;

// Decimal units of 1000, with one decimal place only for values below 10 above bytes: 1 234 567
// becomes "1.2 MB", 15 000 000 "15 MB", 999 "999 B", and negative input "0 B".
QString sizeText(qint64 bytes) {
    static const char* const units[] = {"B", "KB", "MB", "GB"};
    double value = double(std::max<qint64>(bytes, 0));
    int unit = 0;
    // The loop stops at GB, so 2 000 000 000 000 shows as "2000 GB".
    while (value >= 1000 && unit < 3) {
        value /= 1000;
        ++unit;
    }
    return QString::number(value, 'f', unit > 0 && value < 10 ? 1 : 0) + QLatin1Char(' ') +
           QLatin1String(units[unit]);
}

// From an hour up only hours and minutes show, and leftover seconds are dropped: 3725 gives "1 小时
// 2 分" and 125 gives "2 分 5 秒".
QString clockText(qint64 seconds) {
    if (seconds >= 3600)
        return QStringLiteral("%1 小时 %2 分").arg(seconds / 3600).arg((seconds % 3600) / 60);
    if (seconds >= 60)
        return QStringLiteral("%1 分 %2 秒").arg(seconds / 60).arg(seconds % 60);
    return QStringLiteral("%1 秒").arg(seconds);
}

// A missing member or a non-number reads as 0, which the callers treat as unknown or nothing.
qint64 number(const Json::Value& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<qint64>() : 0;
}

// Known codes get their Chinese names, unknown codes are shown as given, and the parts are joined
// with the Chinese enumeration comma.
QString languagesText(const QStringList& codes) {
    static const QHash<QString, QString> names = {
        {QStringLiteral("zh"), QStringLiteral("中文")},  {QStringLiteral("en"), QStringLiteral("英语")},
        {QStringLiteral("yue"), QStringLiteral("粤语")}, {QStringLiteral("ja"), QStringLiteral("日语")},
        {QStringLiteral("ko"), QStringLiteral("韩语")},
    };
    QStringList shown;
    for (const QString& code : codes)
        shown << names.value(code, code);
    return shown.join(QStringLiteral("、"));
}

// The backend's failure of a model: what to do next in the app's words; the
// backend's own message where only it knows the figures (space needed) or
// the cause (why the engine refused the model).
QString failureText(const Json::Value& error) {
    const QString kind = Json::readString(error, "kind");
    if (kind == QLatin1String("network"))
        return QStringLiteral("网络中断，已下载的部分已保留，点“继续下载”接着下载。");
    if (kind == QLatin1String("mirror") || kind == QLatin1String("size"))
        return QStringLiteral("镜像无法提供这个模型，请换一个下载来源后再下载。");
    if (kind == QLatin1String("archive"))
        return QStringLiteral("下载的文件已损坏，已删除，请重新下载。");
    // Only kinds without a fixed text reach this point; a message that is not blank is shown, cut
    // to kMaxMessageChars.
    const QString said = Json::readString(error, "message");
    if (!said.trimmed().isEmpty())
        return said.left(kMaxMessageChars);
    // With no usable message, "disk" gets its own text and any other kind, including an empty one,
    // gets the advice to download again.
    return kind == QLatin1String("disk") ? QStringLiteral("磁盘空间不足。")
                                         : QStringLiteral("模型无法加载，请重新下载。");
}

} // namespace

LocalModelsPageState::LocalModelsPageState(QObject* parent)
    : PageState(parent) {
    // Single-shot, so a poll happens only when _run starts it again after an answer that still
    // reports a running download; once nothing runs, polling stops.
    m_poll.setInterval(kPollMs);
    m_poll.setSingleShot(true);
    // A poll is an ordinary List request, so it takes a generation and is ordered against user
    // actions like any other.
    connect(&m_poll, &QTimer::timeout, this, [this] { _run(Action::List, {}); });
}

void LocalModelsPageState::componentComplete() {
    // Set before the first request so the page shows loading until an answer, successful or
    // failed, clears it in _run.
    m_loading = true;
    Q_EMIT changed();
    refresh();
}

// Builds every display field of one catalogue entry. Missing numbers count as 0, and an unknown
// state is shown by its raw string.
QVariantMap LocalModelsPageState::cardOf(const Json::Value& model) {
    static const QHash<QString, QString> words = {
        {QStringLiteral("not_installed"), QStringLiteral("未安装")},
        {QStringLiteral("downloading"), QStringLiteral("下载中")},
        {QStringLiteral("paused"), QStringLiteral("已暂停")},
        {QStringLiteral("verifying"), QStringLiteral("校验中")},
        {QStringLiteral("installed"), QStringLiteral("已安装")},
        {QStringLiteral("active"), QStringLiteral("使用中")},
    };
    const QString state = Json::readString(model, "state");
    const qint64 disk = number(model, "diskBytes");
    const qint64 done = number(model, "doneBytes");
    // Until the source announces a size, the catalogue's stands in.
    const qint64 announced = number(model, "totalBytes");
    // The floor of 1 keeps the division defined. Done 30 000 000 of an announced 120 000 000 gives
    // 0.25. With no size at all the total is 1, so any bytes already done clamp the fraction to 1.
    const qint64 total = std::max<qint64>(announced > 0 ? announced : number(model, "downloadBytes"), 1);
    const double fraction = std::clamp(double(done) / double(total), 0.0, 1.0);
    const qint64 rate = number(model, "bytesPerSecond");
    // installed also covers active, running covers downloading and verifying, and partial (paused
    // or running) decides whether progress is shown.
    const bool installed = state == QLatin1String("installed") || state == QLatin1String("active");
    const bool running = state == QLatin1String("downloading") || state == QLatin1String("verifying");
    const bool partial = state == QLatin1String("paused") || running;
    const auto error = model.find("error");

    QVariantMap card;
    card[QStringLiteral("name")] = Json::readString(model, "name");
    card[QStringLiteral("title")] = Json::readString(model, "title");
    card[QStringLiteral("languages")] = languagesText(Json::readStringList(model, "languages"));
    // Installed models show the space they use, others the catalogue's download size.
    card[QStringLiteral("sizeText")] =
        installed ? QStringLiteral("占用 ") + sizeText(disk)
                  : QStringLiteral("下载 ") + sizeText(number(model, "downloadBytes"));
    card[QStringLiteral("state")] = state;
    card[QStringLiteral("stateText")] = words.value(state, state);
    card[QStringLiteral("progress")] = partial ? fraction : 0.0;
    // The percentage is floored, so 0.999 reads 99%. Done 30 000 000 of 120 000 000 reads "25% ·
    // 30 MB / 120 MB".
    card[QStringLiteral("progressText")] = partial ? QStringLiteral("%1% · %2 / %3")
                                                         .arg(int(std::floor(100.0 * fraction)))
                                                         .arg(sizeText(done), sizeText(total))
                                                   : QString();
    card[QStringLiteral("rateText")] =
        state == QLatin1String("downloading") && rate > 0 ? sizeText(rate) + QStringLiteral("/s") : QString();
    const auto left = model.find("secondsLeft");
    // Shown only while downloading, and only when the backend sent a number; 0 still reads "剩余 0
    // 秒".
    card[QStringLiteral("timeLeftText")] =
        state == QLatin1String("downloading") && left != model.end() && left->is_number()
            ? QStringLiteral("剩余 ") + clockText(left->get<qint64>())
            : QString();
    // An error object is shown whatever the state, not only on failed downloads.
    card[QStringLiteral("errorText")] =
        error != model.end() && error->is_object() ? failureText(*error) : QString();
    // True for not_installed, for paused (where the button reads 继续下载) and for any unknown state.
    card[QStringLiteral("canDownload")] = !installed && !running;
    card[QStringLiteral("downloadText")] =
        state == QLatin1String("paused") ? QStringLiteral("继续下载") : QStringLiteral("下载");
    card[QStringLiteral("canPause")] = state == QLatin1String("downloading");
    card[QStringLiteral("canCancel")] =
        state == QLatin1String("downloading") || state == QLatin1String("paused");
    // Use is offered only for an installed model that is not already active; remove is offered for
    // both.
    card[QStringLiteral("canUse")] = state == QLatin1String("installed");
    card[QStringLiteral("canRemove")] = installed;
    card[QStringLiteral("removeQuestion")] =
        QStringLiteral("删除“%1”？将释放 %2 磁盘空间，之后需要重新下载才能使用。")
            .arg(Json::readString(model, "title"), sizeText(disk));
    return card;
}

void LocalModelsPageState::refresh() {
    _run(Action::List, {});
}
void LocalModelsPageState::download(const QString& name) {
    _run(Action::Install, name);
}
void LocalModelsPageState::pause(const QString& name) {
    _run(Action::Pause, name);
}
void LocalModelsPageState::cancel(const QString& name) {
    _run(Action::Cancel, name);
}
void LocalModelsPageState::remove(const QString& name) {
    _run(Action::Remove, name);
}
void LocalModelsPageState::use(const QString& name) {
    _run(Action::Use, name);
}

void LocalModelsPageState::chooseMirror(int index) {
    // An out-of-range row or the mirror already chosen sends nothing. Otherwise the row's id goes
    // to the backend as a Mirror action.
    if (index < 0 || index >= m_list.mirrors.size() || index == m_list.mirrorIndex)
        return;
    _run(Action::Mirror, m_list.mirrors[index].toMap().value(QStringLiteral("id")).toString());
}

QCoro::Task<> LocalModelsPageState::_run(Action action, QString argument) {
    // The page may be destroyed while the call is awaited; self is then null, and the coroutine
    // stops before it touches any member.
    QPointer<LocalModelsPageState> self(this);
    // Several calls may be in flight at once; each keeps its own number, and numbers grow in the
    // order the requests were made.
    const quint64 generation = ++m_generation;
    const ApiClient& api = registry().apiClientProvider();
    // Indexed by the Action value. List (0) and Mirror (6) take their own calls, so only Install
    // through Use (1 to 5) are read from it.
    static const char* const actions[] = {"", "install", "pause", "cancel", "remove", "use"};
    ModelList list;
    std::exception_ptr failure;
    try {
        Json::Value answer;
        if (action == Action::List)
            answer = co_await api.localModels();
        else if (action == Action::Mirror)
            answer = co_await api.setLocalModelMirror(argument);
        else
            answer = co_await api.localModelAction(argument, QLatin1String(actions[int(action)]));
        // readList runs inside the try, so a malformed answer is reported like a failed call.
        list = readList(answer);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // An answer that arrives after a newer one was shown would go back in time.
    if (action == Action::List && generation < m_shown)
        co_return;
    // Any answer, even a failed one, ends the first-load state.
    m_loading = false;
    if (failure) {
        const QString text = describeInBackendWords(failure);
        // A failed list becomes the page's error line. A failed action only raises a transient
        // message and leaves the shown list as it was. m_shown is not advanced on failure.
        if (action == Action::List) {
            m_errorText = text;
            Q_EMIT changed();
            // A download goes on in the backend whatever became of one answer:
            // keep asking, so the card follows it again once the backend answers.
            if (m_list.running)
                m_poll.start();
        } else {
            Q_EMIT message(text);
        }
        co_return;
    }
    // Action answers are checked for age only here, after their failures have been reported, so a
    // late failed action still shows its message. A successful answer with generation 3 that
    // arrives after 4 was shown is dropped.
    if (generation < m_shown)
        co_return;
    // m_shown only grows, so the order of the requests, not the order of arrival, decides what is
    // shown.
    m_shown = generation;
    m_errorText.clear();
    m_list = std::move(list);
    // During polls the lists keep their length, so the cards update in place and the Repeater
    // keeps its items and focus.
    m_cards.setEntries(m_list.models);
    m_mirrorRows.setEntries(m_list.mirrors);
    Q_EMIT changed();
    // The timer is restarted only while something runs; after the last download ends it is simply
    // not started again.
    if (m_list.running)
        m_poll.start();
    // These confirmations come only after a successful answer that was shown.
    if (action == Action::Use)
        Q_EMIT message(QStringLiteral("已改用这个模型，之后的口述即用它识别。"));
    else if (action == Action::Remove)
        Q_EMIT message(QStringLiteral("模型已删除。"));
}

// Non-object items and anything past kMaxEntries are skipped, for models and for mirrors alike. A
// missing list, or one that is not an array, leaves that list empty.
LocalModelsPageState::ModelList LocalModelsPageState::readList(const Json::Value& answer) {
    ModelList list;
    QString activeTitle;
    const auto items = answer.find("models");
    if (items != answer.end() && items->is_array()) {
        for (const auto& item : *items) {
            if (!item.is_object() || list.models.size() >= kMaxEntries)
                continue;
            const QVariantMap card = cardOf(item);
            const QString state = card.value(QStringLiteral("state")).toString();
            // True as soon as any kept card is downloading or verifying.
            list.running =
                list.running || state == QLatin1String("downloading") || state == QLatin1String("verifying");
            if (state == QLatin1String("active"))
                activeTitle = card.value(QStringLiteral("title")).toString();
            list.models << card;
        }
    }
    const QString chosen = Json::readString(answer, "mirror");
    const auto mirrors = answer.find("mirrors");
    if (mirrors != answer.end() && mirrors->is_array()) {
        for (const auto& mirror : *mirrors) {
            if (!mirror.is_object() || list.mirrors.size() >= kMaxEntries)
                continue;
            const QString id = Json::readString(mirror, "id");
            // mirrorIndex stays 0 when no id matches the chosen mirror; if ids repeat, the last
            // match wins.
            if (id == chosen)
                list.mirrorIndex = int(list.mirrors.size());
            // A mirror without a label is labelled by its id.
            list.mirrors << QVariantMap{{QStringLiteral("id"), id},
                                        {QStringLiteral("label"), Json::readString(mirror, "label", id)}};
        }
    }
    const QString recognizer = Json::readString(answer, "recognizer");
    // Three cases: "mock" gives the simulated line, an active model gives its title, and anything
    // else gives the backend's recognizer name, which may be empty and leave only "当前识别：".
    list.simulated = recognizer == QLatin1String("mock");
    list.recognizerText = list.simulated ? QStringLiteral("当前为模拟识别，下载离线识别模型后即可真实识别。")
                          : activeTitle.isEmpty() ? QStringLiteral("当前识别：") + recognizer
                                                  : QStringLiteral("当前识别：离线模型 ") + activeTitle;
    return list;
}

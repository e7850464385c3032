#include "features/local_models/local_models_page_state.h"

#include "app/service_registry.h"
#include "services/api_client.h"
#include "services/api_errors.h"

#include <QPointer>
#include <cmath>

namespace {

// While a download runs, the card follows it at this pace.
constexpr int kPollMs = 1000;

QString sizeText(qint64 bytes) {
    static const char* const units[] = {"B", "KB", "MB", "GB"};
    double value = double(std::max<qint64>(bytes, 0));
    int unit = 0;
    while (value >= 1000 && unit < 3) {
        value /= 1000;
        ++unit;
    }
    return QString::number(value, 'f', unit > 0 && value < 10 ? 1 : 0) + QLatin1Char(' ') +
           QLatin1String(units[unit]);
}

QString clockText(qint64 seconds) {
    if (seconds >= 3600)
        return QStringLiteral("%1 小时 %2 分").arg(seconds / 3600).arg((seconds % 3600) / 60);
    if (seconds >= 60)
        return QStringLiteral("%1 分 %2 秒").arg(seconds / 60).arg(seconds % 60);
    return QStringLiteral("%1 秒").arg(seconds);
}

qint64 number(const Json::Value& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<qint64>() : 0;
}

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

// The backend's failure of a model, in the app's words.
QString failureText(const Json::Value& error) {
    const QString kind = Json::readString(error, "kind");
    if (kind == QLatin1String("network"))
        return QStringLiteral("网络中断，已下载的部分已保留，点“继续下载”接着下载。");
    if (kind == QLatin1String("mirror") || kind == QLatin1String("size"))
        return QStringLiteral("镜像无法提供这个模型，请换一个镜像后再下载。");
    if (kind == QLatin1String("archive"))
        return QStringLiteral("下载的文件已损坏，已删除，请重新下载。");
    if (kind == QLatin1String("disk"))
        return Json::readString(error, "message", QStringLiteral("磁盘空间不足。"));
    return QStringLiteral("模型无法加载，请删除后重新下载。");
}

} // namespace

LocalModelsPageState::LocalModelsPageState(QObject* parent)
    : PageState(parent) {
    m_poll.setInterval(kPollMs);
    m_poll.setSingleShot(true);
    connect(&m_poll, &QTimer::timeout, this, [this] { start(Action::List, {}); });
}

void LocalModelsPageState::componentComplete() {
    m_loading = true;
    Q_EMIT changed();
    refresh();
}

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
    const qint64 total = std::max<qint64>(number(model, "totalBytes"), 1);
    const qint64 rate = number(model, "bytesPerSecond");
    const bool installed = state == QLatin1String("installed") || state == QLatin1String("active");
    const bool running = state == QLatin1String("downloading") || state == QLatin1String("verifying");
    const bool partial = state == QLatin1String("paused") || running;
    const auto error = model.find("error");

    QVariantMap card;
    card[QStringLiteral("name")] = Json::readString(model, "name");
    card[QStringLiteral("title")] = Json::readString(model, "title");
    card[QStringLiteral("languages")] = languagesText(Json::readStringList(model, "languages"));
    card[QStringLiteral("sizeText")] =
        installed ? QStringLiteral("占用 ") + sizeText(disk)
                  : QStringLiteral("下载 ") + sizeText(number(model, "downloadBytes"));
    card[QStringLiteral("state")] = state;
    card[QStringLiteral("stateText")] = words.value(state, state);
    card[QStringLiteral("progress")] = partial ? double(done) / double(total) : 0.0;
    card[QStringLiteral("progressText")] =
        partial ? QStringLiteral("%1% · %2 / %3")
                      .arg(int(std::floor(100.0 * double(done) / double(total))))
                      .arg(sizeText(done), sizeText(total))
                : QString();
    card[QStringLiteral("rateText")] =
        state == QLatin1String("downloading") && rate > 0 ? sizeText(rate) + QStringLiteral("/s") : QString();
    const auto left = model.find("secondsLeft");
    card[QStringLiteral("timeLeftText")] =
        state == QLatin1String("downloading") && left != model.end() && left->is_number()
            ? QStringLiteral("剩余 ") + clockText(left->get<qint64>())
            : QString();
    card[QStringLiteral("errorText")] =
        error != model.end() && error->is_object() ? failureText(*error) : QString();
    card[QStringLiteral("canDownload")] = !installed && !running;
    card[QStringLiteral("downloadText")] =
        state == QLatin1String("paused") ? QStringLiteral("继续下载") : QStringLiteral("下载");
    card[QStringLiteral("canPause")] = state == QLatin1String("downloading");
    card[QStringLiteral("canCancel")] =
        state == QLatin1String("downloading") || state == QLatin1String("paused");
    card[QStringLiteral("canUse")] = state == QLatin1String("installed");
    card[QStringLiteral("canRemove")] = installed;
    card[QStringLiteral("removeQuestion")] =
        QStringLiteral("删除“%1”？将释放 %2 磁盘空间，之后需要重新下载才能使用。")
            .arg(Json::readString(model, "title"), sizeText(disk));
    return card;
}

void LocalModelsPageState::refresh() {
    start(Action::List, {});
}
void LocalModelsPageState::download(const QString& name) {
    start(Action::Install, name);
}
void LocalModelsPageState::pause(const QString& name) {
    start(Action::Pause, name);
}
void LocalModelsPageState::cancel(const QString& name) {
    start(Action::Cancel, name);
}
void LocalModelsPageState::remove(const QString& name) {
    start(Action::Remove, name);
}
void LocalModelsPageState::use(const QString& name) {
    start(Action::Use, name);
}

void LocalModelsPageState::chooseMirror(int index) {
    if (index < 0 || index >= m_mirrors.size() || index == m_mirrorIndex)
        return;
    start(Action::Mirror, m_mirrors[index].toMap().value(QStringLiteral("id")).toString());
}

void LocalModelsPageState::start(Action action, const QString& argument) {
    _run(action, argument);
}

QCoro::Task<> LocalModelsPageState::_run(Action action, QString argument) {
    QPointer<LocalModelsPageState> self(this);
    const quint64 generation = ++m_generation;
    const ApiClient& api = registry().apiClientProvider();
    static const char* const actions[] = {"", "install", "pause", "cancel", "remove", "use"};
    std::optional<Json::Value> list;
    std::exception_ptr failure;
    try {
        if (action == Action::List)
            list = co_await api.localModels();
        else if (action == Action::Mirror)
            list = co_await api.setLocalModelMirror(argument);
        else
            list = co_await api.localModelAction(argument, QLatin1String(actions[int(action)]));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    m_loading = false;
    if (failure) {
        const QString text = describeApiError(failure);
        if (action == Action::List) {
            m_errorText = text;
            Q_EMIT changed();
        } else {
            Q_EMIT message(text);
        }
        co_return;
    }
    // An answer that arrives after a newer one was shown would go back in time.
    if (generation < m_shown)
        co_return;
    m_shown = generation;
    m_errorText.clear();
    show(*list);
    if (action == Action::Use)
        Q_EMIT message(QStringLiteral("已改用这个模型，之后的口述即用它识别。"));
}

void LocalModelsPageState::show(const Json::Value& list) {
    QVariantList models;
    bool running = false;
    QString activeTitle;
    const auto items = list.find("models");
    if (items != list.end() && items->is_array()) {
        for (const auto& item : *items) {
            if (!item.is_object())
                continue;
            const QVariantMap card = cardOf(item);
            const QString state = card.value(QStringLiteral("state")).toString();
            running = running || state == QLatin1String("downloading") || state == QLatin1String("verifying");
            if (state == QLatin1String("active"))
                activeTitle = card.value(QStringLiteral("title")).toString();
            models << card;
        }
    }
    QVariantList mirrors;
    int mirrorIndex = 0;
    const QString chosen = Json::readString(list, "mirror");
    const auto mirrorItems = list.find("mirrors");
    if (mirrorItems != list.end() && mirrorItems->is_array()) {
        for (const auto& mirror : *mirrorItems) {
            if (!mirror.is_object())
                continue;
            const QString id = Json::readString(mirror, "id");
            if (id == chosen)
                mirrorIndex = int(mirrors.size());
            mirrors << QVariantMap{{QStringLiteral("id"), id},
                                   {QStringLiteral("label"), Json::readString(mirror, "label", id)}};
        }
    }
    const QString recognizer = Json::readString(list, "recognizer");
    m_simulated = recognizer == QLatin1String("mock");
    m_recognizerText = m_simulated ? QStringLiteral("当前为模拟识别，下载离线识别模型后即可真实识别。")
                       : activeTitle.isEmpty() ? QStringLiteral("当前识别：") + recognizer
                                               : QStringLiteral("当前识别：离线模型 ") + activeTitle;
    m_models = models;
    m_mirrors = mirrors;
    m_mirrorIndex = mirrorIndex;
    Q_EMIT changed();
    if (running)
        m_poll.start();
}

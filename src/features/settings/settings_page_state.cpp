/*
 * Backs the settings screen: apart from the draft and test fields, each getter reads the service
 * registry, the settings store, the native input-method side or the audio inputs when asked, so
 * one changed() signal refreshes every property. Setting writes go through storeSetting, which
 * only reports a failed save. Address saves go through store, connection tests through runTest,
 * and key changes through changeKey. Each of these is a coroutine that checks a QPointer before
 * touching the page after it resumes. componentComplete seeds the draft from the address in use,
 * subscribes to the store and registry signals, and opens the microphone monitor.
 */
#include "features/settings/settings_page_state.h"

#include "app/app_settings.h"
#include "app/service_registry.h"
#include "services/api_client.h"
#include "services/api_errors.h"
#include "services/ime_channel.h"
#include "services/own_push_to_talk_key.h"
#include "services/push_to_talk_keys.h"
#include "services/settings_store.h"

#include <QPointer>

SettingsPageState::SettingsPageState(QObject* parent)
    : PageState(parent) {
    connect(&m_nativeSide, &ImeNativeSide::presentChanged, this, &SettingsPageState::changed);
    connect(&m_nativeSide, &ImeNativeSide::pushToTalkKeyChanged, this, &SettingsPageState::changed);
}

void SettingsPageState::componentComplete() {
    // The field starts at the address in use, which may come from the environment rather than from
    // the store.
    m_draft = addressInUse();
    connect(&registry(), &ServiceRegistry::apiAddressChanged, this, &SettingsPageState::changed);
    connect(&m_inputs, &Platform::AudioInputs::changed, this, &SettingsPageState::microphonesChanged);
    connect(&registry().settingsProvider(), &SettingsStore::microphoneChanged, this,
            &SettingsPageState::microphonesChanged);
    // Each of these four push-to-talk store signals only needs a property refresh, so one loop
    // over member-function pointers connects them all to changed.
    for (const auto setting :
         {&SettingsStore::ownPushToTalkKeyChanged, &SettingsStore::pushToTalkKeyChanged,
          &SettingsStore::pushToTalkTogglesChanged, &SettingsStore::pushToTalkSoundsChanged}) {
        connect(&registry().settingsProvider(), setting, this, &SettingsPageState::changed);
    }
    connect(&registry().ownPushToTalkKeyProvider(), &OwnPushToTalkKey::activeChanged, this,
            &SettingsPageState::changed);
    // Called once by hand so the monitor opens on the current choice before any device or choice
    // change arrives.
    microphonesChanged();
    // The meter takes each reading from the monitor's peak level; the lambda captures this, and
    // the meter is a child of this object.
    m_inputLevel->start([this] { return m_monitor.takePeakLevel(); });
}

QString SettingsPageState::addressInUse() const {
    return registry().apiAddress().url;
}

QString SettingsPageState::addressSource() const {
    return ApiAddresses::sourceLabel(registry().apiAddress().source);
}

QString SettingsPageState::environmentNote() const {
    // Empty for any other source, so the page can hide the note.
    if (registry().apiAddress().source != ApiAddressSource::Environment) {
        return {};
    }
    return QStringLiteral("本次运行由环境变量 %1 指定地址；保存的地址在不设该变量时生效。")
        .arg(QLatin1String(ApiAddresses::kEnvironmentVariable));
}

QString SettingsPageState::draftProblem() const {
    return ApiAddresses::problemWith(m_draft, unencryptedAllowed());
}

// Needs a valid draft that differs from the address in effect without the environment: the saved
// one, else the compiled-in default. For example, with nothing saved and a draft equal to the
// default, this gives false because saving would change nothing.
bool SettingsPageState::canSave() const {
    const std::optional<QString> saved = registry().settingsProvider().apiBaseUrl();
    return draftProblem().isEmpty() && m_draft != saved.value_or(AppSettings::apiBaseUrl());
}

// False when no address is saved, since the default is already what a restore would give.
bool SettingsPageState::canRestoreDefault() const {
    return registry().settingsProvider().apiBaseUrl().has_value();
}

bool SettingsPageState::unencryptedAllowed() const {
    return registry().settingsProvider().unencryptedConnectionAllowed();
}

void SettingsPageState::setUnencryptedAllowed(bool allowed) {
    // The store's setter returns the write as a task; storeSetting awaits it only to report a
    // failed save.
    storeSetting(registry().settingsProvider().setUnencryptedConnectionAllowed(allowed));
}

void SettingsPageState::setDraft(const QString& text) {
    // Trimming first makes "  x " and "x" the same draft, so an edit that only adds blanks neither
    // emits nor clears a test result.
    const QString draft = text.trimmed();
    if (draft == m_draft) {
        return;
    }
    m_draft = draft;
    // A result is about the address it tested; a new draft has none yet.
    m_testResult.clear();
    m_testSucceeded = false;
    Q_EMIT changed();
}

void SettingsPageState::testConnection() {
    // One test at a time; a request made during a test is ignored.
    if (m_testing) {
        return;
    }
    // An invalid draft is reported as the test's result without any network call.
    if (const QString problem = draftProblem(); !problem.isEmpty()) {
        m_testResult = problem;
        m_testSucceeded = false;
        Q_EMIT changed();
        return;
    }
    runTest(m_draft);
}

QCoro::Task<> SettingsPageState::runTest(QString url) {
    // Needed because the page may be destroyed while the request is pending; it is checked after
    // the await before any member is touched.
    QPointer<SettingsPageState> self(this);
    m_testing = true;
    m_testResult.clear();
    m_testSucceeded = false;
    Q_EMIT changed();

    // A client of its own: nothing is saved or changed for the other screens.
    const ApiClient probe(url);
    QString result;
    bool succeeded = false;
    try {
        const Json::Value health = co_await probe.probeHealth();
        const auto provider = [&health](std::string_view key) {
            // A provider missing from the health answer shows as "—".
            return Json::readAsText(health, key).value_or(QStringLiteral("—"));
        };
        result = QStringLiteral("连接成功 · ASR：") + provider("asr_provider") + QStringLiteral(" · LLM：") +
                 provider("llm_provider");
        succeeded = true;
    } catch (...) {
        result = describeApiError(std::current_exception());
    }
    if (!self) {
        co_return;
    }
    m_testing = false;
    // The field may have changed meanwhile: the outcome is shown only for the address tested.
    if (url == m_draft) {
        m_testResult = result;
        m_testSucceeded = succeeded;
    }
    Q_EMIT changed();
}

void SettingsPageState::save() {
    // A no-op unless canSave holds, so an unchanged or invalid draft is never written.
    if (canSave()) {
        store(m_draft, QStringLiteral("已保存，新地址已生效"));
    }
}

void SettingsPageState::restoreDefault() {
    if (canRestoreDefault()) {
        // std::nullopt asks the store to forget the saved address.
        store(std::nullopt, QStringLiteral("已恢复默认地址"));
    }
}

QCoro::Task<> SettingsPageState::store(std::optional<QString> url, QString done) {
    QPointer<SettingsPageState> self(this);
    QString outcome = std::move(done);
    // In effect at once (the task runs up to the write before it returns); the
    // field then shows the address now in use.
    QCoro::Task<> writing = registry().settingsProvider().setApiBaseUrl(url);
    // After a reset the field is set to the address now in use; after a save it keeps the text
    // just saved.
    if (!url) {
        m_draft = addressInUse();
    }
    // changed() is emitted now and again after the write settles, followed by the outcome message.
    Q_EMIT changed();
    try {
        co_await std::move(writing);
    } catch (const SettingsWriteError& error) {
        // A failed write keeps the address for this run and tells the user that it was not saved.
        outcome = QStringLiteral("本次运行已生效，但未能保存：") + QString::fromUtf8(error.what());
    }
    if (!self) {
        co_return;
    }
    Q_EMIT changed();
    Q_EMIT message(outcome);
}

QVariantList SettingsPageState::microphones() const {
    // Row 0 is always the system default, so device rows are offset by one from the input list.
    QVariantList rows{QVariantMap{{QStringLiteral("name"), QStringLiteral("跟随系统默认")}}};
    for (const Platform::AudioInput& input : m_inputs.list()) {
        rows.append(QVariantMap{{QStringLiteral("name"), input.name}});
    }
    return rows;
}

bool SettingsPageState::chosenMicrophonePresent() const {
    // Row 0 means the default, so any positive row means the chosen device is listed now.
    return microphoneIndex() > 0;
}

// For example, inputs [A, B] with B's id saved gives 2; no saved id, or one absent from the list,
// gives 0.
int SettingsPageState::microphoneIndex() const {
    const QByteArray chosen = registry().settingsProvider().microphone().id;
    const QList<Platform::AudioInput>& inputs = m_inputs.list();
    for (qsizetype i = 0; i < inputs.size(); ++i) {
        if (!chosen.isEmpty() && inputs[i].id == chosen) {
            return int(i) + 1;
        }
    }
    return 0;
}

QString SettingsPageState::microphoneNotice() const {
    const MicrophoneChoice chosen = registry().settingsProvider().microphone();
    // No notice when nothing is chosen or the chosen device is listed; otherwise the saved name is
    // shown, since the device itself is no longer there.
    if (chosen.id.isEmpty() || chosenMicrophonePresent()) {
        return {};
    }
    return QStringLiteral("所选麦克风「%1」已不可用，现使用系统默认；接回后自动改用它。").arg(chosen.name);
}

void SettingsPageState::chooseMicrophone(int index) {
    const QList<Platform::AudioInput>& inputs = m_inputs.list();
    // Valid rows are 0 through inputs.size() inclusive because of the default row in front.
    if (index < 0 || index > inputs.size()) {
        return;
    }
    // Row 0 stores an empty choice; row n stores the id and name of inputs[n - 1], the name being
    // what the notice shows if the device disappears.
    storeSetting(registry().settingsProvider().setMicrophone(
        index == 0 ? MicrophoneChoice{} : MicrophoneChoice{inputs[index - 1].id, inputs[index - 1].name}));
}

QCoro::Task<> SettingsPageState::storeSetting(QCoro::Task<> saving) {
    QPointer<SettingsPageState> self(this);
    try {
        co_await std::move(saving);
    } catch (const SettingsWriteError& error) {
        // The message is sent only while the page exists; the setting stays in effect either way.
        if (self) {
            Q_EMIT message(QStringLiteral("本次运行已生效，但未能保存：") + QString::fromUtf8(error.what()));
        }
    }
}

bool SettingsPageState::ownKeyShown() const {
    // Offered only without a native side and when the provider reports that it can watch a key.
    return !m_nativeSide.present() && registry().ownPushToTalkKeyProvider().available();
}

bool SettingsPageState::ownKeyOn() const {
    return registry().settingsProvider().ownPushToTalkKey();
}

QString SettingsPageState::ownKeyNote() const {
    // Empty when the key is off or the provider holds it; otherwise names the key another
    // application occupies.
    if (!ownKeyOn() || registry().ownPushToTalkKeyProvider().active()) {
        return {};
    }
    return PushToTalkKeys::labelOf(registry().ownPushToTalkKeyProvider().keyName()) +
           QStringLiteral(" 正被其他应用占用，暂时不能在任何窗口按住口述。");
}

void SettingsPageState::setOwnKeyOn(bool on) {
    storeSetting(registry().settingsProvider().setOwnPushToTalkKey(on));
}

void SettingsPageState::microphonesChanged() {
    // Reopens the monitor on the saved choice's id (empty when none is chosen), so the level
    // follows the device in use.
    m_monitor.open(registry().settingsProvider().microphone().id);
    Q_EMIT changed();
}

QStringList SettingsPageState::pushToTalkKeys() const {
    QStringList labels;
    for (const PushToTalkKeys::Choice& choice : PushToTalkKeys::choices()) {
        labels << choice.label;
    }
    return labels;
}

QString SettingsPageState::pushToTalkKey() const {
    // The native side's key wins only when it is present and names one; otherwise the key saved in
    // the store is used.
    const QString native = m_nativeSide.present() ? m_nativeSide.pushToTalkKey() : QString();
    return native.isEmpty() ? registry().settingsProvider().pushToTalkKey() : native;
}

int SettingsPageState::pushToTalkKeyIndex() const {
    return PushToTalkKeys::indexOf(pushToTalkKey());
}

QString SettingsPageState::pushToTalkKeyLabel() const {
    return PushToTalkKeys::labelOf(pushToTalkKey());
}

QString SettingsPageState::pushToTalkAction() const {
    return PushToTalkKeys::howToDictate(pushToTalkKey(), pushToTalkToggles());
}

bool SettingsPageState::pushToTalkToggles() const {
    return registry().settingsProvider().pushToTalkToggles();
}

void SettingsPageState::setPushToTalkToggles(bool toggles) {
    storeSetting(registry().settingsProvider().setPushToTalkToggles(toggles));
}

bool SettingsPageState::pushToTalkSounds() const {
    return registry().settingsProvider().pushToTalkSounds();
}

void SettingsPageState::setPushToTalkSounds(bool on) {
    storeSetting(registry().settingsProvider().setPushToTalkSounds(on));
}

QString SettingsPageState::pushToTalkNote() const {
    const QString key = m_nativeSide.pushToTalkKey();
    // Shown only when the native side names a key that no row matches, that is, when indexOf gives
    // a negative row.
    if (key.isEmpty() || pushToTalkKeyIndex() >= 0) {
        return {};
    }
    return QStringLiteral("当前按键：%1（在输入法设置中设定）").arg(key);
}

void SettingsPageState::choosePushToTalkKey(int index) {
    const QList<PushToTalkKeys::Choice>& choices = PushToTalkKeys::choices();
    // Ignores a choice made while a change is pending, one out of range, or one equal to the
    // current key, so no redundant request is sent.
    if (m_changingKey || index < 0 || index >= choices.size() || index == pushToTalkKeyIndex()) {
        return;
    }
    changeKey(choices[index].name, choices[index].label);
}

QCoro::Task<> SettingsPageState::changeKey(QString name, QString label) {
    QPointer<SettingsPageState> self(this);
    // Set before the first co_await so that choosePushToTalkKey refuses overlapping changes until
    // this task ends.
    m_changingKey = true;
    QString refusal;
    // With a native side that names a key, the module decides; otherwise the app's own key
    // provider tries the key and returns a refusal text, empty on success.
    if (pushToTalkShown()) {
        try {
            // The answer is taken alone: g++ 12 mishandles temporaries built in
            // the same expression as a co_await.
            const bool accepted = co_await registry().imeChannelProvider().setPushToTalkKey(name);
            if (!accepted) {
                refusal = QStringLiteral("输入法没有接受这个按键（它会输入文字，或已被桌面占用），按键未改");
            }
        } catch (const ImeChannelException& error) {
            refusal = QStringLiteral("未能更改按键：") + QString::fromUtf8(error.what());
        }
        // Only this branch suspends, so only it needs the destroyed-page check.
        if (!self) {
            co_return;
        }
    } else {
        refusal = registry().ownPushToTalkKeyProvider().tryKey(name);
    }
    if (refusal.isEmpty()) {
        // The app's choice as well: its own key and a native side without a
        // key of its own follow it, now and in later runs.
        storeSetting(registry().settingsProvider().setPushToTalkKey(name));
    }
    // Cleared before the message, which gives either the new label or the refusal.
    m_changingKey = false;
    Q_EMIT message(refusal.isEmpty() ? QStringLiteral("说话键已改为") + label : refusal);
}

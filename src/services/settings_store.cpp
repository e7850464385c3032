/*
 * Keeps the user settings as one JSON object, loaded once at construction. Each getter reads that
 * object and falls back to a default when a member is missing, mistyped or out of range. Each
 * setter changes the object, emits its signal and then awaits save. save serialises the whole
 * object and runs writeFile on a one-thread pool, so writes happen in call order and off the
 * caller's thread. A failed write reaches the awaiting caller as SettingsWriteError, while the new
 * value stays in memory.
 */
#include "services/settings_store.h"

#include "platform/private_files.h"
#include "services/push_to_talk_keys.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtConcurrent>
#include <algorithm>

Q_LOGGING_CATEGORY(lcSettings, "pelkora.settings")

namespace {

// These are member names in the settings object. checkKnownMembers type-checks only some of them.
// The push-to-talk key, the limit and the Chinese script are read by getters that test the type
// themselves, so a wrong type there gives that setting its default instead of rejecting the whole
// file.
constexpr auto kApiBaseUrl = "api_base_url";
constexpr auto kMicrophone = "microphone";
constexpr auto kOwnPushToTalkKey = "own_push_to_talk_key";
constexpr auto kPushToTalkLimit = "push_to_talk_limit_seconds";
constexpr auto kPushToTalkKey = "push_to_talk_key";
constexpr auto kPushToTalkToggles = "push_to_talk_toggles";
constexpr auto kPushToTalkSounds = "push_to_talk_sounds";
constexpr auto kAllowUnencrypted = "allow_unencrypted_connection";
constexpr auto kChineseScript = "chinese_script";

/// The scripts the backend can write Chinese in; the first is the default.
const QStringList& chineseScripts() {
    static const QStringList scripts = {QStringLiteral("simplified"), QStringLiteral("traditional"),
                                        QStringLiteral("unchanged")};
    return scripts;
}

/// The member @p key of @p values when it is a string; empty otherwise.
QString stringMember(const Json::Value& values, const char* key) {
    const auto found = values.find(key);
    return found != values.end() && found->is_string() ? QString::fromStdString(found->get<std::string>())
                                                       : QString();
}

/// Settings files are a few hundred bytes; anything far larger is not ours.
constexpr qint64 kMaxFileBytes = 64 * 1024;

/// Throws unless the members this version reads have the types it expects.
void checkKnownMembers(const Json::Value& values) {
    // The read results are discarded; only a throw matters, and readSettingsFile turns it into a
    // problem. A string where push_to_talk_sounds needs a bool makes the whole file unusable, so
    // every setting falls back to its default.
    Json::requireObject(values, "settings");
    (void)Json::readOptionalString(values, kApiBaseUrl);
    (void)Json::readOptionalBool(values, kOwnPushToTalkKey);
    (void)Json::readOptionalBool(values, kAllowUnencrypted);
    (void)Json::readOptionalBool(values, kPushToTalkToggles);
    (void)Json::readOptionalBool(values, kPushToTalkSounds);
    // A null microphone counts as absent, as in microphone(), so it is not rejected.
    if (values.contains(kMicrophone) && !values[kMicrophone].is_null()) {
        Json::requireObject(values[kMicrophone], kMicrophone);
        (void)Json::readOptionalString(values[kMicrophone], "id");
        (void)Json::readOptionalString(values[kMicrophone], "name");
    }
}

/// What a settings file holds, or why it cannot be used.
struct FileContent {
    // Starts as the empty object, so a missing file yields the defaults from every getter.
    Json::Value values = Json::Value::object();
    QString problem; ///< empty when the file is usable (or absent)
};

FileContent readSettingsFile(const QString& path) {
    // Only a regular file of its own: a link planted in its place (to
    // /dev/zero, say) is not followed, and a FIFO does not hold start-up up.
    const Platform::RegularFileContent file = Platform::readRegularFile(path, kMaxFileBytes);
    if (!file.bytes) {
        // A missing file is not a problem: the caller keeps the defaults and later saves create
        // the file. Any other refusal passes its reason on as the problem.
        return {.problem = file.refusal == Platform::FileRefusal::Missing ? QString() : file.reason};
    }
    try {
        Json::Value values = Json::parse(*file.bytes);
        // A known member with the wrong type is treated like a parse failure, so such a file is
        // never loaded in part.
        checkKnownMembers(values);
        return {.values = std::move(values)};
    } catch (const std::exception& error) {
        return {.problem = QString::fromUtf8(error.what())};
    }
}

/// Writes @p bytes over @p path atomically, on the writer thread. A file there
/// that is not usable settings is moved aside first, never overwritten.
/// Returns the failure as text, empty on success (exceptions do not cross QtConcurrent).
QString writeFile(const QString& path, const QByteArray& bytes) {
    const QString dir = QFileInfo(path).absolutePath();
    // The configuration directory may not exist before the first save.
    if (!QDir().mkpath(dir)) {
        return QStringLiteral("无法创建目录 ") + dir;
    }
    // The file on disk is read again on the writer thread before each write. A missing or usable
    // file is left alone. An unusable one is renamed with the current local time, to the second,
    // appended.
    if (!readSettingsFile(path).problem.isEmpty()) {
        const QString kept =
            path + QStringLiteral(".damaged-") + QDateTime::currentDateTime().toString(u"yyyyMMdd-hhmmss");
        // If the rename fails, the write is abandoned, so the unusable file stays in place.
        if (!QFile::rename(path, kept)) {
            return QStringLiteral("无法移开损坏的设置文件 ") + path;
        }
        qCWarning(lcSettings).noquote() << "the damaged settings file was kept as" << kept;
    }
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and commit() renames it over path. If open fails or the
    // write comes up short, commit is skipped and the old file stays as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        return file.errorString();
    }
    return {};
}

} // namespace

SettingsStore::SettingsStore(QString filePath, QObject* parent)
    : QObject(parent)
    , m_filePath(std::move(filePath)) {
    // One writer: saves land on disk in the order they were made.
    m_writer.setMaxThreadCount(1);
    // Loading is synchronous, so every getter is valid as soon as the constructor returns.
    load();
}

SettingsStore::~SettingsStore() {
    // A save still under way finishes; the file is never left half written.
    m_writer.waitForDone();
}

QString SettingsStore::standardFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
           QStringLiteral("/settings.json");
}

void SettingsStore::load() {
    FileContent content = readSettingsFile(m_filePath);
    // On a problem, m_values keeps its empty-object initialiser, and the file is left for the next
    // save to move aside.
    if (content.problem.isEmpty()) {
        m_values = std::move(content.values);
    } else {
        qCWarning(lcSettings).noquote()
            << "settings file" << m_filePath << "is unusable (" + content.problem + "); using the defaults";
    }
}

std::optional<QString> SettingsStore::apiBaseUrl() const {
    return Json::readOptionalString(m_values, kApiBaseUrl);
}

MicrophoneChoice SettingsStore::microphone() const {
    if (!m_values.contains(kMicrophone) || m_values[kMicrophone].is_null()) {
        return {};
    }
    const Json::Value& member = m_values[kMicrophone];
    // The id is kept as UTF-8 bytes, matching the QByteArray field of MicrophoneChoice.
    return {Json::readString(member, "id").toUtf8(), Json::readString(member, "name")};
}

bool SettingsStore::ownPushToTalkKey() const {
    return Json::readOptionalBool(m_values, kOwnPushToTalkKey).value_or(false);
}

QString SettingsStore::pushToTalkKey() const {
    const QString saved = stringMember(m_values, kPushToTalkKey);
    // The saved name is not checked against choices(), so any well-formed name the user saved is
    // returned as it is.
    return PushToTalkKeys::isKeyName(saved) ? saved : PushToTalkKeys::choices().constFirst().name;
}

bool SettingsStore::pushToTalkToggles() const {
    return Json::readOptionalBool(m_values, kPushToTalkToggles).value_or(false);
}

bool SettingsStore::pushToTalkSounds() const {
    return Json::readOptionalBool(m_values, kPushToTalkSounds).value_or(true);
}

int SettingsStore::pushToTalkLimitSeconds() const {
    const auto found = m_values.find(kPushToTalkLimit);
    // Only an integer counts: 300.5 or "300" gives the default.
    if (found == m_values.end() || !found->is_number_integer()) {
        return kDefaultPushToTalkLimitSeconds;
    }
    const auto seconds = found->get<int64_t>();
    // The value is read as int64 and range-checked before narrowing to int. A saved 7200 gives
    // 300, not 3600, and a saved 0 also gives 300.
    return seconds >= 1 && seconds <= kMaxPushToTalkLimitSeconds ? int(seconds)
                                                                 : kDefaultPushToTalkLimitSeconds;
}

bool SettingsStore::unencryptedConnectionAllowed() const {
    return Json::readOptionalBool(m_values, kAllowUnencrypted).value_or(false);
}

QCoro::Task<> SettingsStore::setApiBaseUrl(std::optional<QString> url) {
    // apiBaseUrl() reads the stored value, so setting the same URL, or nullopt when none is
    // stored, writes nothing.
    if (url == apiBaseUrl()) {
        co_return;
    }
    if (url) {
        m_values[kApiBaseUrl] = url->toStdString();
    } else {
        m_values.erase(kApiBaseUrl);
    }
    // The signal goes out before the save, so listeners see the new value even if the write later
    // fails.
    Q_EMIT apiBaseUrlChanged();
    co_await save();
}

QCoro::Task<> SettingsStore::setMicrophone(MicrophoneChoice choice) {
    if (choice == microphone()) {
        co_return;
    }
    if (choice.id.isEmpty()) {
        // An empty id erases the whole member, whatever name came with it.
        m_values.erase(kMicrophone);
    } else {
        m_values[kMicrophone] =
            Json::Value{{"id", choice.id.toStdString()}, {"name", choice.name.toStdString()}};
    }
    Q_EMIT microphoneChanged();
    co_await save();
}

QCoro::Task<> SettingsStore::setOwnPushToTalkKey(bool enabled) {
    // The unchanged test is evaluated as an argument, before change runs, so it compares against
    // the value still stored.
    return change(kOwnPushToTalkKey, enabled, enabled == ownPushToTalkKey(),
                  &SettingsStore::ownPushToTalkKeyChanged);
}

QCoro::Task<> SettingsStore::setPushToTalkKey(QString name) {
    // An invalid name counts as unchanged and is never stored. Because pushToTalkKey() returns the
    // default when nothing is saved, setting "Control_R" on a fresh store writes nothing.
    return change(kPushToTalkKey, name.toStdString(),
                  !PushToTalkKeys::isKeyName(name) || name == pushToTalkKey(),
                  &SettingsStore::pushToTalkKeyChanged);
}

QCoro::Task<> SettingsStore::setPushToTalkToggles(bool toggles) {
    return change(kPushToTalkToggles, toggles, toggles == pushToTalkToggles(),
                  &SettingsStore::pushToTalkTogglesChanged);
}

QCoro::Task<> SettingsStore::setPushToTalkSounds(bool on) {
    return change(kPushToTalkSounds, on, on == pushToTalkSounds(), &SettingsStore::pushToTalkSoundsChanged);
}

QString SettingsStore::chineseScript() const {
    const QString saved = stringMember(m_values, kChineseScript);
    // A missing, non-string or unknown value reads as "simplified".
    return chineseScripts().contains(saved) ? saved : chineseScripts().first();
}

QCoro::Task<> SettingsStore::setChineseScript(QString script) {
    if (!chineseScripts().contains(script)) {
        // An unknown script is normalised before the comparison. Setting "x" on a store holding
        // "traditional" stores "simplified".
        script = chineseScripts().first();
    }
    if (script == chineseScript()) {
        co_return;
    }
    m_values[kChineseScript] = script.toStdString();
    Q_EMIT chineseScriptChanged();
    co_await save();
}

QCoro::Task<> SettingsStore::setPushToTalkLimitSeconds(int seconds) {
    // The value is clamped rather than rejected: 0 becomes 1 and 5000 becomes 3600. Setting 300 on
    // a fresh store then writes nothing, because the default is 300.
    seconds = std::clamp(seconds, 1, kMaxPushToTalkLimitSeconds);
    if (seconds == pushToTalkLimitSeconds()) {
        co_return;
    }
    m_values[kPushToTalkLimit] = seconds;
    Q_EMIT pushToTalkLimitSecondsChanged();
    co_await save();
}

QCoro::Task<> SettingsStore::setUnencryptedConnectionAllowed(bool allowed) {
    return change(kAllowUnencrypted, allowed, allowed == unencryptedConnectionAllowed(),
                  &SettingsStore::unencryptedConnectionAllowedChanged);
}

QCoro::Task<> SettingsStore::change(const char* key, Json::Value value, bool unchanged,
                                    void (SettingsStore::*changed)()) {
    if (unchanged) {
        co_return;
    }
    m_values[key] = std::move(value);
    // The signal is called through the member pointer, so one body serves every boolean and string
    // setter.
    Q_EMIT(this->*changed)();
    co_await save();
}

QCoro::Task<> SettingsStore::save() {
    // Nothing of this object is touched after the wait: the store may be gone by then.
    const QString path = m_filePath;
    // The JSON is dumped with two-space indent and a trailing newline at call time. Each save
    // carries its own snapshot, and with one writer thread the last save called is the last
    // written.
    const QByteArray bytes = QByteArray::fromStdString(m_values.dump(2) + '\n');
    const QFuture<QString> written = QtConcurrent::run(&m_writer, writeFile, path, bytes);
    const QString error = co_await written;
    if (!error.isEmpty()) {
        qCWarning(lcSettings).noquote() << "settings not saved to" << path << ":" << error;
        // Thrown only after logging. It reaches whoever awaits the setter, and m_values keeps the
        // value that failed to save.
        throw SettingsWriteError(error.toStdString());
    }
}

#pragma once

#include "models/json_members.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <optional>
#include <stdexcept>

/// The microphone the user chose: the sound server's stable device name and
/// the human name it had when chosen. An empty id follows the system default.
struct MicrophoneChoice {
    QByteArray id;
    QString name;

    friend bool operator==(const MicrophoneChoice&, const MicrophoneChoice&) = default;
};

/// A setting could not be written; it stays in effect for this run.
class SettingsWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The settings the user can change, kept as one JSON file in the desktop's
/// configuration directory.
///
/// Read once when made. A file that cannot be read or parsed gives the
/// defaults and one log line, and stays untouched until a setting is saved;
/// a save that finds such a file moves it aside first (under a ".damaged-"
/// name, logged), so nothing the user wrote is ever lost without a trace. Every save writes the
/// whole file atomically (a temporary file renamed over it) on a writer thread
/// of its own, in the order the saves were made; members this version does not
/// know are kept.
class SettingsStore : public QObject {
    Q_OBJECT

public:
    static constexpr int kDefaultPushToTalkLimitSeconds = 5 * 60;
    static constexpr int kMaxPushToTalkLimitSeconds = 60 * 60;

    /// Loads @p filePath; a missing file is simply all defaults.
    explicit SettingsStore(QString filePath, QObject* parent = nullptr);
    ~SettingsStore() override;

    /// settings.json in the app's configuration directory (XDG_CONFIG_HOME on Linux).
    [[nodiscard]] static QString standardFilePath();

    [[nodiscard]] const QString& filePath() const { return m_filePath; }
    /// The saved backend base URL, when the user saved one.
    [[nodiscard]] std::optional<QString> apiBaseUrl() const;
    [[nodiscard]] MicrophoneChoice microphone() const;
    /// Whether the app takes its own push-to-talk key where no input method
    /// runs (off unless the user turned it on).
    [[nodiscard]] bool ownPushToTalkKey() const;
    /// The push-to-talk key of the app's own key and of input-method sides
    /// that keep none of their own, by its name ("Control_R" unless the user
    /// chose another; a saved value that is no key name counts as unset).
    [[nodiscard]] QString pushToTalkKey() const;
    /// Whether a press of the push-to-talk key starts a recording and the
    /// next press ends it, instead of recording while the key is held (off
    /// unless the user turned it on).
    [[nodiscard]] bool pushToTalkToggles() const;
    /// Whether short sounds say that the microphone opened and closed (on
    /// unless the user turned them off).
    [[nodiscard]] bool pushToTalkSounds() const;
    /// How long a push-to-talk recording may run without its key's release
    /// being seen before it ends by itself, in seconds (5 minutes unless the
    /// user chose otherwise; a saved value outside 1 s to 1 h counts as unset).
    [[nodiscard]] int pushToTalkLimitSeconds() const;
    /// Whether the user allowed a backend on another machine over plain http
    /// (off unless the user turned it on).
    [[nodiscard]] bool unencryptedConnectionAllowed() const;
    /// The script the backend writes Chinese in: "simplified" (unless the
    /// user chose otherwise), "traditional" or "unchanged" (as recognised).
    [[nodiscard]] QString chineseScript() const;

    /// Sets (or, with nothing, forgets) the backend base URL. The new value is
    /// in effect (and the change signalled) at once; the task completes once
    /// it is on disk, or throws SettingsWriteError.
    QCoro::Task<> setApiBaseUrl(std::optional<QString> url);
    /// Same for the microphone; an empty id forgets the choice.
    QCoro::Task<> setMicrophone(MicrophoneChoice choice);
    /// Same for the own push-to-talk key.
    QCoro::Task<> setOwnPushToTalkKey(bool enabled);
    /// Same for the push-to-talk key (a name that is no key name is ignored).
    QCoro::Task<> setPushToTalkKey(QString name);
    /// Same for the toggle mode.
    QCoro::Task<> setPushToTalkToggles(bool toggles);
    /// Same for the sounds.
    QCoro::Task<> setPushToTalkSounds(bool on);
    /// Same for the push-to-talk limit (clamped to 1 s to 1 h).
    QCoro::Task<> setPushToTalkLimitSeconds(int seconds);
    /// Same for allowing unencrypted connections.
    QCoro::Task<> setUnencryptedConnectionAllowed(bool allowed);
    /// Same for the Chinese script; a value not named above counts as "simplified".
    QCoro::Task<> setChineseScript(QString script);

Q_SIGNALS:
    void apiBaseUrlChanged();
    void microphoneChanged();
    void ownPushToTalkKeyChanged();
    void pushToTalkKeyChanged();
    void pushToTalkTogglesChanged();
    void pushToTalkSoundsChanged();
    void pushToTalkLimitSecondsChanged();
    void unencryptedConnectionAllowedChanged();
    void chineseScriptChanged();

private:
    void load();
    QCoro::Task<> save();
    /// Sets member @p key to @p value unless @p unchanged, signals @p changed
    /// and saves.
    QCoro::Task<> change(const char* key, Json::Value value, bool unchanged,
                         void (SettingsStore::*changed)());

    QString m_filePath;
    Json::Value m_values = Json::Value::object();
    QThreadPool m_writer;
};

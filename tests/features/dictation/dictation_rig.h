#pragma once

#include "app/service_registry.h"
#include "box_store/box_store.h"
#include "platform/audio_recorder.h"
#include "platform/cue_player.h"
#include "platform/microphone_permission.h"
#include "services/ime_channel.h"
#include "services/local_store.h"
#include "support/scripted_http_server.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

/// Holds a fake step until the test opens it.
class Gate : public QObject {
    Q_OBJECT

public:
    bool closed = false;

    /// Opens the gate and returns once every step held at it has moved on.
    void open();
    /// Completes at once when open, else when open() is called.
    QCoro::Task<> pass();

private:
    int m_waiting = 0;

Q_SIGNALS:
    void opened();
};

/// A microphone recorder whose start and stop the test can hold, fail or
/// script, and that logs every call.
class FakeRecorder final : public AudioRecorder {
public:
    explicit FakeRecorder(QStringList& calls)
        : m_calls(calls) {}

    Gate startGate;
    Gate stopGate;
    QString startFailure;                  ///< start throws this after its gate when set
    QByteArray content = "m4a-recording!"; ///< the recorded file
    float peak = 0;                        ///< the level it hears while recording

    QCoro::Task<> start(RecordConfig config, QString path) override;
    QCoro::Task<bool> isRecording() override;
    QCoro::Task<std::optional<QString>> stop() override;
    QCoro::Task<> dispose() override;
    float takePeakLevel() override { return m_recording ? peak : 0.0F; }
    void muteFor(std::chrono::milliseconds) override { m_calls << u"mute"_qs; }

    [[nodiscard]] bool recording() const { return m_recording; }

private:
    QStringList& m_calls;
    QString m_path;
    bool m_recording = false;
};

class FakePermission final : public MicrophonePermission {
public:
    PermissionStatus answer = PermissionStatus::Granted;
    int settingsOpened = 0;

    QCoro::Task<PermissionStatus> status() override;
    QCoro::Task<std::optional<PermissionStatus>> request() override;
    QCoro::Task<bool> openSettings() override;
};

/// Plays nothing: notes each cue in the recorder's call list ("cue start",
/// "cue stop"), so a test sees them in order with the recorder's calls.
class FakeCuePlayer final : public CuePlayer {
public:
    explicit FakeCuePlayer(QStringList& calls)
        : m_calls(calls) {}

    void play(Cue cue) override { m_calls << (cue == Cue::Start ? u"cue start"_qs : u"cue stop"_qs); }

private:
    QStringList& m_calls;
};

/// Keeps every committed text; a failure can be scripted.
class FakeImeChannel final : public ImeChannel {
public:
    /// @p typesNatively: whether typeText() reports the text typed (else copied).
    FakeImeChannel(QStringList& committed, const bool& typesNatively)
        : m_committed(committed)
        , m_typesNatively(typesNatively) {}

    QCoro::Task<> commitText(QString text) override;
    QCoro::Task<bool> typeText(QString text) override;
    QCoro::Task<bool> openImeSettings() override;

private:
    QStringList& m_committed;
    const bool& m_typesNatively;
};

/// Everything a dictation needs, faked where the outside world would be: the
/// recorder and permission behind the real recorder service, a scripted
/// backend behind the real client, a real store in a temporary directory.
class DictationRig {
public:
    DictationRig();

    /// Services for one registry (the fakes move into it).
    ServiceRegistry::Overrides overrides();

    /// Queues the recognition and polish answers of one dictation.
    void answerDictation(const QByteArray& recognition, const QByteArray& polish);

    /// Where failed recordings are kept.
    [[nodiscard]] QString keptDirectory() const;

    /// The paths the backend was asked for, in order.
    [[nodiscard]] QStringList requestedPaths() const;

    QTemporaryDir dir;
    BoxStore boxes;
    LocalStore store;
    ScriptedHttpServer server;
    /// Where the client is aimed; the scripted server unless a test changes it.
    QString apiBaseUrl;
    /// Texts are committed to the clipboard instead of being collected.
    bool useClipboard = false;
    /// The collecting channel reports texts as typed by a native side.
    bool typesNatively = false;

    QStringList recorderCalls;
    QStringList committed;
    FakeRecorder& recorder;
    FakePermission& permission;

private:
    std::unique_ptr<FakeRecorder> m_recorder;
    std::unique_ptr<FakePermission> m_permission;
};

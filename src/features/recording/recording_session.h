#pragma once

#include "services/audio_recorder_service.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <functional>

class ServiceRegistry;

/// One recording from the press until its audio has been dealt with: the
/// dictation screen, push-to-talk and the workbench each own one and keep
/// only what is theirs (texts, delivery, polling). The session starts and
/// stops the recorder, remembers a stop asked for while the recorder was
/// still starting, and carries how far the owner's processing has come.
///
/// The session is its owner's child. Once it is destroyed, a recording that
/// runs is cancelled, and one that finishes starting afterwards is cancelled
/// then: no microphone stays open behind a closed screen.
class RecordingSession : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("a screen's state owns its recording session")

    /// Where the recording stands.
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    /// A stop was asked for while the recorder was still starting.
    Q_PROPERTY(bool stopPending READ stopPending NOTIFY stopPendingChanged)
    /// 0…1: how far the processing has come (0 outside Processing).
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)

public:
    enum class Phase {
        Idle,       ///< nothing is recorded or processed
        Starting,   ///< the recorder is starting (the microphone may be asked for)
        Recording,  ///< the recorder runs
        Processing, ///< the audio is on its way (stopped, uploaded, recognised…)
    };
    Q_ENUM(Phase)

    /// How a start() that did not throw ended.
    enum class Start {
        Recording,     ///< the recorder runs: stop or cancel it later
        StopRequested, ///< it runs, and a stop was asked for meanwhile: stop it now
        Cancelled,     ///< cancel() came while it started (it is cancelled again), or
                       ///< another start() has already moved the recording on
        Gone,          ///< the session, and so its owner, is gone: the recording is
                       ///< cancelled, and the caller must touch nothing of its owner
    };

    explicit RecordingSession(QObject* parent = nullptr);
    ~RecordingSession() override;

    [[nodiscard]] Phase phase() const { return m_phase; }
    [[nodiscard]] bool stopPending() const { return m_stopPending; }
    [[nodiscard]] double progress() const { return m_progress; }
    /// The phase is Starting or Recording.
    [[nodiscard]] bool capturing() const { return m_phase == Phase::Starting || m_phase == Phase::Recording; }
    /// Reads the running recording's loudest sample since the last read (for
    /// an InputLevelMeter); silence once the recorder's registry is gone.
    [[nodiscard]] std::function<float()> peakLevel() const;

    /// Idle → Starting → Recording with @p services' recorder. On a failure to
    /// start, the phase goes back to Idle and the recorder's exception is
    /// thrown. From Starting (a press while the recorder starts) it asks the
    /// recorder to start again; the later of the two finds the recording
    /// running and answers as the first did.
    QCoro::Task<Start> start(ServiceRegistry& services);
    /// The press ended: true while Recording (stop now); while Starting, it is
    /// remembered for start() to answer StopRequested; false otherwise.
    bool requestStop();
    /// Recording (or Idle, for audio that was not recorded now) → Processing
    /// at @p progress: the recorder is the processing's to stop from here.
    void beginProcessing(double progress = 0);
    /// beginProcessing(@p progress), then stops the recorder: the capture, or
    /// the recorder's exception (see AudioRecorderService::stop).
    QCoro::Task<AudioCapture> stop(qint64 maxDurationMs, double progress = 0);
    /// Sets how far the processing has come.
    void setProgress(double progress);
    /// Processing → Idle.
    void finish();
    /// Cancels a recording that runs or starts (its file is deleted) and goes
    /// to Idle. Never fails.
    QCoro::Task<> cancel();

Q_SIGNALS:
    void phaseChanged();
    void stopPendingChanged();
    void progressChanged();

private:
    /// Sets every field, then signals each that changed.
    void update(Phase phase, bool stopPending, double progress);

    Phase m_phase = Phase::Idle;
    bool m_stopPending = false;
    double m_progress = 0;
    /// The registry whose recorder is starting or running: cancelled through
    /// it when the session goes away.
    QPointer<ServiceRegistry> m_registry;
    /// Counts cancel() calls: a start() that completes after one finds its
    /// recording cancelled, even when a new start() has begun meanwhile.
    quint64 m_cancels = 0;
};

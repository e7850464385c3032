/*
 * Follows one recording through Idle, Starting, Recording and Processing, and starts, stops and
 * cancels the recorder of the registry given to start(). That registry stays in m_registry until
 * processing begins or the recording is cancelled, so the destructor can still reach it. start()
 * suspends while the recorder starts, so cancel() or a second start() may run meanwhile. The
 * m_cancels count and the phase check after the wait decide what the resumed start() reports.
 */
#include "features/recording/recording_session.h"

#include "app/service_registry.h"

RecordingSession::RecordingSession(QObject* parent)
    : QObject(parent) {}

RecordingSession::~RecordingSession() {
    // A recorder still starting is cancelled by start() once it has started.
    if (m_phase == Phase::Recording && m_registry) {
        m_registry->audioRecorderProvider().cancel();
    }
}

QCoro::Task<RecordingSession::Start> RecordingSession::start(ServiceRegistry& services) {
    const QPointer<RecordingSession> self(this);
    const QPointer<ServiceRegistry> registry(&services);
    // This snapshot differs after any cancel() during the wait, even if a new start() has begun
    // since.
    const quint64 cancels = m_cancels;
    m_registry = registry;
    update(Phase::Starting, false, 0);
    std::exception_ptr failure;
    try {
        co_await services.audioRecorderProvider().start();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || cancels != m_cancels) {
        // Gone, or cancelled while starting: stop what just began.
        if (!failure && registry) {
            co_await registry->audioRecorderProvider().cancel();
        }
        co_return self ? Start::Cancelled : Start::Gone;
    }
    if (m_phase != Phase::Starting && m_phase != Phase::Recording) {
        // Another start() of the same press has run the recording on meanwhile.
        co_return Start::Cancelled;
    }
    if (failure) {
        // Only a start still in Starting returns to Idle. A recording that another start() has
        // already moved to Recording is left alone.
        if (m_phase == Phase::Starting) {
            m_registry.clear();
            update(Phase::Idle, false, 0);
        }
        std::rethrow_exception(failure);
    }
    // A stop asked for while starting is kept: a release during Starting makes this return
    // StopRequested.
    update(Phase::Recording, m_stopPending, 0);
    co_return m_stopPending ? Start::StopRequested : Start::Recording;
}

std::function<float()> RecordingSession::peakLevel() const {
    // The reader keeps its own copy of the registry pointer. It therefore still works after
    // beginProcessing() clears m_registry, and gives 0 once the registry is destroyed.
    return [registry = m_registry] {
        return registry ? registry->audioRecorderProvider().takePeakLevel() : 0.0F;
    };
}

bool RecordingSession::requestStop() {
    if (m_phase == Phase::Starting) {
        update(m_phase, true, m_progress);
    }
    return m_phase == Phase::Recording;
}

void RecordingSession::beginProcessing(double progress) {
    // Clearing the registry hands the recorder to the processing, so the destructor no longer
    // cancels it.
    m_registry.clear();
    update(Phase::Processing, false, progress);
}

QCoro::Task<AudioCapture> RecordingSession::stop(qint64 maxDurationMs, double progress) {
    // The registry is taken before beginProcessing() clears it.
    const QPointer<ServiceRegistry> registry = m_registry;
    beginProcessing(progress);
    if (!registry) {
        throw AudioCaptureException(QStringLiteral("录音已中断"));
    }
    co_return co_await registry->audioRecorderProvider().stop(maxDurationMs);
}

void RecordingSession::setProgress(double progress) {
    update(m_phase, m_stopPending, progress);
}

void RecordingSession::finish() {
    update(Phase::Idle, false, 0);
}

QCoro::Task<> RecordingSession::cancel() {
    // The count is raised first, so a start() still waiting on the recorder cancels what it opens.
    ++m_cancels;
    const QPointer<ServiceRegistry> registry = std::exchange(m_registry, {});
    update(Phase::Idle, false, 0);
    if (registry) {
        co_await registry->audioRecorderProvider().cancel();
    }
}

void RecordingSession::update(Phase phase, bool stopPending, double progress) {
    // Every field is set before any signal goes out: a reader woken by one
    // sees the others as they now are.
    const bool phaseMoved = std::exchange(m_phase, phase) != phase;
    const bool pendingMoved = std::exchange(m_stopPending, stopPending) != stopPending;
    const bool progressMoved = std::exchange(m_progress, progress) != progress;
    if (phaseMoved) {
        Q_EMIT phaseChanged();
    }
    if (pendingMoved) {
        Q_EMIT stopPendingChanged();
    }
    if (progressMoved) {
        Q_EMIT progressChanged();
    }
}

#pragma once

#include "providers.h"
#include "server_database.h"
#include "speech_pipeline.h"
#include "task_pool.h"

#include <functional>
#include <mutex>

/// A recording waiting for its turn: the session it belongs to and its audio.
struct RecordingJob {
    std::string sessionId;
    AudioClip clip;
    bool wantSummary = true;
    std::optional<local_asr::ChineseScript> script{};
};

/// Processes recording sessions one after another on its own thread:
/// queued → transcribing → summarizing → ready; "partial_ready" when only the
/// summary fails, "failed" (with an error) when recognition fails or hears no
/// speech.
class RecordingWorker {
public:
    RecordingWorker(ServerDatabase& database, const SpeechPipeline& speech, LanguageProvider& language);

    /// Recordings that may wait for their turn: each holds its audio in
    /// memory until then.
    static constexpr int kMaxWaiting = 4;

    /// Queues the job that @p make returns (it may create the session), or
    /// returns false without calling it when kMaxWaiting recordings wait.
    bool tryEnqueue(const std::function<RecordingJob()>& make);

    /// Drops the queued jobs and waits up to `patience` for the one in hand
    /// (see TaskPool::stop). The sessions left unfinished are the caller's to mark.
    bool stop(std::chrono::milliseconds patience) { return m_thread.stop(patience); }

private:
    void process(const RecordingJob& job);

    ServerDatabase& m_database;
    const SpeechPipeline& m_speech;
    LanguageProvider& m_language;
    std::mutex m_mutex;
    int m_waiting = 0;    // queued jobs that have not started
    TaskPool m_thread{1}; // last: it ends before the members its jobs use
};

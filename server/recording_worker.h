#pragma once

#include "providers.h"
#include "server_database.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

/// A recording waiting for its turn: the session it belongs to and its audio.
struct RecordingJob {
    std::string sessionId;
    AudioClip clip;
    bool wantSummary = true;
};

/// Processes recording sessions one after another on its own thread:
/// queued → transcribing → summarizing → ready; "partial_ready" when only the
/// summary fails, "failed" (with an error) when recognition fails.
class RecordingWorker {
public:
    RecordingWorker(ServerDatabase& database, SpeechRecognizer& recognizer, LanguageProvider& language);
    /// Stops after the job in hand; queued jobs are dropped.
    ~RecordingWorker();
    RecordingWorker(const RecordingWorker&) = delete;
    RecordingWorker& operator=(const RecordingWorker&) = delete;

    void enqueue(RecordingJob job);

private:
    void run();
    void process(const RecordingJob& job);

    ServerDatabase& m_database;
    SpeechRecognizer& m_recognizer;
    LanguageProvider& m_language;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<RecordingJob> m_queue;
    bool m_stopping = false;
    std::thread m_thread;
};

#include "recording_worker.h"

#include "text_utf.h"

RecordingWorker::RecordingWorker(ServerDatabase& database, SpeechRecognizer& recognizer,
                                 LanguageProvider& language)
    : m_database(database)
    , m_recognizer(recognizer)
    , m_language(language)
    , m_thread([this] { run(); }) {}

RecordingWorker::~RecordingWorker() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void RecordingWorker::enqueue(RecordingJob job) {
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void RecordingWorker::run() {
    while (true) {
        RecordingJob job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_stopping)
                return;
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }
        process(job);
    }
}

void RecordingWorker::process(const RecordingJob& job) {
    const std::string& id = job.sessionId;
    m_database.updateSession(id, {.status = "transcribing"});
    std::string transcript;
    try {
        transcript = m_recognizer.transcribe(job.clip);
    } catch (const ProviderError& e) {
        m_database.updateSession(id, {.status = "failed", .error = e.what()});
        return;
    } catch (const std::exception&) {
        m_database.updateSession(id, {.status = "failed", .error = "识别失败：服务器内部错误。"});
        return;
    }
    if (!job.wantSummary) {
        m_database.updateSession(id, {.status = "ready", .transcript = transcript});
        return;
    }
    m_database.updateSession(id, {.status = "summarizing", .transcript = transcript});
    std::string failure;
    try {
        if (text::trimmed(text::toU32(transcript)).empty())
            failure = "逐字稿为空，无法生成纪要。";
        else
            m_database.updateSession(id, {.status = "ready", .summary = m_language.summarize(transcript)});
    } catch (const ProviderError& e) {
        failure = e.what();
    } catch (const std::exception&) {
        failure = "服务器内部错误。";
    }
    if (!failure.empty())
        m_database.updateSession(id, {.status = "partial_ready", .error = "纪要生成失败：" + failure});
}

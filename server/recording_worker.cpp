#include "recording_worker.h"

#include "text_utf.h"

namespace {

// The app polls a session for 3 minutes: recognising a long recording may take
// most of that, the summary gets the usual 50 s.
constexpr auto kTranscriptionBudget = std::chrono::seconds(120);
constexpr auto kSummaryBudget = std::chrono::seconds(50);

Deadline after(std::chrono::seconds budget) {
    return std::chrono::steady_clock::now() + budget;
}

} // namespace

RecordingWorker::RecordingWorker(ServerDatabase& database, SpeechRecognizer& recognizer,
                                 LanguageProvider& language)
    : m_database(database)
    , m_recognizer(recognizer)
    , m_language(language) {}

bool RecordingWorker::tryEnqueue(const std::function<RecordingJob()>& make) {
    const std::lock_guard lock(m_mutex);
    if (m_waiting >= kMaxWaiting)
        return false;
    ++m_waiting;
    m_thread.submit([this, job = make()] {
        {
            const std::lock_guard started(m_mutex);
            --m_waiting;
        }
        process(job);
    });
    return true;
}

void RecordingWorker::process(const RecordingJob& job) {
    const std::string& id = job.sessionId;
    m_database.updateSession(id, {.status = "transcribing"});
    std::string transcript;
    try {
        transcript = m_recognizer.transcribe(job.clip, after(kTranscriptionBudget));
    } catch (const ProviderAborted&) {
        return; // the server is stopping, and marks the session failed itself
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
            m_database.updateSession(
                id, {.status = "ready", .summary = m_language.summarize(transcript, after(kSummaryBudget))});
    } catch (const ProviderAborted&) {
        return;
    } catch (const ProviderError& e) {
        failure = e.what();
    } catch (const std::exception&) {
        failure = "服务器内部错误。";
    }
    if (!failure.empty())
        m_database.updateSession(id, {.status = "partial_ready", .error = "纪要生成失败：" + failure});
}

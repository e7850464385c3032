/*
 * Runs recording jobs one at a time on a single-thread pool. tryEnqueue counts the waiting jobs
 * under a mutex and submits a task that lowers the count as soon as it starts. process moves the
 * session record through transcribing, then ready or summarizing, then ready or partial_ready. It
 * sets failed when recognition throws. A failed summary keeps the transcript. An aborted provider
 * call leaves the session as it is, for the stopping server to mark.
 */
#include "recording_worker.h"

#include "text_utf.h"

#include <cmath>

namespace {

// The app polls a session for 3 minutes: recognising a long recording may take
// most of that, the summary gets the usual 50 s.
constexpr auto kTranscriptionBudget = std::chrono::seconds(120);
constexpr auto kSummaryBudget = std::chrono::seconds(50);

// Each deadline is taken when its step begins, so time spent waiting in the queue uses no budget.
Deadline after(std::chrono::seconds budget) {
    return std::chrono::steady_clock::now() + budget;
}

// Times in seconds, to the millisecond.
std::string segmentsJson(const std::vector<TimedText>& segments) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& segment : segments)
        list.push_back({{"start", std::round(segment.start * 1000) / 1000},
                        {"end", std::round(segment.end * 1000) / 1000},
                        {"text", segment.text}});
    return list.dump();
}

} // namespace

RecordingWorker::RecordingWorker(ServerDatabase& database, const SpeechPipeline& speech,
                                 LanguageProvider& language)
    : m_database(database)
    , m_speech(speech)
    , m_language(language) {}

bool RecordingWorker::tryEnqueue(const std::function<RecordingJob()>& make) {
    const std::lock_guard lock(m_mutex);
    // Only jobs that have not started are counted. With one job running and four waiting, a fifth
    // is refused, and make is never called, so it creates no session.
    if (m_waiting >= kMaxWaiting)
        return false;
    ++m_waiting;
    // make runs under m_mutex, and its job is moved into the task's capture.
    m_thread.submit([this, job = make()] {
        {
            const std::lock_guard started(m_mutex);
            // The slot frees as soon as the job leaves the queue, even though the task still holds
            // its audio.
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
    std::string segments;
    try {
        const Transcription result = m_speech.transcribe(job.clip, after(kTranscriptionBudget), job.script);
        transcript = result.text;
        segments = segmentsJson(result.segments);
    } catch (const ProviderAborted&) {
        return; // the server is stopping, and marks the session failed itself
    } catch (const ProviderError& e) {
        m_database.updateSession(id, {.status = "failed", .error = e.what()});
        return;
    } catch (const NoSpeechError& e) {
        m_database.updateSession(id, {.status = "failed", .error = e.what()});
        return;
    } catch (const std::exception&) {
        // Any other exception gets a fixed message instead of e.what().
        m_database.updateSession(id, {.status = "failed", .error = "识别失败：服务器内部错误。"});
        return;
    }
    if (!job.wantSummary) {
        m_database.updateSession(id, {.status = "ready", .transcript = transcript, .segments = segments});
        return;
    }
    // The transcript and segments are saved before summarizing, so a summary failure can still end
    // in partial_ready with them kept.
    m_database.updateSession(id, {.status = "summarizing", .transcript = transcript, .segments = segments});
    std::string failure;
    try {
        // A transcript that trims to nothing is never sent to the language provider.
        if (text::trimmed(text::toU32(transcript)).empty())
            failure = "逐字稿为空，无法生成纪要。";
        else
            m_database.updateSession(
                id, {.status = "ready", .summary = m_language.summarize(transcript, after(kSummaryBudget))});
    } catch (const ProviderAborted&) {
        // An abort leaves the status at "summarizing" for the stopping server.
        return;
    } catch (const ProviderError& e) {
        failure = e.what();
    } catch (const std::exception&) {
        failure = "服务器内部错误。";
    }
    if (!failure.empty())
        m_database.updateSession(id, {.status = "partial_ready", .error = "纪要生成失败：" + failure});
}

/*
 * Serves the backend's HTTP API. handle treats HEAD as GET, turns the receive time plus the
 * provider budget into a deadline, and turns every exception from routing into a JSON {"detail":
 * …} reply whose status depends on the exception's type. route checks the path against a fixed
 * table of POST handlers and a few GET paths before dispatching. The POST handlers read their
 * fields from RequestBody, call the providers, and return ordered_json; a recording is queued on
 * m_worker together with a new session row in m_database, and its result is read back later
 * through the session path.
 */
#include "backend_api.h"

#include "admin_page.h"
#include "audio_decoder.h"
#include "base64.h"
#include "recognition_status.h"
#include "speech_pipeline.h"

#include <map>

using nlohmann::ordered_json;

namespace {

const std::string kSessionsPrefix = "/v1/recording/sessions/";

// Successful answers are 200 with a JSON body; failures go through detail instead.
HttpReply json(const ordered_json& value) {
    return {200, "application/json", value.dump()};
}

void checkLanguage(const char* key, const std::string& code) {
    // Only the codes "zh" and "en" pass; anything else fails on the named field.
    if (code != "zh" && code != "en")
        failOnField(key, "只能是 \"zh\" 或 \"en\"。");
}

} // namespace

HttpReply BackendApi::detail(int status, const std::string& detail) {
    return {status, "application/json", ordered_json{{"detail", detail}}.dump()};
}

HttpReply BackendApi::handle(const std::string& method, const std::string& path, std::string body,
                             Deadline receivedAt) {
    try {
        // The deadline counts from when the request was received, so time spent before handling
        // also uses up the provider budget.
        return route(method == "HEAD" ? "GET" : method, path, std::move(body), receivedAt + m_providerBudget);
    } catch (const HttpError& e) {
        return detail(e.status(), e.what());
    } catch (const ProviderTimeout& e) {
        return detail(504, e.what());
    } catch (const ProviderError& e) {
        return detail(502, e.what());
    } catch (const std::exception&) {
        return detail(500, "服务器内部错误。");
    }
}

bool BackendApi::mayCallProvider(const std::string& path) const {
    // Only transcription, polishing, translation and speak-edit count, and each only when its
    // provider is remote; recording processing is not among them.
    if (path == "/v1/dictation/transcribe")
        return m_providers.recognizer->remote();
    return m_providers.language->remote() &&
           (path == "/v1/polish" || path == "/v1/translate" || path == "/v1/speak-edit");
}

HttpReply BackendApi::route(const std::string& method, const std::string& path, std::string body,
                            Deadline deadline) {
    using PostHandler = ordered_json (BackendApi::*)(RequestBody&, Deadline);
    static const std::map<std::string, PostHandler> posts = {
        {"/v1/dictation/transcribe", &BackendApi::transcribe},
        {"/v1/polish", &BackendApi::polish},
        {"/v1/translate", &BackendApi::translate},
        {"/v1/speak-edit", &BackendApi::speakEdit},
        {"/v1/recording/process", &BackendApi::processRecording},
    };
    // A session path has a non-empty id and no further '/': "/v1/recording/sessions/abc" matches,
    // while ".../sessions/" and ".../sessions/abc/x" do not.
    const bool isSession = path.size() > kSessionsPrefix.size() && path.rfind(kSessionsPrefix, 0) == 0 &&
                           path.find('/', kSessionsPrefix.size()) == std::string::npos;
    const auto post = posts.find(path);
    const bool known =
        post != posts.end() || isSession || path == "/health" || path == "/admin" || path == "/v1/history";
    if (!known)
        return detail(404, "Not Found");
    // Unknown paths are answered 404 before the method is looked at; then the table paths require
    // POST and all others GET, so POST "/health" gives 405.
    if (method != (post != posts.end() ? "POST" : "GET"))
        return detail(405, "Method Not Allowed");

    if (post != posts.end()) {
        // The body is parsed only for POST paths; a parse failure is thrown and answered by
        // handle.
        RequestBody request = RequestBody::parse(body);
        // The parsed copy is all that is needed from here on.
        std::string().swap(body);
        return json((this->*post->second)(request, deadline));
    }
    if (path == "/health")
        return json(health());
    if (path == "/admin")
        return {200, "text/html; charset=utf-8", adminPage(m_providers)};
    if (path == "/v1/history")
        return json(m_database.history());
    // Every other known GET path has been handled above, so what is left is a session path, and
    // its id is what follows the prefix.
    return json(session(path.substr(kSessionsPrefix.size())));
}

ordered_json BackendApi::health() const {
    ordered_json answer = {{"status", "ok"},
                           {"asr_provider", m_providers.recognizer->name()},
                           {"llm_provider", m_providers.language->name()}};
    const ordered_json recognition = recognitionStatus(m_providers);
    // The recognition fields are added after the provider names and overwrite any key with the
    // same name.
    for (const auto& [key, value] : recognition.items())
        answer[key] = value;
    return answer;
}

AudioClip BackendApi::audioOf(const RequestBody& body, std::string encoded) const {
    AudioClip clip;
    clip.mimeType = body.requiredString("mime_type");
    clip.language = body.optionalString("language").value_or("zh-CN");
    // The app's own figure is checked for type only; the length that counts is decoded.
    (void)body.optionalCount("duration_ms");
    auto bytes = decodeBase64(encoded);
    // The Base64 text is released as soon as it is decoded, before the much larger decoded audio
    // is made.
    std::string().swap(encoded);
    if (!bytes)
        failOnField("audio_base64", "不是有效的 Base64（标准字母表，带填充，不换行）。");
    if (bytes->empty())
        failOnField("audio_base64", "为空：没有音频数据。");
    try {
        DecodedAudio audio = decodeAudio(*bytes);
        clip.seconds = audio.seconds;
        clip.samples = std::move(audio.samples);
    } catch (const AudioDecodeError&) {
        // Any decoding failure becomes 422, with no FFmpeg detail in the reply.
        throw HttpError(422, "无法解码音频：格式不受支持或数据已损坏。");
    }
    // The original bytes are kept alongside the decoded samples.
    clip.bytes = std::move(*bytes);
    return clip;
}

ordered_json BackendApi::transcribe(RequestBody& body, Deadline deadline) {
    const auto script = requestedScript(body);
    // takeString moves the Base64 text out of the body, so it is not held twice while it is
    // decoded.
    AudioClip clip = audioOf(body, body.takeString("audio_base64"));
    clip.glossary = glossaryOf(body);
    return {{"raw_text", m_providers.speech->transcribe(clip, deadline, script).text},
            {"provider", m_providers.recognizer->name()}};
}

ordered_json BackendApi::polish(RequestBody& body, Deadline deadline) {
    const std::string text = body.requiredText("text");
    (void)body.optionalString("mode");
    const auto script = requestedScript(body);
    PolishOutcome outcome = m_providers.language->polish(text, glossaryOf(body), deadline);
    return {{"original", text},
            {"polished", m_providers.speech->inScript(outcome.polished, script)},
            {"changes", std::move(outcome.changes)},
            {"provider", m_providers.language->name()}};
}

ordered_json BackendApi::translate(RequestBody& body, Deadline deadline) {
    const std::string text = body.requiredText("text");
    const std::string source = body.requiredString("source_lang");
    const std::string target = body.requiredString("target_lang");
    checkLanguage("source_lang", source);
    checkLanguage("target_lang", target);
    // For example "zh" to "zh" is refused with 422 before any provider is called.
    if (source == target)
        throw HttpError(422, "源语言和目标语言不能相同。");
    return {{"translated", m_providers.language->translate(text, source, target, deadline)},
            {"provider", m_providers.language->name()}};
}

ordered_json BackendApi::speakEdit(RequestBody& body, Deadline deadline) {
    const std::string selected = body.requiredText("selected_text");
    const std::string instruction = body.requiredText("instruction");
    return {{"result", m_providers.language->speakEdit(selected, instruction, deadline)},
            {"provider", m_providers.language->name()}};
}

ordered_json BackendApi::processRecording(RequestBody& body, Deadline) {
    const std::string source = body.requiredString("source");
    const auto title = body.optionalString("title");
    // Without "want_summary" a summary is wanted.
    const bool wantSummary = body.optionalBool("want_summary").value_or(true);
    const auto durationMs = body.optionalCount("duration_ms");
    const auto script = requestedScript(body);
    AudioClip clip = audioOf(body, body.takeString("audio_base64"));
    clip.glossary = glossaryOf(body);
    std::string id;
    // The lambda runs only when the queue takes the job, so a session row is created only for a
    // queued recording; it sets id through the reference and moves the clip into the job.
    const bool queued = m_worker.tryEnqueue([&]() -> RecordingJob {
        id = m_database.createSession(source, title, clip.mimeType, durationMs);
        return {id, std::move(clip), wantSummary, script};
    });
    // When the queue is full, no session row exists and the client gets 503 with the queue limit
    // in the message.
    if (!queued)
        throw HttpError(503, "录音处理队列已满（" + std::to_string(RecordingWorker::kMaxWaiting) +
                                 " 段录音在等待），请稍后重试。");
    return {{"id", id}, {"status", "queued"}};
}

ordered_json BackendApi::session(const std::string& id) const {
    const auto record = m_database.session(id);
    if (!record)
        throw HttpError(404, "录音会话不存在或已过期。");
    ordered_json answer = {{"id", record->id},
                           {"status", record->status},
                           {"transcript", record->transcript},
                           {"summary", record->summary}};
    // The "error" field appears only when the record carries an error.
    if (record->error)
        answer["error"] = *record->error;
    answer["created_at"] = record->createdAt;
    // Written by this server, but the file may have been damaged since: a
    // column that does not read back as a list is left out, never sent as is.
    if (record->segments) {
        // With exceptions turned off, text that does not parse yields a discarded value, which is
        // not an array and so is left out.
        ordered_json segments = ordered_json::parse(*record->segments, nullptr, false);
        if (segments.is_array())
            answer["segments"] = std::move(segments);
    }
    return answer;
}

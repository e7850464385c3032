#include "features/dictation/dictation_pipeline.h"

#include "app/service_registry.h"
#include "models/json_members.h"
#include "services/api_client.h"
#include "services/api_errors.h"
#include "services/audio_recorder_service.h"
#include "services/history_provider.h"
#include "services/local_store.h"

namespace DictationPipeline {

namespace {

const QString kDictationMode = QStringLiteral("dictation");

/// The textual form of any failure, for "启动录音失败：…".
QString textOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}

} // namespace

QCoro::Task<Outcome> finish(QPointer<const QObject> owner, ServiceRegistry& services, Hooks hooks) {
    AudioRecorderService& recorder = services.audioRecorderProvider();
    ApiClient& api = services.apiClientProvider();

    const AudioCapture capture = co_await recorder.stop();
    if (!owner) {
        co_return Outcome::Abandoned;
    }
    if (hooks.recorded) {
        hooks.recorded(capture);
    }

    const Json::Value recognition =
        co_await api.transcribe(capture.bytes, capture.durationMs, capture.mimeType);
    if (!owner) {
        co_return Outcome::Abandoned;
    }
    const QString raw = Json::readString(recognition, "raw_text");
    if (hooks.recognized) {
        hooks.recognized(raw, Json::readString(recognition, "provider"));
    }
    if (raw.trimmed().isEmpty()) {
        co_return Outcome::Empty;
    }
    co_return co_await polishAndSave(owner, services, raw, std::move(hooks));
}

QCoro::Task<Outcome> polishAndSave(QPointer<const QObject> owner, ServiceRegistry& services, QString raw,
                                   Hooks hooks) {
    const PolishResult polished = co_await services.apiClientProvider().polish(raw);
    if (!owner) {
        co_return Outcome::Abandoned;
    }
    if (hooks.polished) {
        hooks.polished(polished);
    }
    if (hooks.deliver) {
        co_await hooks.deliver(polished.polished);
        if (!owner) {
            co_return Outcome::Abandoned;
        }
    }

    LocalStore& store = services.localStoreProvider();
    co_await store.saveHistoryItem(store.createLocalHistory(kDictationMode, raw, polished.polished));
    if (!owner) {
        co_return Outcome::Abandoned;
    }
    services.historyProvider().invalidate();
    co_return Outcome::Saved;
}

StartFailure startFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const AudioPermissionException& refused) {
        return {refused.message(), refused.permanent()};
    } catch (...) {
        return {QStringLiteral("启动录音失败：") + textOf(failure), false};
    }
}

Failure failure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const AudioCaptureException& noRecording) {
        // No usable recording: only a new one helps, so no retry.
        return {noRecording.message(), QStringLiteral("录音失败"), false};
    } catch (...) {
        return {describeApiError(failure),
                looksLikeOffline(failure) ? QStringLiteral("无网络") : QStringLiteral("失败"), true};
    }
}

} // namespace DictationPipeline

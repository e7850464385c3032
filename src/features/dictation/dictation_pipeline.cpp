#include "features/dictation/dictation_pipeline.h"

#include "app/service_registry.h"
#include "dictionary/personal_dictionary.h"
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

/// Recognises @p capture and goes on with polishAndSave(). A failed
/// recognition keeps the recording while the owner is there (a cancelled or
/// closed run keeps nothing); a successful one discards @p kept.
QCoro::Task<Outcome> recognize(QPointer<const QObject> owner, ServiceRegistry& services, AudioCapture capture,
                               std::optional<KeptRecording> kept, Hooks hooks) {
    if (hooks.recorded) {
        hooks.recorded(capture);
    }
    KeptRecordings& recordings = services.keptRecordingsProvider();
    QString raw;
    QString engine;
    std::exception_ptr failure;
    try {
        const Json::Value recognition = co_await services.apiClientProvider().transcribe(
            capture.path(), capture.durationMs, capture.mimeType,
            services.personalDictionaryProvider().glossary());
        // A malformed answer fails the recognition like any other failure.
        raw = Json::readString(recognition, "raw_text");
        engine = Json::readString(recognition, "provider");
    } catch (...) {
        failure = std::current_exception();
    }
    if (!owner) {
        co_return Outcome::Abandoned; // a kept recording stays kept: its text was never shown
    }
    if (failure) {
        const std::optional<KeptRecording> stored =
            co_await keepAfterFailure(recordings, kDictationMode, std::move(capture), kept, failure);
        if (owner && hooks.kept) {
            hooks.kept(stored);
        }
        std::rethrow_exception(failure);
    }
    // Recognised: a fresh recording's file goes now, not after polishing.
    capture = {};
    if (kept) {
        co_await recordings.discard(kept->id);
        if (!owner) {
            co_return Outcome::Abandoned;
        }
    }
    // The user's own terms replace what the recogniser misheard, before the
    // text is shown, polished or saved.
    const CorrectedText corrected = services.personalDictionaryProvider().apply(raw);
    raw = corrected.text;
    if (hooks.corrected) {
        hooks.corrected(corrected.corrections);
    }
    if (hooks.recognized) {
        hooks.recognized(raw, engine);
    }
    if (raw.trimmed().isEmpty()) {
        co_return Outcome::Empty;
    }
    co_return co_await polishAndSave(owner, services, raw, std::move(hooks));
}

} // namespace

QCoro::Task<Outcome> finish(QPointer<const QObject> owner, ServiceRegistry& services, Hooks hooks) {
    AudioCapture capture = co_await services.audioRecorderProvider().stop();
    if (!owner) {
        co_return Outcome::Abandoned;
    }
    co_return co_await recognize(owner, services, std::move(capture), std::nullopt, std::move(hooks));
}

QCoro::Task<Outcome> retryKept(QPointer<const QObject> owner, ServiceRegistry& services, KeptRecording kept,
                               Hooks hooks) {
    AudioCapture capture = co_await services.keptRecordingsProvider().read(kept.id);
    if (!owner) {
        co_return Outcome::Abandoned;
    }
    co_return co_await recognize(owner, services, std::move(capture), std::move(kept), std::move(hooks));
}

QCoro::Task<Outcome> polishAndSave(QPointer<const QObject> owner, ServiceRegistry& services, QString raw,
                                   Hooks hooks) {
    const PolishResult polished =
        co_await services.apiClientProvider().polish(raw, services.personalDictionaryProvider().glossary());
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

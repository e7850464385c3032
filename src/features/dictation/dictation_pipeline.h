#pragma once

#include "dictionary/dictionary_matcher.h"
#include "models/polish_result.h"
#include "services/kept_recordings.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <optional>

class ServiceRegistry;

/// The steps of one dictation, shared by the dictation screen and push-to-talk
/// from other applications: once the recorder runs, stop it, recognise the
/// recording, apply the personal dictionary, polish the text, hand it on and save it as one history item;
/// and the user-facing form of the failures on the way. A recording whose
/// recognition fails (for any reason but the backend refusing the audio) is
/// kept on the device until a later run recognises it.
///
/// Every step is awaited on the UI loop. After each awaited step the run checks
/// its owner: once the owner is gone, the run ends at once, with no further
/// step, hook call or history write.
namespace DictationPipeline {

/// Where the run reports its progress; every hook is optional.
struct Hooks {
    /// The recording is on its way to recognition (after the recorder, or
    /// read back from the kept ones).
    std::function<void(const AudioCapture& capture)> recorded;
    /// Recognition failed and the recording is kept as this one (none when
    /// it could not be kept, or the backend refused the audio).
    std::function<void(const std::optional<KeptRecording>& kept)> kept;
    /// The personal dictionary's replacements in the recognised text, just
    /// before `recognized` (which gets the text with them).
    std::function<void(const QList<DictionaryCorrection>& corrections)> corrected;
    /// Recognition has answered (the text may be blank).
    std::function<void(const QString& raw, const QString& engine)> recognized;
    /// The polished text, before it is saved.
    std::function<void(const PolishResult& result)> polished;
    /// Awaited after `polished`, before the save: push-to-talk types the text here.
    std::function<QCoro::Task<>(QString polished)> deliver;
};

enum class Outcome {
    Saved,     ///< polished, handed on and saved; the history list reloads
    Empty,     ///< recognition found no speech: nothing polished or saved
    Abandoned, ///< the owner went away during a step
};

/// Stops the recording and runs it through recognition, polishing, `deliver`
/// and saving. Throws the failure of any step.
QCoro::Task<Outcome> finish(QPointer<const QObject> owner, ServiceRegistry& services, Hooks hooks);

/// finish() for a recording kept by an earlier run: read back, recognised,
/// and discarded once recognition has answered while the owner is still there.
QCoro::Task<Outcome> retryKept(QPointer<const QObject> owner, ServiceRegistry& services, KeptRecording kept,
                               Hooks hooks);

/// Polishes @p raw, hands it on and saves it: the tail of finish(), also run on
/// its own to retry a failed polish.
QCoro::Task<Outcome> polishAndSave(QPointer<const QObject> owner, ServiceRegistry& services, QString raw,
                                   Hooks hooks);

/// A failure of the recorder service's start(), as shown to the user.
struct StartFailure {
    QString message;
    /// The microphone is refused for good: offer the system settings.
    bool permanent = false;
};
[[nodiscard]] StartFailure startFailure(const std::exception_ptr& failure);

/// A failure of finish() or polishAndSave(), as shown to the user.
struct Failure {
    QString message;
    QString status;           ///< "录音失败", "无网络" or "失败"
    bool retryPolish = false; ///< worth polishing the recognised text again
};
[[nodiscard]] Failure failure(const std::exception_ptr& failure);

/// The status and message shown when recognition found no speech.
inline const QString kEmptyStatus = QStringLiteral("识别结果为空");
inline const QString kEmptyMessage = QStringLiteral("未识别到有效语音，请靠近麦克风再说一遍。");

} // namespace DictationPipeline

#pragma once

#include "models/transcript_segment.h"
#include "services/audio_recorder_service.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

class ApiClient;
class QObject;

/// One state update of a workbench run: the fields it sets. Unset fields keep
/// their values.
struct SessionUpdate {
    std::optional<QString> status;
    /// How far the run has come (see RunProgress).
    std::optional<double> progress;
    std::optional<QString> sessionId;
    std::optional<QString> transcript;
    std::optional<QString> summary;
    /// The transcript's timed pieces (empty when the backend timed none).
    std::optional<QList<TranscriptSegment>> segments;
    /// Whether this update decides the error line; `error` is then its new
    /// value, none clearing it.
    bool setsError = false;
    std::optional<QString> error;
};

/// Where a run writes its updates: the workbench screen, or the command line.
class SessionSink {
public:
    virtual ~SessionSink() = default;
    /// One update, applied and shown as a whole.
    virtual void apply(const SessionUpdate& update) = 0;
};

/// How far a run has come at each of its steps, 0…1.
namespace RunProgress {
inline constexpr double kPreparing = 0.4;  ///< the audio is saved or read; a step not known
inline constexpr double kUploading = 0.25; ///< uploaded, or queued for transcription
inline constexpr double kTranscribing = 0.55;
inline constexpr double kSummarizing = 0.82;
inline constexpr double kDone = 1.0;
} // namespace RunProgress

/// How often a processing session is polled and for how long.
struct PollTiming {
    std::chrono::milliseconds interval{std::chrono::seconds(2)};
    /// Counted from the arrival of the session id.
    std::chrono::milliseconds deadline{std::chrono::minutes(3)};

    friend bool operator==(const PollTiming&, const PollTiming&) = default;
};

/// The audio of one run and how it is described to the backend.
struct UploadAudio {
    /// The audio file, read from disk as it is uploaded.
    QString path;
    std::optional<qint64> durationMs;
    QString mimeType;
    QString source; ///< "microphone" or "imported_file"
    QString title;  ///< empty = none
    /// The personal dictionary's terms for the recogniser; empty = none.
    QStringList glossary;
    /// A temporary file made for this upload alone (a re-encoded import):
    /// let go, and so deleted, as soon as the upload is over.
    std::shared_ptr<RecordingFile> temporary;
};

/// How a run that did not throw ended.
enum class RunEnd {
    Results,   ///< "ready" or "partial_ready": the sink holds the final transcript and summary
    Failed,    ///< the backend reported "failed"
    TimedOut,  ///< the deadline passed
    Abandoned, ///< the owner went away; nothing more was written
};

/// Uploads @p audio once, then polls the processing session every
/// @p timing.interval until it ends or the deadline passes, writing each step
/// to @p sink. Once @p owner is gone the run ends without writing; @p sink
/// must live as long as @p owner. Throws the failure of the upload, of a poll
/// or of a malformed answer; every other outcome lands in the sink.
QCoro::Task<RunEnd> uploadAndWait(const ApiClient& api, UploadAudio audio, PollTiming timing, QObject* owner,
                                  SessionSink& sink);

/// The MIME type sent for an imported file, from the ending of its name.
[[nodiscard]] QString mimeTypeForFileName(const QString& name);

/// Whether an imported file named @p name holds audio that is compressed
/// already (one of the endings mimeTypeForFileName() knows): uploaded as it
/// is when it fits the limit, while anything else (WAV, FLAC…) is re-encoded
/// in the recorder's format first.
[[nodiscard]] bool isCompressedAudio(const QString& name);

/// The error shown when a chosen file has no content.
[[nodiscard]] QString emptyImportText();

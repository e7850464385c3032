#pragma once

#include "platform/record_config.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>

class QObject;

namespace Platform {

/// The most audio one upload carries: the backend takes request bodies of up
/// to 64 MiB, and the audio travels in them as base64 (4 bytes for every 3),
/// with room left for the request's other members.
inline constexpr qint64 kMaxUploadBytes = 47 * 1024 * 1024;

/// An audio file the user chose cannot be used as it is; what() is the
/// message shown to the user, in their words (what went wrong, and the file).
class AudioFileProblem : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Audio for upload is larger than the limit even in the recorder's own
/// format; what() names the limit.
class AudioFileTooLarge : public AudioFileProblem {
public:
    using AudioFileProblem::AudioFileProblem;
};

/// A file the user chose, as the upload opens it.
struct ChosenFile {
    QString path; ///< with any symbolic link resolved: uploads never follow one
    qint64 size = 0;
};

/// The file the user chose at @p path and its size, looked at on a worker
/// without reading it. Throws AudioFileProblem (with the path and the
/// reason) when it is not a readable regular file.
QCoro::Task<ChosenFile> lookAtChosenFile(QString path);

/// Re-encodes the audio file @p input into @p output in the recorder's own
/// format (@p config: AAC-LC in MPEG-4 audio), on a worker thread.
/// @p progress gets the share done (0…1) on @p context's thread while
/// @p context lives; once it is gone the work stops, the output is deleted
/// and nothing is returned. Else returns the audio's length in milliseconds.
/// Throws AudioFileTooLarge as soon as the output grows past @p maxBytes
/// (the output deleted), AudioFileProblem when the input cannot be decoded
/// or the output written.
QCoro::Task<std::optional<qint64>> transcodeForUpload(QString input, QString output, RecordConfig config,
                                                      QObject* context, std::function<void(double)> progress,
                                                      qint64 maxBytes = kMaxUploadBytes);

} // namespace Platform

#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <stdexcept>

namespace Platform {

/// The most audio one upload carries: the backend takes request bodies of up
/// to 64 MiB, and the audio travels in them as base64 (4 bytes for every 3),
/// with room left for the request's other members.
inline constexpr qint64 kMaxUploadBytes = 47 * 1024 * 1024;

/// A file chosen for upload is larger than kMaxUploadBytes; what() is the
/// message shown to the user, with the file's size and the limit.
class AudioFileTooLarge : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The whole audio file at @p path, read on a worker thread: a workbench
/// recording can be tens of megabytes, too slow to read on the UI loop.
/// Throws std::runtime_error, with the path and the reason, when it cannot be
/// read.
QCoro::Task<QByteArray> readAudioFile(QString path);

/// Like readAudioFile(), for a file the user chose to upload. Its size is
/// checked before anything is read: one larger than kMaxUploadBytes (or that
/// grows past it while it is read) throws AudioFileTooLarge, at once.
QCoro::Task<QByteArray> readUploadFile(QString path);

} // namespace Platform

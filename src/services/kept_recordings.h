#pragma once

#include "services/audio_recorder_service.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <exception>
#include <optional>

/// A recording kept on the device because it could not be recognised yet.
struct KeptRecording {
    QString id;   ///< its file name; the only handle callers pass back
    QString kind; ///< who kept it: "dictation" or "workbench"
    QDateTime keptAt;
    qint64 durationMs = 0;

    friend bool operator==(const KeptRecording&, const KeptRecording&) = default;
};

/// Recordings whose recognition failed, kept until it succeeds or the user
/// discards them, so that no failed upload costs the user their words. Each is
/// one file in a private folder (0700; files 0600) of the app's data
/// directory, its kind, time and length in its name; they survive a restart.
/// A recording is kept by moving its file here, never by writing it again.
///
/// File work runs off the UI loop. Ids come from list() or keep(): any other
/// name is refused, so no caller can reach outside the folder.
class KeptRecordings {
public:
    /// Keeps its files in @p directory, made (private) on first need.
    explicit KeptRecordings(QString directory);

    /// Moves the file of @p capture here under @p kind; the capture's file
    /// then names the kept one, which it no longer deletes. Throws
    /// std::runtime_error when the file cannot be moved (the capture keeps it).
    QCoro::Task<KeptRecording> keep(QString kind, AudioCapture capture);

    /// The kept recordings of @p kind, newest first. Never fails: an
    /// unreadable folder lists nothing.
    QCoro::Task<QList<KeptRecording>> list(QString kind);

    /// The kept file of @p id, checked to be a regular file of an upload's
    /// size, and left in place (discard() deletes it). Throws
    /// std::runtime_error when it is gone, unreadable or of the wrong kind.
    QCoro::Task<AudioCapture> read(QString id);

    /// Deletes @p id; nothing happens when it is already gone.
    QCoro::Task<> discard(QString id);

    [[nodiscard]] const QString& directory() const { return m_directory; }

private:
    QString m_directory;
};

/// After the run that carried @p capture failed (with @p failure, or null
/// when the backend reported the failure in an answer): keeps it under
/// @p kind in @p store, unless the backend refused the audio itself (422) or
/// it is kept already (@p kept, which is then returned).
/// Never throws: a recording that cannot be kept is reported in the log.
QCoro::Task<std::optional<KeptRecording>> keepAfterFailure(KeptRecordings& store, QString kind,
                                                           AudioCapture capture,
                                                           std::optional<KeptRecording> kept,
                                                           std::exception_ptr failure);

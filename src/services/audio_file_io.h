#pragma once

#include <QCoro/QCoroTask>
#include <QString>

/// The folder running recordings are written to: a "recordings" folder in the
/// app's cache directory, made private to the user (0700) on every call, so a
/// recording never lies in a shared temporary directory. Empty when it cannot
/// be made.
[[nodiscard]] QString temporaryRecordingDirectory();

/// A new path for a recording in the temporary recording folder:
/// "pelkora_dictation_" + milliseconds since the epoch + ".m4a". The file is
/// created empty and readable by the user alone (0600), so the recorder writes
/// into a private file. Two paths made in the same millisecond are equal.
/// Throws std::runtime_error when the folder or the file cannot be made.
QCoro::Task<QString> createTempAudioPath();

/// Deletes the file at @p path if there is one; never fails.
QCoro::Task<> deleteAudioQuietly(QString path);

/// Deletes the recordings a crash left behind in the temporary recording
/// folder, and those of older versions in the shared temporary directory.
/// Blocks: call it off the UI thread, before any recording starts.
void removeLeftoverRecordings();

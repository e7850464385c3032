#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

/// A new path for a recording in the temporary directory:
/// "pelkora_dictation_" + milliseconds since the epoch + ".m4a". Two paths
/// made in the same millisecond are equal.
QCoro::Task<QString> createTempAudioPath();

/// Whether anything exists at @p path.
QCoro::Task<bool> audioFileExists(QString path);

/// The whole file, read off the UI thread. Throws std::runtime_error when it
/// cannot be read.
QCoro::Task<QByteArray> readAudioBytes(QString path);

/// Deletes the file at @p path if there is one; never fails.
QCoro::Task<> deleteAudioQuietly(QString path);

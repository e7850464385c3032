/*
 * Keeps recordings in a private folder under the cache directory. temporaryRecordingDirectory
 * makes the folder and tightens its rights. createTempAudioPath creates each empty owner-only file
 * there before the recorder opens it. removeLeftoverRecordings clears that folder and also the
 * older-style files left in the shared temporary directory.
 */
#include "services/audio_file_io.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kOwnerOnlyFolder = kOwnerOnly | QFileDevice::ExeOwner;

const QString kNamePattern = QStringLiteral("pelkora_dictation_*.m4a");

void removeMatching(const QString& directory, const QString& pattern) {
    QDir dir(directory);
    // Hidden and System are included so dot-files and special entries are deleted too; a failed
    // removal is ignored.
    for (const QString& name : dir.entryList({pattern}, QDir::Files | QDir::Hidden | QDir::System)) {
        dir.remove(name);
    }
}

} // namespace

QString temporaryRecordingDirectory() {
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (cache.isEmpty()) {
        return {};
    }
    const QString dir = QDir(cache).filePath(QStringLiteral("recordings"));
    // Tightened on every call: a folder made earlier with looser rights is mended.
    if (!QDir().mkpath(dir) || !QFile::setPermissions(dir, kOwnerOnlyFolder)) {
        return {};
    }
    return dir;
}

QCoro::Task<QString> createTempAudioPath() {
    const QString dir = temporaryRecordingDirectory();
    if (dir.isEmpty()) {
        throw std::runtime_error("无法创建录音的临时文件夹");
    }
    // Because of Truncate, a second call within the same millisecond reopens and empties the first
    // call's file.
    const QString name = QStringLiteral("pelkora_dictation_%1.m4a").arg(QDateTime::currentMSecsSinceEpoch());
    const QString path = QDir(dir).filePath(name);
    // Made here with owner-only rights: the recorder opens it without changing them.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, kOwnerOnly) ||
        !file.setPermissions(kOwnerOnly)) {
        throw std::runtime_error("无法创建录音文件：" + file.errorString().toStdString());
    }
    co_return path;
}

QCoro::Task<> deleteAudioQuietly(QString path) {
    if (QFileInfo::exists(path)) {
        QFile::remove(path);
    }
    co_return;
}

void removeLeftoverRecordings() {
    const QString dir = temporaryRecordingDirectory();
    if (!dir.isEmpty()) {
        // Everything in the private folder is deleted, whatever its name, including a recording
        // still in progress.
        removeMatching(dir, QStringLiteral("*"));
    }
    // The shared directory loses only the files that match the older name pattern.
    removeMatching(QStandardPaths::writableLocation(QStandardPaths::TempLocation), kNamePattern);
}

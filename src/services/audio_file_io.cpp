#include "services/audio_file_io.h"

#include "platform/audio_file_reading.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

QCoro::Task<QString> createTempAudioPath() {
    const QString name = QStringLiteral("pelkora_dictation_%1.m4a").arg(QDateTime::currentMSecsSinceEpoch());
    co_return QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation)).filePath(name);
}

QCoro::Task<bool> audioFileExists(QString path) {
    co_return QFileInfo::exists(path);
}

QCoro::Task<QByteArray> readAudioBytes(QString path) {
    co_return co_await Platform::readAudioFile(std::move(path));
}

QCoro::Task<> deleteAudioQuietly(QString path) {
    if (QFileInfo::exists(path)) {
        QFile::remove(path);
    }
    co_return;
}

#include "services/audio_file_io.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtConcurrent>
#include <stdexcept>

QCoro::Task<QString> createTempAudioPath() {
    const QString name = QStringLiteral("pelkora_dictation_%1.m4a").arg(QDateTime::currentMSecsSinceEpoch());
    co_return QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation)).filePath(name);
}

QCoro::Task<bool> audioFileExists(QString path) {
    co_return QFileInfo::exists(path);
}

QCoro::Task<QByteArray> readAudioBytes(QString path) {
    struct Read {
        QByteArray bytes;
        QString error; // empty when the read succeeded
    };
    // A workbench recording can be tens of megabytes: too slow to read on the UI
    // loop. The failure is thrown here rather than on the worker, which would
    // wrap it in another exception type. The future is named before the
    // co_await: g++ 12 destroys a lambda's captures twice inside one.
    QFuture<Read> reading = QtConcurrent::run([path] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return Read{{}, file.errorString()};
        }
        return Read{file.readAll(), {}};
    });
    const Read read = co_await reading;
    if (!read.error.isEmpty()) {
        throw std::runtime_error("读取录音文件失败：" + path.toStdString() + "：" + read.error.toStdString());
    }
    co_return read.bytes;
}

QCoro::Task<> deleteAudioQuietly(QString path) {
    if (QFileInfo::exists(path)) {
        QFile::remove(path);
    }
    co_return;
}

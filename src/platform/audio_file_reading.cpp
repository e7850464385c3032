#include "platform/audio_file_reading.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QtConcurrent>
#include <stdexcept>

namespace Platform {

QCoro::Task<QByteArray> readAudioFile(QString path) {
    struct Read {
        QByteArray bytes;
        QString error; // empty when the read succeeded
    };
    // The failure is thrown here rather than on the worker, which would wrap
    // it in another exception type. The future is named before the co_await:
    // g++ 12 destroys a lambda's captures twice inside one.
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

} // namespace Platform

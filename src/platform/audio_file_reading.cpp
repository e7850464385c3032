#include "platform/audio_file_reading.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QtConcurrent>
#include <optional>

namespace Platform {

namespace {

struct Read {
    QByteArray bytes;
    QString error;                ///< empty when the read succeeded
    std::optional<qint64> tooBig; ///< the size seen, when over the limit
};

/// "1.5 GiB", "48.0 MiB": sizes the way the limit is written.
QString sizeText(qint64 bytes) {
    constexpr double kMiB = 1024.0 * 1024.0;
    return bytes >= 1024 * kMiB
               ? QString::number(double(bytes) / (1024 * kMiB), 'f', 1) + QStringLiteral(" GiB")
               : QString::number(double(bytes) / kMiB, 'f', 1) + QStringLiteral(" MiB");
}

/// Reads @p path whole; with @p maxBytes, refuses a larger file before
/// reading it, and never reads more than one byte past the limit.
QCoro::Task<QByteArray> readOnWorker(QString path, std::optional<qint64> maxBytes) {
    // The failure is thrown here rather than on the worker, which would wrap
    // it in another exception type. The future is named before the co_await:
    // g++ 12 destroys a lambda's captures twice inside one.
    QFuture<Read> reading = QtConcurrent::run([path, maxBytes] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return Read{{}, file.errorString(), {}};
        }
        if (!maxBytes) {
            return Read{file.readAll(), {}, {}};
        }
        if (file.size() > *maxBytes) {
            return Read{{}, {}, file.size()};
        }
        QByteArray bytes = file.read(*maxBytes + 1);
        if (bytes.size() > *maxBytes) {
            return Read{{}, {}, qint64(bytes.size())};
        }
        if (file.error() != QFileDevice::NoError) {
            return Read{{}, file.errorString(), {}};
        }
        return Read{std::move(bytes), {}, {}};
    });
    Read read = co_await reading;
    if (read.tooBig) {
        throw AudioFileTooLarge(QStringLiteral("文件太大（%1），超过上传上限 %2。请先压缩或剪短后再导入。")
                                    .arg(sizeText(*read.tooBig), sizeText(*maxBytes))
                                    .toStdString());
    }
    if (!read.error.isEmpty()) {
        throw std::runtime_error("读取录音文件失败：" + path.toStdString() + "：" + read.error.toStdString());
    }
    co_return std::move(read.bytes);
}

} // namespace

QCoro::Task<QByteArray> readAudioFile(QString path) {
    return readOnWorker(std::move(path), std::nullopt);
}

QCoro::Task<QByteArray> readUploadFile(QString path) {
    return readOnWorker(std::move(path), kMaxUploadBytes);
}

} // namespace Platform

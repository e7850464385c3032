#include "platform/audio_file_reading.h"

#include "async/resume_context.h"
#include "platform/audio_encoder_library.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QPointer>
#include <QtConcurrent>
#include <atomic>
#include <memory>

namespace Platform {

namespace {

/// "1.5 GiB", "47.0 MiB": sizes the way the limit is written.
QString sizeText(qint64 bytes) {
    constexpr double kMiB = 1024.0 * 1024.0;
    return bytes >= 1024 * kMiB
               ? QString::number(double(bytes) / (1024 * kMiB), 'f', 1) + QStringLiteral(" GiB")
               : QString::number(double(bytes) / kMiB, 'f', 1) + QStringLiteral(" MiB");
}

/// The outcome of work on a worker: QtConcurrent would wrap a thrown
/// exception in another type, so failures travel as text.
template <typename T>
struct Outcome {
    T value{};
    QString error; ///< empty on success
};

} // namespace

QCoro::Task<ChosenFile> lookAtChosenFile(QString path) {
    // The future is named before the co_await: g++ 12 destroys a lambda's
    // captures twice inside one.
    QFuture<Outcome<ChosenFile>> looking = QtConcurrent::run([path] {
        // The user chose this path: a link they chose is followed to its file.
        const QFileInfo info(path);
        if (!info.exists()) {
            return Outcome<ChosenFile>{{}, QStringLiteral("文件不存在")};
        }
        if (!info.isFile()) {
            return Outcome<ChosenFile>{{}, QStringLiteral("不是普通文件")};
        }
        QFile file(info.canonicalFilePath());
        if (!file.open(QIODevice::ReadOnly)) {
            return Outcome<ChosenFile>{{}, file.errorString()};
        }
        return Outcome<ChosenFile>{{file.fileName(), file.size()}, {}};
    });
    const Outcome<ChosenFile> looked = co_await looking;
    if (!looked.error.isEmpty()) {
        throw AudioFileProblem("读取录音文件失败：" + path.toStdString() + "：" + looked.error.toStdString());
    }
    co_return looked.value;
}

QCoro::Task<std::optional<qint64>> transcodeForUpload(QString input, QString output, RecordConfig config,
                                                      QObject* context, std::function<void(double)> progress,
                                                      qint64 maxBytes) {
    // Cleared on the context's thread as it goes; read by the worker between
    // pieces, and by each progress report before it touches the context.
    auto alive = std::make_shared<std::atomic<bool>>(true);
    const QMetaObject::Connection watch =
        QObject::connect(context, &QObject::destroyed, [alive] { alive->store(false); });
    const QPointer<QObject> guard(context);
    // Reports go to this thread's own long-lived receiver: the context may be
    // gone by the time one arrives.
    QObject* home = &threadResumeContext();
    QFuture<Outcome<TranscodeEnd>> transcoding = QtConcurrent::run([=] {
        const auto report = [&](double share) {
            if (!alive->load()) {
                return false;
            }
            QMetaObject::invokeMethod(
                home,
                [alive, progress, share] {
                    if (alive->load()) {
                        progress(share);
                    }
                },
                Qt::QueuedConnection);
            return true;
        };
        try {
            return Outcome<TranscodeEnd>{
                AudioEncoderLibrary::bundled().transcodeToAac(input, output, config, maxBytes, report), {}};
        } catch (const std::exception& error) {
            return Outcome<TranscodeEnd>{{}, QString::fromUtf8(error.what())};
        }
    });
    const Outcome<TranscodeEnd> done = co_await transcoding;
    if (guard) {
        QObject::disconnect(watch);
    }
    if (!done.error.isEmpty()) {
        throw AudioFileProblem("无法转换音频：" + done.error.toStdString());
    }
    switch (done.value.kind) {
    case TranscodeEnd::Kind::Stopped:
        co_return std::nullopt;
    case TranscodeEnd::Kind::TooLarge:
        throw AudioFileTooLarge(
            QStringLiteral("音频太长：转换为录音格式后仍超过上传上限 %1。请剪短后再导入。")
                .arg(sizeText(maxBytes))
                .toStdString());
    case TranscodeEnd::Kind::Done:
        break;
    }
    co_return done.value.durationMs;
}

} // namespace Platform

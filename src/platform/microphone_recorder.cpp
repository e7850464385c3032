#include "platform/audio_encoder_library.h"
#include "platform/audio_inputs.h"
#include "platform/audio_recorder.h"
#include "platform/peak_meter.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFuture>
#include <QMediaDevices>
#include <QPromise>
#include <QThread>
#include <QTimer>
#include <stdexcept>
#include <type_traits>

// Quiet unless asked: QT_LOGGING_RULES="pelkora.audio.info=true" shows the device chosen.
Q_LOGGING_CATEGORY(lcAudio, "pelkora.audio", QtWarningMsg)

namespace {

constexpr auto kNoInputDevice =
    "没有找到麦克风：系统中没有可用的音频输入设备。请连接麦克风，或在系统的声音设置中启用输入设备。";
constexpr auto kNoAudioFlowing = "麦克风没有送来声音，请检查输入设备后重试。";

/// How long a started device may stay silent before the start counts as failed.
/// A working device delivers its first buffer within a few tens of milliseconds.
constexpr int kFirstBufferTimeoutMs = 5000;

/// Runs @p work on @p context's thread; the future carries its result or its exception.
template <typename Work>
QFuture<std::invoke_result_t<Work&>> runOn(QObject* context, Work work) {
    using Result = std::invoke_result_t<Work&>;
    auto promise = std::make_shared<QPromise<Result>>();
    promise->start();
    QFuture<Result> future = promise->future();
    QMetaObject::invokeMethod(
        context,
        [promise, work]() mutable {
            try {
                if constexpr (std::is_void_v<Result>) {
                    work();
                } else {
                    promise->addResult(work());
                }
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        },
        Qt::QueuedConnection);
    return future;
}

/// The configured format when the device offers it; otherwise what the device
/// prefers, which the encoder then converts.
QAudioFormat captureFormat(const QAudioDevice& device, const RecordConfig& config) {
    QAudioFormat wanted;
    wanted.setSampleRate(config.sampleRate);
    wanted.setChannelCount(config.channelCount);
    wanted.setSampleFormat(QAudioFormat::Int16);
    return device.isFormatSupported(wanted) ? wanted : device.preferredFormat();
}

/// One recording. Lives on the recorder's thread, where Qt delivers the
/// captured buffers and the encoder writes the file.
class CaptureSession {
public:
    CaptureSession(const QAudioDevice& device, const RecordConfig& config, QString path,
                   std::shared_ptr<QPromise<void>> flowing, PeakMeter& meter)
        : m_path(std::move(path))
        , m_format(captureFormat(device, config))
        , m_encoder(AudioEncoderLibrary::bundled().makeAacEncoder(m_path, m_format, config))
        , m_source(device, m_format)
        , m_flowing(std::move(flowing))
        , m_meter(meter) {
        qCInfo(lcAudio) << "recording from" << device.description() << device.id() << m_format;
        m_input = m_source.start();
        if (!m_input || m_source.error() != QAudio::NoError) {
            throw std::runtime_error("无法打开麦克风「" + device.description().toStdString() + "」");
        }
        QObject::connect(m_input, &QIODevice::readyRead, m_input, [this] { pull(); });
        QObject::connect(&m_source, &QAudioSource::stateChanged, &m_source, [this](QAudio::State state) {
            if (state == QAudio::StoppedState && m_source.error() != QAudio::NoError) {
                // The device went away or the server failed: what was captured is kept.
                qCWarning(lcAudio) << "input stopped with error" << m_source.error();
                failStart(std::make_exception_ptr(std::runtime_error(kNoAudioFlowing)));
            }
        });
        m_firstBufferTimeout.setSingleShot(true);
        QObject::connect(&m_firstBufferTimeout, &QTimer::timeout, &m_firstBufferTimeout,
                         [this] { failStart(std::make_exception_ptr(std::runtime_error(kNoAudioFlowing))); });
        m_firstBufferTimeout.start(kFirstBufferTimeoutMs);
    }

    [[nodiscard]] const QString& path() const { return m_path; }

    /// Takes the last captured buffer, stops the device and completes the file.
    QString finish() {
        pull();
        m_source.stop();
        if (m_failure) {
            std::rethrow_exception(m_failure);
        }
        m_encoder->finish();
        return m_path;
    }

private:
    void pull() {
        if (m_failure) {
            return;
        }
        const QByteArray pcm = m_input->readAll();
        if (pcm.isEmpty()) {
            return;
        }
        m_meter.record(m_format, pcm);
        try {
            m_encoder->write(pcm);
        } catch (...) {
            m_failure = std::current_exception();
            m_source.stop();
            failStart(m_failure);
            return;
        }
        if (m_flowing) {
            m_firstBufferTimeout.stop();
            m_flowing->finish();
            m_flowing.reset();
        }
    }

    /// Fails a start that is still waiting for the first buffer.
    void failStart(std::exception_ptr error) {
        if (m_flowing) {
            m_firstBufferTimeout.stop();
            m_source.stop();
            m_flowing->setException(std::move(error));
            m_flowing->finish();
            m_flowing.reset();
        }
    }

    QString m_path;
    QAudioFormat m_format;
    std::unique_ptr<AudioFileEncoder> m_encoder;
    QAudioSource m_source;
    QIODevice* m_input = nullptr;
    std::shared_ptr<QPromise<void>> m_flowing;
    QTimer m_firstBufferTimeout;
    std::exception_ptr m_failure;
    PeakMeter& m_meter;
};

/// Captures with QAudioSource and encodes with FFmpeg on a thread of its own,
/// so neither the device's buffers nor the encoder ever wait for the UI loop.
class MicrophoneRecorder final : public AudioRecorder {
public:
    MicrophoneRecorder() {
        m_thread.setObjectName(QStringLiteral("pelkora-recorder"));
        m_context.moveToThread(&m_thread);
        m_thread.start();
    }

    ~MicrophoneRecorder() override { release(); }

    QCoro::Task<> start(RecordConfig config, QString path) override {
        // Listing the devices here makes Qt's audio backend on the UI thread.
        const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
        if (inputs.isEmpty()) {
            throw std::runtime_error(kNoInputDevice);
        }
        const QAudioDevice qtDefault = QMediaDevices::defaultAudioInput();
        auto flowing = std::make_shared<QPromise<void>>();
        flowing->start();
        const QFuture<void> audioFlowing = flowing->future();

        // Lambdas are never written inside a co_await expression: g++ 12 destroys
        // their captures twice there. The future is named first instead.
        const QFuture<void> opened = runOn(&m_context, [this, inputs, qtDefault, config, path, flowing] {
            try {
                m_session = std::make_unique<CaptureSession>(
                    Platform::chooseInput(inputs, qtDefault, config.inputDevice), config, path, flowing,
                    m_meter);
            } catch (...) {
                QFile::remove(path);
                throw;
            }
        });
        co_await opened;

        std::exception_ptr failure;
        try {
            co_await audioFlowing;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            const QFuture<void> discarded = runOn(&m_context, [this] {
                const QString written = m_session->path();
                m_session.reset();
                QFile::remove(written);
            });
            co_await discarded;
            std::rethrow_exception(failure);
        }
        m_recording = true;
    }

    QCoro::Task<bool> isRecording() override { co_return m_recording; }

    float takePeakLevel() override { return m_meter.take(); }

    QCoro::Task<std::optional<QString>> stop() override {
        if (!m_recording) {
            co_return std::nullopt;
        }
        m_recording = false;
        const QFuture<QString> finished = runOn(&m_context, [this] {
            const std::unique_ptr<CaptureSession> session = std::move(m_session);
            return session->finish();
        });
        co_return co_await finished;
    }

    QCoro::Task<> dispose() override {
        release();
        co_return;
    }

private:
    /// Drops a running recording unfinished and ends the thread.
    void release() {
        if (!m_thread.isRunning()) {
            return;
        }
        QMetaObject::invokeMethod(
            &m_context, [this] { m_session.reset(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
        m_recording = false;
    }

    QThread m_thread;
    QObject m_context;                         // lives on m_thread: the target of the work sent there
    PeakMeter m_meter;                         // written on m_thread, taken on the UI thread
    std::unique_ptr<CaptureSession> m_session; // touched only on m_thread
    bool m_recording = false;                  // touched only on the UI thread
};

} // namespace

namespace Platform {

std::unique_ptr<AudioRecorder> makeAudioRecorder() {
    return std::make_unique<MicrophoneRecorder>();
}

void preloadAudioRecorder() {
    try {
        AudioEncoderLibrary::bundled().load();
    } catch (const std::exception& error) {
        qCWarning(lcAudio) << "the codec library did not load ahead of a recording:" << error.what();
    }
}

} // namespace Platform

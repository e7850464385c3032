#include "platform/audio_encoder_library.h"
#include "platform/audio_inputs.h"
#include "platform/audio_recorder.h"
#include "platform/peak_meter.h"
#include "platform/sound_server.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFuture>
#include <QMediaDevices>
#include <QPromise>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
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

/// The sound server hands over what it captured in pieces this long: the first
/// piece, which completes the start, arrives this soon after the device opens.
constexpr int kPieceMs = 10;

/// How long a stop waits, past the release, for the audio captured up to the
/// release to arrive; a device that has stopped delivering is not waited for longer.
constexpr int kTailTimeoutMs = 300;

/// The newest audio is kept unencoded this long: a stop, which reaches the
/// recorder's thread a moment after the release, may still cut it at the release.
constexpr int kHeldBackMs = 50;

using Clock = std::chrono::steady_clock;

/// Until when (Clock ticks) captured audio is recorded as silence: set on the
/// UI thread, read on the recorder's.
using MutedUntil = std::atomic<Clock::rep>;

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
///
/// Capture starts first and alone: the device opens with small pieces and
/// nothing else in front of it. The encoder (codec set-up, the file) is made
/// once the first piece has arrived and the start has completed; until then
/// the samples wait in memory.
class CaptureSession {
public:
    CaptureSession(const QAudioDevice& device, const RecordConfig& config, QString path,
                   std::shared_ptr<QPromise<void>> flowing, PeakMeter& meter, const MutedUntil& mutedUntil)
        : m_path(std::move(path))
        , m_config(config)
        , m_format(captureFormat(device, config))
        , m_source(device, m_format)
        , m_flowing(std::move(flowing))
        , m_meter(meter)
        , m_mutedUntil(mutedUntil) {
        qCInfo(lcAudio) << "recording from" << device.description() << device.id() << m_format;
        m_source.setBufferSize(m_format.bytesForDuration(kPieceMs * 1000));
        m_opening = Clock::now();
        m_input = m_source.start();
        if (!m_input || m_source.error() != QAudio::NoError) {
            throw std::runtime_error("无法打开麦克风「" + device.description().toStdString() + "」");
        }
        QObject::connect(m_input, &QIODevice::readyRead, m_input, [this] { pull(); });
        QObject::connect(&m_source, &QAudioSource::stateChanged, &m_source, [this](QAudio::State state) {
            if (state == QAudio::StoppedState && m_source.error() != QAudio::NoError) {
                // The device went away or the server failed: what was captured is kept.
                qCWarning(lcAudio) << "input stopped with error" << m_source.error();
                m_ended = true;
                failStart(std::make_exception_ptr(std::runtime_error(kNoAudioFlowing)));
            }
        });
        m_firstBufferTimeout.setSingleShot(true);
        QObject::connect(&m_firstBufferTimeout, &QTimer::timeout, &m_firstBufferTimeout,
                         [this] { failStart(std::make_exception_ptr(std::runtime_error(kNoAudioFlowing))); });
        m_firstBufferTimeout.start(kFirstBufferTimeoutMs);
    }

    [[nodiscard]] const QString& path() const { return m_path; }

    /// Takes what was captured up to @p release (waiting briefly for the
    /// sound server to hand over its last piece), stops the device and
    /// completes the file.
    QString finish(Clock::time_point release) {
        const qint64 wanted = m_format.bytesForDuration(
            std::chrono::duration_cast<std::chrono::microseconds>(release - m_opening).count());
        const Clock::time_point deadline = release + std::chrono::milliseconds(kTailTimeoutMs);
        pull();
        while (!m_failure && !m_ended && m_source.error() == QAudio::NoError && m_captured < wanted &&
               Clock::now() < deadline) {
            QThread::msleep(2);
            pull();
        }
        m_source.stop();
        // What came after the release is not part of the recording.
        const qint64 extra =
            m_format.bytesForFrames(m_format.framesForBytes(std::max<qint64>(0, m_captured - wanted)));
        m_pending.chop(std::min<qint64>(m_pending.size(), extra));
        if (!m_failure) {
            try {
                makeEncoder();
                m_encoder->write(m_pending);
                m_pending.clear();
                m_encoder->finish();
            } catch (...) {
                m_failure = std::current_exception();
            }
        }
        if (m_failure) {
            std::rethrow_exception(m_failure);
        }
        return m_path;
    }

private:
    void pull() {
        if (m_failure) {
            return;
        }
        QByteArray pcm = m_input->readAll();
        if (pcm.isEmpty()) {
            return;
        }
        if (Clock::now().time_since_epoch().count() < m_mutedUntil.load(std::memory_order_relaxed)) {
            // Zero bits are silence in every sample format a source delivers here.
            pcm.fill(0);
        }
        m_meter.record(m_format, pcm);
        m_captured += pcm.size();
        m_pending += pcm;
        if (m_flowing) {
            m_firstBufferTimeout.stop();
            m_flowing->finish();
            m_flowing.reset();
            // The start has completed; the slower parts are made now, behind it.
            QMetaObject::invokeMethod(
                &m_firstBufferTimeout, [this] { encodePending(); }, Qt::QueuedConnection);
            return;
        }
        encodePending();
    }

    /// Hands the samples kept in memory to the encoder, once there is one.
    /// A tail held back for the stop stays: the encoder only gets samples
    /// that are surely part of the recording.
    void encodePending() {
        if (m_failure || m_pending.isEmpty()) {
            return;
        }
        try {
            makeEncoder();
            const qsizetype keep = m_format.bytesForDuration(kHeldBackMs * 1000);
            const qsizetype ready = m_format.bytesForFrames(m_format.framesForBytes(m_pending.size() - keep));
            if (ready > 0) {
                m_encoder->write(QByteArrayView(m_pending).first(ready));
                m_pending.remove(0, ready);
            }
        } catch (...) {
            m_failure = std::current_exception();
            m_source.stop();
        }
    }

    void makeEncoder() {
        if (!m_encoder) {
            m_encoder = AudioEncoderLibrary::bundled().makeAacEncoder(m_path, m_format, m_config);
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
    RecordConfig m_config;
    QAudioFormat m_format;
    std::unique_ptr<AudioFileEncoder> m_encoder; // made once the start has completed
    QAudioSource m_source;
    QIODevice* m_input = nullptr;
    // When the device was asked to open. The stop waits for as much audio as has
    // passed since: the device's own start delay is then taken from after the
    // release rather than from the user's last words.
    Clock::time_point m_opening;
    qint64 m_captured = 0; // bytes captured so far
    QByteArray m_pending;  // captured, not yet encoded
    bool m_ended = false;  // the device stopped delivering
    std::shared_ptr<QPromise<void>> m_flowing;
    QTimer m_firstBufferTimeout;
    std::exception_ptr m_failure;
    PeakMeter& m_meter;
    const MutedUntil& m_mutedUntil;
};

/// Captures with QAudioSource and encodes with FFmpeg on a thread of its own,
/// so neither the device's buffers nor the encoder ever wait for the UI loop.
///
/// Qt's audio backend (its sound-server connection and device lists) is made
/// by its first use, on the thread of that use, and keeps that thread: its
/// reconnection after a sound-server failure is queued to it. That is this
/// recorder's thread, whose event loop runs as long as the recorder, unless
/// another part of the app (the settings' device list) used it first on the
/// UI thread, which serves as well. It is never made on a pool thread, whose
/// queued work would never run.
class MicrophoneRecorder final : public AudioRecorder {
public:
    MicrophoneRecorder() {
        m_thread.setObjectName(QStringLiteral("pelkora-recorder"));
        m_context.moveToThread(&m_thread);
        m_thread.start();
    }

    ~MicrophoneRecorder() override { release(); }

    QCoro::Task<> prepare() override {
        const QFuture<void> made = runOn(&m_context, [] { QMediaDevices::audioInputs(); });
        co_await made;
    }

    QCoro::Task<> start(RecordConfig config, QString path) override {
        auto flowing = std::make_shared<QPromise<void>>();
        flowing->start();
        const QFuture<void> audioFlowing = flowing->future();

        // Lambdas are never written inside a co_await expression: g++ 12 destroys
        // their captures twice there. The future is named first instead.
        const QFuture<void> opened = runOn(&m_context, [this, config, path, flowing] {
            try {
                // The devices are listed here, not on the UI thread: the first
                // listing makes Qt's audio backend (6–30 ms) unless prepare() has.
                const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
                if (inputs.isEmpty()) {
                    throw std::runtime_error(kNoInputDevice);
                }
                m_session = std::make_unique<CaptureSession>(
                    Platform::chooseInput(inputs, QMediaDevices::defaultAudioInput(), config.inputDevice),
                    config, path, flowing, m_meter, m_mutedUntil);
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

    void muteFor(std::chrono::milliseconds span) override {
        m_mutedUntil.store((Clock::now() + span).time_since_epoch().count(), std::memory_order_relaxed);
    }

    QCoro::Task<std::optional<QString>> stop() override {
        if (!m_recording) {
            co_return std::nullopt;
        }
        m_recording = false;
        const Clock::time_point release = Clock::now();
        const QFuture<QString> finished = runOn(&m_context, [this, release] {
            const std::unique_ptr<CaptureSession> session = std::move(m_session);
            return session->finish(release);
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
    MutedUntil m_mutedUntil{0};                // set on the UI thread, read on m_thread
    std::unique_ptr<CaptureSession> m_session; // touched only on m_thread
    bool m_recording = false;                  // touched only on the UI thread
};

} // namespace

namespace Platform {

std::unique_ptr<AudioRecorder> makeAudioRecorder() {
    return std::make_unique<MicrophoneRecorder>();
}

void preloadAudioRecorder() {
    connectToSoundServer();
    try {
        AudioEncoderLibrary::bundled().load();
    } catch (const std::exception& error) {
        qCWarning(lcAudio) << "the codec library did not load ahead of a recording:" << error.what();
    }
}

} // namespace Platform

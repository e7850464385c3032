// record: checks the microphone from outside the app, through the same
// recorder service that dictation and the workbench use.

#include "app/service_registry.h"
#include "commands.h"
#include "services/audio_recorder_service.h"
#include "services/input_level_meter.h"

#include <QCoro/QCoroTimer>
#include <QSaveFile>
#include <QTimer>
#include <cmath>

namespace {

/// The workbench's limit, so the reported duration is the time recorded.
constexpr qint64 kMaxDurationMs = 1800000;

QCoro::Task<int> record(Cli::Invocation& invocation) {
    const std::optional<QString> seconds = invocation.takeOption("seconds");
    const QString out = invocation.takePositional("OUT");
    invocation.expectEnd();
    bool secondsOk = false;
    const double length = seconds ? seconds->toDouble(&secondsOk) : 0;
    if (!secondsOk || length <= 0 || length * 1000 > kMaxDurationMs) {
        throw Cli::UsageError("--seconds needs a number of seconds, above 0 and at most 1800");
    }

    AudioRecorderService& recorder = invocation.registry().audioRecorderProvider();
    // Shown the way the app's screens show these failures.
    std::optional<QString> failure;
    try {
        co_await recorder.start();
    } catch (const AudioPermissionException& error) {
        failure = error.message();
    } catch (const std::exception& error) {
        failure = QStringLiteral("启动录音失败：") + QString::fromUtf8(error.what());
    }
    if (failure) {
        Cli::printError(*failure);
        co_return 1;
    }

    // Read the way the screens read it, so the figure is what their meters showed.
    InputLevelMeter level;
    level.start([&recorder] { return recorder.takePeakLevel(); });

    QTimer recording;
    recording.setSingleShot(true);
    recording.setTimerType(Qt::PreciseTimer);
    recording.start(std::chrono::milliseconds(qint64(length * 1000)));
    co_await recording;

    std::optional<AudioCapture> capture;
    try {
        capture = co_await recorder.stop(kMaxDurationMs);
    } catch (const AudioCaptureException& error) {
        failure = error.message();
    }
    level.sample(); // the last buffers, taken in by the stop
    level.stop();
    if (failure) {
        Cli::printError(*failure);
        co_return 1;
    }

    const QByteArray audio = Cli::readInputFile(capture->path());
    QSaveFile file(out);
    if (!file.open(QIODevice::WriteOnly) || file.write(audio) != audio.size() || !file.commit()) {
        throw Cli::FileError(
            (QStringLiteral("无法写入 ") + out + QStringLiteral("：") + file.errorString()).toStdString());
    }
    // The loudest sample as a fraction of full scale, to three places.
    const double peak = std::round(double(level.peak()) * 1000) / 1000;
    Cli::printJson(Json::Value{{"mime_type", capture->mimeType.toStdString()},
                               {"duration_ms", capture->durationMs},
                               {"bytes", capture->size},
                               {"peak_level", peak}});
    co_return 0;
}

} // namespace

std::vector<Cli::Command> recordCommands() {
    return {
        {QStringLiteral("record"), QStringLiteral("--seconds N OUT"), record},
    };
}

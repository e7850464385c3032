// Stop latency of the microphone recorder: how long stop() takes, seen from
// the UI thread, to flush the encoder and finish the file after a recording
// of the given length. Also reports the longest gap of the UI event loop
// while recording and stopping (the recorder must never stall it), beside the
// longest gap of the same loop idling for 10 s first: on a busy machine the
// scheduler alone makes gaps, and the difference is the recorder's share.
//
// usage: bench_recorder_stop_latency [--seconds S] [--runs N]   (defaults 120 s, 3 runs)
// Records from the default input: run it through run.sh for the virtual microphone.

#include "platform/audio_recorder.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Run {
    double stopMs = 0;
    qint64 fileBytes = 0;
    qint64 longestLoopGapMs = 0;
    qint64 idleLoopGapMs = 0;
};

/// Watches the UI event loop: a 5 ms timer whose longest gap between ticks is kept.
class LoopWatch {
public:
    LoopWatch() {
        m_ticks.setInterval(5);
        m_ticks.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_ticks, &QTimer::timeout,
                         [this] { m_longestGapMs = std::max(m_longestGapMs, m_sinceTick.restart()); });
        m_sinceTick.start();
        m_ticks.start();
    }
    [[nodiscard]] qint64 longestGapMs() const { return m_longestGapMs; }

private:
    QTimer m_ticks;
    QElapsedTimer m_sinceTick;
    qint64 m_longestGapMs = 0;
};

QCoro::Task<qint64> idleLoopGapMs() {
    LoopWatch watch;
    QTimer idle;
    idle.setSingleShot(true);
    idle.start(std::chrono::seconds(10));
    co_await idle;
    co_return watch.longestGapMs();
}

QCoro::Task<Run> recordOnce(int seconds, QString path) {
    const qint64 idleGapMs = co_await idleLoopGapMs();
    const std::unique_ptr<AudioRecorder> recorder = Platform::makeAudioRecorder();
    const RecordConfig config{.bitRate = 128000, .sampleRate = 16000, .channelCount = 1};
    co_await recorder->start(config, path);
    LoopWatch watch;
    QTimer recording;
    recording.setSingleShot(true);
    recording.start(std::chrono::seconds(seconds));
    co_await recording;

    QElapsedTimer stopping;
    stopping.start();
    co_await recorder->stop();
    const double stopMs = double(stopping.nsecsElapsed()) / 1e6;
    co_await recorder->dispose();
    co_return Run{stopMs, QFileInfo(path).size(), watch.longestGapMs(), idleGapMs};
}

QCoro::Task<int> bench(int seconds, int runs) {
    const QString path = QDir::temp().filePath(QStringLiteral("pelkora_bench_stop.m4a"));
    std::vector<double> stops;
    for (int i = 1; i <= runs; ++i) {
        const Run run = co_await recordOnce(seconds, path);
        std::printf("run %d: %d s recorded, stop %.2f ms, file %.2f MB, longest UI-loop gap %lld ms (idle: "
                    "%lld ms)\n",
                    i, seconds, run.stopMs, double(run.fileBytes) / 1e6,
                    static_cast<long long>(run.longestLoopGapMs), static_cast<long long>(run.idleLoopGapMs));
        std::fflush(stdout);
        stops.push_back(run.stopMs);
    }
    QFile::remove(path);
    std::sort(stops.begin(), stops.end());
    std::printf("stop latency after %d s: median %.2f ms, max %.2f ms (goal: at most 50 ms)\n", seconds,
                stops[stops.size() / 2], stops.back());
    co_return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int seconds = 120;
    int runs = 3;
    const QStringList arguments = app.arguments();
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == QLatin1String("--seconds")) {
            seconds = arguments[i + 1].toInt();
        } else if (arguments[i] == QLatin1String("--runs")) {
            runs = arguments[i + 1].toInt();
        }
    }
    if (seconds <= 0 || runs <= 0) {
        std::fprintf(stderr, "usage: %s [--seconds S] [--runs N]\n", argv[0]);
        return 64;
    }
    return QCoro::waitFor(bench(seconds, runs));
}

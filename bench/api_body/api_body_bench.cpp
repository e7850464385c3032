// Uploading a 30-minute recording: the audio (28.8 MB, in a file as the
// recorder leaves it) goes inline as Base64 inside a JSON body. Measures, per
// run, the wall time to build and send the body to a loopback server that
// discards it, the peak resident memory above what the process held before,
// and the longest gap between ticks of a 1 ms timer on the calling event loop. On a
// shared machine, run it at a raised priority (nice -n -10) so that the gaps
// measure this process and not its neighbours; "max busy" shows the loop's own
// CPU time between two ticks either way.
//
// Goals: peak extra memory <= 0.3 x the audio size, no gap over 16 ms.

#include "loopback_backend.h"
#include "measure.h"
#include "services/api_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

/// 30 minutes at 128 kbit/s.
constexpr qsizetype kAudioBytes = 1800 * 16000;
constexpr int kRuns = 3;
constexpr double kGoalRatio = 0.3;

/// The upload as the dictation and workbench screens run it; never throws.
QCoro::Task<bool> upload(const ApiClient& client, QString audio, bool workbench) {
    try {
        if (workbench) {
            co_await client.recordingProcess(audio, 1'800'000, QStringLiteral("audio/mp4"),
                                             QStringLiteral("microphone"));
        } else {
            co_await client.transcribe(audio, 1'800'000, QStringLiteral("audio/mp4"));
        }
        co_return true;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "upload failed: %s\n", error.what());
    }
    co_return false;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);

    const Bench::LoopbackBackend backend;

    const QTemporaryDir folder;
    const QString audio = folder.filePath(QStringLiteral("recording.m4a"));
    {
        QByteArray bytes(kAudioBytes, Qt::Uninitialized);
        QRandomGenerator random(42);
        random.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        QFile file(audio);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(audio));
            return 1;
        }
    }

    const ApiClient client(backend.baseUrl());
    // Everything the process holds before the first upload.
    const qint64 baseKb = Bench::statusKb("VmRSS:");
    std::printf("audio %.1f MB; goals: peak extra <= %.1f MB (%.1fx), no loop stall > 16 ms\n",
                kAudioBytes / 1e6, kGoalRatio * kAudioBytes / 1e6, kGoalRatio);
    std::printf("%-11s %3s %8s %14s %6s %15s %15s\n", "operation", "run", "time ms", "peak extra MB", "ratio",
                "max gap ms", "max busy ms");

    bool allMet = true;
    for (const bool workbench : {false, true}) {
        for (int run = 1; run <= kRuns; ++run) {
            Bench::LoopProbe probe;
            Bench::resetPeak();
            QElapsedTimer clock;
            clock.start();
            probe.start();
            const bool ok = QCoro::waitFor(upload(client, audio, workbench));
            probe.stop();
            const qint64 elapsed = clock.elapsed();
            const double extraMb = double(Bench::statusKb("VmHWM:") - baseKb) * 1024 / 1e6;
            const double ratio = extraMb * 1e6 / double(kAudioBytes);
            allMet = allMet && ok && ratio <= kGoalRatio && probe.maxGapMs() <= 16;
            std::printf("%-11s %3d %8lld %14.1f %6.2f %15lld %15.1f%s\n",
                        workbench ? "process" : "transcribe", run, static_cast<long long>(elapsed), extraMb,
                        ratio, static_cast<long long>(probe.maxGapMs()), probe.maxBusyMs(),
                        ok ? "" : "  (failed)");
        }
    }

    std::printf("%s\n", allMet ? "all goals met" : "GOALS MISSED");
    return allMet ? 0 : 1;
}

// Press latency of the microphone recorder, through the recorder service that
// the dictation screen awaits before it shows "聆听中…松开结束":
//   - press → first captured sample;
//   - press → start() completed (the screen sets the listening status in the
//     same turn of the loop), and the UI loop's longest stall meanwhile;
//   - hold length against the length of the recording.
// A tone starts at the press and ends shortly before the release, played into the virtual
// microphone's sink by a low-latency stream whose latency is read at the press,
// so the moments the tone begins and ends at the microphone are known. The
// tone's end in the recording dates the recording's first sample; silence
// before the tone shows that capture began before the tone arrived.
// The first run is the first press of the process, right after start-up.
//
// usage: bench_recorder_press_latency [--runs N] [--hold-ms MS] [--during-preload]   (defaults 20, 1000)
// Records from the default input: run it through run_press.sh.

#include "measure.h"
#include "platform/audio_recorder.h"
#include "platform/microphone_permission.h"
#include "services/audio_recorder_service.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <pulse/simple.h>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRate = 16000;
constexpr int kChunk = kRate / 200; // 5 ms
constexpr int kToneEndsBeforeReleaseMs = 100;

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

/// Plays silence into "vsink" with a small buffer, and a 1 kHz tone while
/// toneOn() holds. The time at which the tone's first sample reaches the sink
/// is noted from the stream's latency when that sample is written.
class TonePlayer {
public:
    TonePlayer() {
        const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        attr.tlength = kChunk * 2 * 2; // 10 ms
        attr.prebuf = uint32_t(-1);
        attr.minreq = uint32_t(-1);
        attr.fragsize = uint32_t(-1);
        int error = 0;
        m_stream = pa_simple_new(nullptr, "bench-tone", PA_STREAM_PLAYBACK, "vsink", "tone", &spec, nullptr,
                                 &attr, &error);
        if (!m_stream) {
            throw std::runtime_error("cannot play into vsink");
        }
        m_thread = std::thread([this] { play(); });
    }
    ~TonePlayer() {
        m_running = false;
        m_thread.join();
        pa_simple_free(m_stream);
    }

    void setTone(bool on) {
        (on ? m_toneArrivesNs : m_toneEndsNs) = 0;
        m_tone = on;
    }
    /// When the tone's first sample reached the sink.
    [[nodiscard]] Clock::time_point toneArrival() const { return at(m_toneArrivesNs); }
    /// When the silence after the tone reached the sink.
    [[nodiscard]] Clock::time_point toneEnd() const { return at(m_toneEndsNs); }

    /// Waits until the player has written the tone's end.
    void waitForEnd() const {
        while (m_toneEndsNs.load() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

private:
    void play() {
        std::vector<int16_t> chunk(kChunk);
        bool wasOn = false;
        long phase = 0;
        while (m_running) {
            const bool on = m_tone;
            if (on != wasOn) {
                int error = 0;
                const pa_usec_t latency = pa_simple_get_latency(m_stream, &error);
                (on ? m_toneArrivesNs : m_toneEndsNs) =
                    (Clock::now() + std::chrono::microseconds(latency)).time_since_epoch().count();
                phase = 0;
            }
            wasOn = on;
            for (int16_t& sample : chunk) {
                sample = on ? int16_t(16000 * std::sin(2 * M_PI * 1000 * double(phase++) / kRate)) : 0;
            }
            int error = 0;
            pa_simple_write(m_stream, chunk.data(), chunk.size() * 2, &error);
        }
    }

    pa_simple* m_stream = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_running{true};
    std::atomic<bool> m_tone{false};
    std::atomic<Clock::rep> m_toneArrivesNs{0};
    std::atomic<Clock::rep> m_toneEndsNs{0};

    static Clock::time_point at(const std::atomic<Clock::rep>& ns) {
        return Clock::time_point(Clock::duration(ns.load()));
    }
};

/// The recording's length as its container states it (what players show), by ffprobe.
double containerMs(const QByteArray& file) {
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                   QStringLiteral("format=duration"), QStringLiteral("-of"), QStringLiteral("csv=p=0"),
                   QStringLiteral("pipe:0")});
    ffprobe.write(file);
    ffprobe.closeWriteChannel();
    ffprobe.waitForFinished(30000);
    return ffprobe.readAllStandardOutput().trimmed().toDouble() * 1000;
}

/// The recording decoded to 16 kHz mono samples, by ffmpeg (the last frame padded).
std::vector<int16_t> decode(const QByteArray& file) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                  QStringLiteral("pipe:0"), QStringLiteral("-f"), QStringLiteral("s16le"),
                  QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"), QString::number(kRate),
                  QStringLiteral("pipe:1")});
    ffmpeg.write(file);
    ffmpeg.closeWriteChannel();
    ffmpeg.waitForFinished(30000);
    const QByteArray pcm = ffmpeg.readAllStandardOutput();
    std::vector<int16_t> samples(size_t(pcm.size() / 2));
    std::memcpy(samples.data(), pcm.constData(), samples.size() * 2);
    return samples;
}

bool toneAt(const std::vector<int16_t>& samples, size_t at) {
    double sum = 0;
    for (size_t i = at; i < at + kChunk; ++i) {
        sum += double(samples[i]) * samples[i];
    }
    return std::sqrt(sum / kChunk) > 3000;
}

/// Milliseconds of silence before the first 5 ms that carry the tone; -1 when none does.
double leadingSilenceMs(const std::vector<int16_t>& samples) {
    for (size_t at = 0; at + kChunk <= samples.size(); at += kChunk / 5) {
        if (toneAt(samples, at)) {
            return double(at) * 1000 / kRate;
        }
    }
    return -1;
}

/// Milliseconds from the recording's start to the end of the last 5 ms that carry the tone.
double toneEndMs(const std::vector<int16_t>& samples) {
    for (size_t at = samples.size() - kChunk; at > 0; at -= kChunk / 5) {
        if (toneAt(samples, at)) {
            return double(at + kChunk) * 1000 / kRate;
        }
    }
    return -1;
}

struct Run {
    double startedMs = 0;     // press → start() completed
    qint64 stallMs = 0;       // the UI loop's longest stall until then
    double firstSampleMs = 0; // press → first captured sample
    double holdMs = 0;
    double recordedMs = 0;
    double silenceMs = 0;
    double toneLatencyMs = 0; // press → tone at the microphone
};

QCoro::Task<Run> pressOnce(AudioRecorderService& service, TonePlayer& player, int holdMs) {
    Run run;
    Bench::LoopProbe probe;
    probe.start();
    const Clock::time_point press = Clock::now();
    player.setTone(true);
    co_await service.start();
    run.startedMs = msBetween(press, Clock::now());
    probe.stop();
    run.stallMs = probe.maxGapMs();
    // The tone ends a little before the release, so that its end is surely recorded.
    QTimer hold;
    hold.setSingleShot(true);
    hold.setTimerType(Qt::PreciseTimer);
    hold.start(std::max(0, holdMs - kToneEndsBeforeReleaseMs - int(run.startedMs)));
    co_await hold;
    player.setTone(false);
    hold.start(kToneEndsBeforeReleaseMs);
    co_await hold;
    const Clock::time_point release = Clock::now();
    AudioCapture capture = co_await service.stop();
    player.waitForEnd();
    run.holdMs = msBetween(press, release);
    QFile recorded(capture.path());
    const QByteArray file = recorded.open(QIODevice::ReadOnly) ? recorded.readAll() : QByteArray();
    const std::vector<int16_t> samples = decode(file);
    run.recordedMs = containerMs(file);
    run.silenceMs = leadingSilenceMs(samples);
    run.toneLatencyMs = msBetween(press, player.toneArrival());
    // The tone's end is in the recording and its time at the microphone is
    // known: that dates the recording's first sample.
    run.firstSampleMs = msBetween(press, player.toneEnd()) - toneEndMs(samples);
    co_return run;
}

void report(const char* what, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::printf("%-36s median %7.1f ms   max %7.1f ms\n", what, values[values.size() / 2], values.back());
}

QCoro::Task<int> bench(int runs, int holdMs, bool duringPreload) {
    AudioRecorderService service(Platform::makeAudioRecorder(), Platform::makeMicrophonePermission());
    // As the app does with the preload: the recorder readies Qt's audio backend on its own thread.
    if (duringPreload) {
        service.prepare();
    } else {
        co_await service.prepare();
    }
    TonePlayer player;
    std::vector<double> started, stalls, first, shortfall;
    for (int i = 1; i <= runs; ++i) {
        const Run run = co_await pressOnce(service, player, holdMs);
        std::printf(
            "run %2d: start %6.1f ms (UI loop stalled %3lld ms), first sample %6.1f ms, hold %6.1f ms, "
            "recorded %6.1f ms (tone at the microphone after %5.1f ms, %5.1f ms of silence before it)\n",
            i, run.startedMs, static_cast<long long>(run.stallMs), run.firstSampleMs, run.holdMs,
            run.recordedMs, run.toneLatencyMs, run.silenceMs);
        std::fflush(stdout);
        started.push_back(run.startedMs);
        stalls.push_back(double(run.stallMs));
        first.push_back(run.firstSampleMs);
        shortfall.push_back(run.holdMs - run.recordedMs);
        QTimer pause;
        pause.setSingleShot(true);
        pause.start(300);
        co_await pause;
    }
    report("press -> first captured sample", first);
    report("press -> listening (start completed)", started);
    report("UI-loop stall during the start", stalls);
    report("hold - recorded length", shortfall);
    co_await service.dispose();
    co_return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int runs = 20;
    int holdMs = 1000;
    const QStringList arguments = app.arguments();
    const bool overlap = arguments.contains(QLatin1String("--during-preload"));
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == QLatin1String("--runs")) {
            runs = arguments[i + 1].toInt();
        } else if (arguments[i] == QLatin1String("--hold-ms")) {
            holdMs = arguments[i + 1].toInt();
        } else if (arguments[i] == QLatin1String("--during-preload")) {
            --i;
        }
    }
    if (runs <= 0 || holdMs <= 0) {
        std::fprintf(stderr, "usage: %s [--runs N] [--hold-ms MS] [--during-preload]\n", argv[0]);
        return 64;
    }
    // As the app does once its window is up. The first press comes once that is
    // done, or with --during-preload while it runs (the codec library loading,
    // the connections to the sound server).
    QThreadPool::globalInstance()->start(&Platform::preloadAudioRecorder);
    if (!overlap) {
        QThreadPool::globalInstance()->waitForDone();
    }
    return QCoro::waitFor(bench(runs, holdMs, overlap));
}

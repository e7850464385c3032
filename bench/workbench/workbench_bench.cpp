// The workbench screen with a 30-minute recording (28.8 MB): imported from a
// file, and recorded (the recorder hands back a file of that size). Each run
// goes through the screen's state shown in a window: the file is read, the
// audio uploaded to a loopback backend, the session polled once (2 s) and the
// results shown. Per run it reports the wall time, the peak resident memory
// above what the process held before (the audio is only on disk), and
// the longest gap between ticks of a 1 ms timer on the UI loop ("max busy":
// the loop thread's own CPU time between two ticks, which leaves out time the
// machine gave to other processes).
//
// Goals: peak extra memory <= 2.5 x the audio size, no UI-loop stall > 16 ms.
//
// With --oversized it imports instead one 1-GiB WAV (9 hours of noise), which
// is re-encoded until the output passes the upload limit and then refused:
// the time to the refusal, the peak extra memory and the longest stall.
//
// Run it in a real window (DISPLAY set, e.g. inside scripts/test-env) or
// offscreen (QT_QPA_PLATFORM=offscreen).

#include "app/app_entry.h"
#include "app/service_registry.h"
#include "features/workbench/workbench_page_state.h"
#include "loopback_backend.h"
#include "measure.h"
#include "platform/audio_file_reading.h"
#include "platform/audio_recorder.h"
#include "platform/microphone_permission.h"
#include "platform/open_file_dialog.h"
#include "services/api_client.h"
#include "services/audio_recorder_service.h"

#include <QCoro/QCoroSignal>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

/// 30 minutes at 128 kbit/s.
constexpr qsizetype kAudioBytes = 1800 * 16000;
constexpr int kRuns = 3;

/// The oversized import: 16-bit mono PCM at 16 kHz.
constexpr qint64 kOversizedBytes = qint64(1) << 30;

/// Writes a WAV file of @p dataBytes of noise to @p path, piece by piece.
bool writeNoiseWav(const QString& path, qint64 dataBytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    const auto le32 = [](quint32 v) {
        return QByteArray(reinterpret_cast<const char*>(&v), 4);
    };
    const auto le16 = [](quint16 v) {
        return QByteArray(reinterpret_cast<const char*>(&v), 2);
    };
    const QByteArray header = "RIFF" + le32(quint32(36 + dataBytes)) + "WAVEfmt " + le32(16) + le16(1) +
                              le16(1) + le32(16000) + le32(32000) + le16(2) + le16(16) + "data" +
                              le32(quint32(dataBytes));
    QByteArray piece(1 << 20, Qt::Uninitialized);
    QRandomGenerator random(7);
    bool ok = file.write(header) == header.size();
    for (qint64 written = 0; ok && written < dataBytes; written += piece.size()) {
        random.fillRange(reinterpret_cast<quint32*>(piece.data()), piece.size() / 4);
        ok = file.write(piece) == piece.size();
    }
    return ok;
}

/// Picks the prepared file, looked at as the real dialog looks at a chosen one.
class PreparedFileDialog final : public OpenFileDialog {
public:
    PreparedFileDialog(QString path, QString name)
        : m_path(std::move(path))
        , m_name(std::move(name)) {}

    QCoro::Task<std::optional<PickedFile>> pickAudioFile(QObject*) override {
        const Platform::ChosenFile file = co_await Platform::lookAtChosenFile(m_path);
        co_return PickedFile{m_name, file.path, file.size};
    }

private:
    QString m_path;
    QString m_name;
};

/// Hands back the next prepared file as each finished recording (the service
/// hands it on and it is deleted after the upload), so that no file is
/// written on the UI loop.
class PreparedRecorder final : public AudioRecorder {
public:
    explicit PreparedRecorder(QStringList recordings)
        : m_recordings(std::move(recordings)) {}

    QCoro::Task<> start(RecordConfig, QString) override {
        m_recording = true;
        co_return;
    }
    QCoro::Task<bool> isRecording() override { co_return m_recording; }
    QCoro::Task<std::optional<QString>> stop() override {
        m_recording = false;
        co_return std::optional<QString>(m_recordings.takeFirst());
    }
    QCoro::Task<> dispose() override { co_return; }

private:
    QStringList m_recordings;
    bool m_recording = false;
};

class Granted final : public MicrophonePermission {
public:
    QCoro::Task<PermissionStatus> status() override { co_return PermissionStatus::Granted; }
    QCoro::Task<std::optional<PermissionStatus>> request() override { co_return PermissionStatus::Granted; }
    QCoro::Task<bool> openSettings() override { co_return false; }
};

/// Runs one import or recording through @p state until its run ends.
void runOnce(WorkbenchPageState& state, bool record) {
    QEventLoop loop;
    const auto ended = [&] {
        return !state.busy() && !state.recording() && state.status() == u"完成";
    };
    QObject::connect(&state, &WorkbenchPageState::changed, &loop, [&] {
        if (state.recording()) {
            QTimer::singleShot(0, &state, &WorkbenchPageState::stopRecAndProcess);
        } else if (ended() || (!state.busy() && state.status().contains(u"失败"))) {
            loop.quit();
        }
    });
    if (record) {
        state.startRec();
    } else {
        state.importFile();
    }
    loop.exec();
}

/// What one run cost.
struct Measured {
    qint64 elapsedMs = 0;
    double extraMb = 0; ///< peak resident memory above what the process held before
    qint64 maxGapMs = 0;
    double maxBusyMs = 0;
};

Measured measureRun(WorkbenchPageState& state, bool record) {
    Bench::LoopProbe probe;
    const qint64 baseKb = Bench::statusKb("VmRSS:");
    Bench::resetPeak();
    QElapsedTimer clock;
    clock.start();
    probe.start();
    runOnce(state, record);
    probe.stop();
    return {clock.elapsed(), double(Bench::statusKb("VmHWM:") - baseKb) * 1024 / 1e6, probe.maxGapMs(),
            probe.maxBusyMs()};
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const bool oversized = app.arguments().contains(QStringLiteral("--oversized"));

    // A POST uploads and gets a session id; a GET polls a finished session.
    const Bench::LoopbackBackend backend([](const QByteArray& requestLine) {
        return requestLine.startsWith("POST")
                   ? QByteArrayLiteral(R"({"id":"bench"})")
                   : QByteArrayLiteral(R"({"status":"ready","transcript":"全文","summary":"要点"})");
    });

    // The imported file, and one finished recording per recording run.
    QTemporaryDir dir;
    const QString audioName = oversized ? QStringLiteral("meeting.wav") : QStringLiteral("meeting.m4a");
    const QString audioPath = dir.filePath(audioName);
    QStringList recordings;
    if (oversized) {
        if (!writeNoiseWav(audioPath, kOversizedBytes)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(audioPath));
            return 2;
        }
    } else {
        QByteArray audio(kAudioBytes, Qt::Uninitialized);
        QRandomGenerator(42).fillRange(reinterpret_cast<quint32*>(audio.data()), audio.size() / 4);
        for (int run = 0; run <= kRuns; ++run) {
            const QString path =
                run == 0 ? audioPath : dir.filePath(QStringLiteral("recording%1.m4a").arg(run));
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(audio) != audio.size()) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                return 2;
            }
            if (run > 0) {
                recordings << path;
            }
        }
    }

    ServiceRegistry::Overrides overrides;
    overrides.apiClient = [&backend] {
        return std::make_unique<ApiClient>(backend.baseUrl());
    };
    overrides.openFileDialog = [audioPath, audioName] {
        return std::make_unique<PreparedFileDialog>(audioPath, audioName);
    };
    overrides.audioRecorder = [recordings] {
        return std::make_unique<AudioRecorderService>(std::make_unique<PreparedRecorder>(recordings),
                                                      std::make_unique<Granted>());
    };
    ServiceRegistry registry(std::move(overrides));
    QQuickView view;
    AppEntry::prepareEngine(*view.engine(), registry);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(700, 900);
    view.setSource(QUrl(QStringLiteral("qrc:/Pelkora/features/workbench/WorkbenchPage.qml")));
    auto* state =
        view.rootObject() ? view.rootObject()->property("pageState").value<WorkbenchPageState*>() : nullptr;
    if (!state) {
        std::fprintf(stderr, "the workbench page did not load\n");
        return 2;
    }
    view.show();
    QTimer::singleShot(500, &app, &QCoreApplication::quit); // let the window settle
    app.exec();

    if (oversized) {
        const Measured run = measureRun(*state, false);
        std::printf(
            "1-GiB WAV import: %lld ms to the end, peak extra %.1f MB, max gap %lld ms, max busy %.1f ms\n"
            "status: %s\nerror: %s\n",
            static_cast<long long>(run.elapsedMs), run.extraMb, static_cast<long long>(run.maxGapMs),
            run.maxBusyMs, qPrintable(state->status()), qPrintable(state->error()));
        view.setSource({});
        return 0;
    }

    std::printf("audio %.1f MB (on disk before each run); goals: peak extra <= %.1f MB (2.5x), no loop stall "
                "> 16 ms\n",
                kAudioBytes / 1e6, 2.5 * kAudioBytes / 1e6);
    std::printf("%-9s %3s %8s %14s %6s %11s %12s %s\n", "run", "#", "time ms", "peak extra MB", "ratio",
                "max gap ms", "max busy ms", "status");
    bool allMet = true;
    for (const bool record : {false, true}) {
        for (int run = 1; run <= kRuns; ++run) {
            const Measured measured = measureRun(*state, record);
            const double ratio = measured.extraMb * 1e6 / double(kAudioBytes);
            const bool done = state->status() == u"完成";
            allMet = allMet && done && ratio <= 2.5 && measured.maxGapMs <= 16;
            std::printf("%-9s %3d %8lld %14.1f %6.2f %11lld %12.1f %s\n", record ? "recording" : "import",
                        run, static_cast<long long>(measured.elapsedMs), measured.extraMb, ratio,
                        static_cast<long long>(measured.maxGapMs), measured.maxBusyMs,
                        qPrintable(state->status()));
        }
    }

    view.setSource({});
    std::printf("%s\n", allMet ? "all goals met" : "GOALS MISSED");
    return allMet ? 0 : 1;
}

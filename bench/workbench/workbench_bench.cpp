// The workbench screen with a 30-minute recording (28.8 MB): imported from a
// file, and recorded (the recorder hands back a file of that size). Each run
// goes through the screen's state shown in a window: the file is read, the
// audio uploaded to a loopback backend, the session polled once (2 s) and the
// results shown. Per run it reports the wall time, the peak resident memory
// above what the process held before (the audio is only on disk then), and
// the longest gap between ticks of a 1 ms timer on the UI loop ("max busy":
// the loop thread's own CPU time between two ticks, which leaves out time the
// machine gave to other processes).
//
// Goals: peak extra memory <= 2.5 x the audio size, no UI-loop stall > 16 ms.
// Run it in a real window (DISPLAY set, e.g. inside scripts/test-env) or
// offscreen (QT_QPA_PLATFORM=offscreen).

#include "app/app_entry.h"
#include "app/service_registry.h"
#include "features/workbench/workbench_page_state.h"
#include "platform/audio_recorder.h"
#include "platform/microphone_permission.h"
#include "platform/open_file_dialog.h"
#include "services/api_client.h"
#include "services/audio_file_io.h"
#include "services/audio_recorder_service.h"

#include <QCoro/QCoroSignal>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <ctime>

namespace {

/// 30 minutes at 128 kbit/s.
constexpr qsizetype kAudioBytes = 1800 * 16000;
constexpr int kRuns = 3;

/// A backend on its own thread: reads each request to its end and keeps none
/// of it; a POST gets a session id, a GET a finished session.
class LoopbackBackend : public QObject {
public:
    quint16 listen() {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket,
                        [socket, progress = std::make_shared<Progress>()] { take(*socket, *progress); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        return m_server.serverPort();
    }

private:
    struct Progress {
        QByteArray head;
        qint64 bodyLeft = -1; ///< -1 until the header is complete
    };

    static void take(QTcpSocket& socket, Progress& progress) {
        if (progress.bodyLeft < 0) {
            progress.head += socket.read(8192);
            const qsizetype end = progress.head.indexOf("\r\n\r\n");
            if (end < 0) {
                return;
            }
            const QByteArray lower = progress.head.left(end).toLower();
            const qsizetype at = lower.indexOf("content-length:");
            const qint64 length =
                at < 0 ? 0 : lower.mid(at + 15, lower.indexOf('\r', at) - at - 15).trimmed().toLongLong();
            progress.bodyLeft = length - (progress.head.size() - end - 4);
        }
        progress.bodyLeft -= socket.skip(socket.bytesAvailable());
        if (progress.bodyLeft > 0) {
            return;
        }
        const QByteArray body =
            progress.head.startsWith("POST")
                ? QByteArrayLiteral(R"({"id":"bench"})")
                : QByteArrayLiteral(R"({"status":"ready","transcript":"全文","summary":"要点"})");
        socket.write(
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
            QByteArray::number(body.size()) + "\r\n\r\n" + body);
        socket.disconnectFromHost();
    }

    QTcpServer m_server{this};
};

/// Picks the prepared file, read as the real dialog reads a chosen one.
class PreparedFileDialog final : public OpenFileDialog {
public:
    explicit PreparedFileDialog(QString path)
        : m_path(std::move(path)) {}

    QCoro::Task<std::optional<PickedFile>> pickAudioFile(QObject*) override {
        QByteArray content = co_await readAudioBytes(m_path);
        co_return PickedFile{QStringLiteral("meeting.m4a"), std::move(content)};
    }

private:
    QString m_path;
};

/// Hands back the next prepared file as each finished recording (the service
/// reads and deletes it), so that no file is written on the UI loop.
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

/// A field of /proc/self/status in kB (VmRSS, VmHWM).
qint64 statusKb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').first().toLongLong();
        }
    }
    return -1;
}

/// Starts the peak (VmHWM) again from the current resident size.
void resetPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) {
        clear.write("5");
    }
}

qint64 threadCpuMicros() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

/// Runs one import or recording through @p state until its run ends.
void runOnce(WorkbenchPageState& state, bool record) {
    QEventLoop loop;
    const auto ended = [&] {
        return !state.busy() && !state.recording() && state.status() == u"完成";
    };
    QObject::connect(&state, &WorkbenchPageState::changed, &loop, [&] {
        if (state.recording()) {
            QTimer::singleShot(0, &state, &WorkbenchPageState::stopRecAndProcess);
        } else if (ended() || state.status().contains(u"失败")) {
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

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);

    QThread backendThread;
    backendThread.start();
    LoopbackBackend backend;
    backend.moveToThread(&backendThread);
    quint16 port = 0;
    QMetaObject::invokeMethod(
        &backend, [&] { port = backend.listen(); }, Qt::BlockingQueuedConnection);

    // The imported file, and one finished recording per recording run.
    QTemporaryDir dir;
    const QString audioPath = dir.filePath(QStringLiteral("meeting.m4a"));
    QStringList recordings;
    {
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
    overrides.apiClient = [port] {
        return std::make_unique<ApiClient>(QStringLiteral("http://127.0.0.1:%1").arg(port));
    };
    overrides.openFileDialog = [audioPath] {
        return std::make_unique<PreparedFileDialog>(audioPath);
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

    std::printf("audio %.1f MB (on disk before each run); goals: peak extra <= %.1f MB (2.5x), no loop stall "
                "> 16 ms\n",
                kAudioBytes / 1e6, 2.5 * kAudioBytes / 1e6);
    std::printf("%-9s %3s %8s %14s %6s %11s %12s %s\n", "run", "#", "time ms", "peak extra MB", "ratio",
                "max gap ms", "max busy ms", "status");
    bool allMet = true;
    for (const bool record : {false, true}) {
        for (int run = 1; run <= kRuns; ++run) {
            QElapsedTimer probeClock;
            qint64 maxGap = 0;
            qint64 maxBusy = 0;
            qint64 lastCpu = 0;
            QTimer probe;
            probe.setTimerType(Qt::PreciseTimer);
            probe.setInterval(1);
            QObject::connect(&probe, &QTimer::timeout, [&] {
                maxGap = std::max(maxGap, probeClock.restart());
                const qint64 cpu = threadCpuMicros();
                maxBusy = std::max(maxBusy, cpu - lastCpu);
                lastCpu = cpu;
            });

            const qint64 baseKb = statusKb("VmRSS:");
            resetPeak();
            QElapsedTimer clock;
            clock.start();
            probeClock.start();
            lastCpu = threadCpuMicros();
            probe.start();
            runOnce(*state, record);
            probe.stop();
            const qint64 elapsed = clock.elapsed();
            const double extraMb = double(statusKb("VmHWM:") - baseKb) * 1024 / 1e6;
            const double ratio = extraMb * 1e6 / double(kAudioBytes);
            const bool done = state->status() == u"完成";
            allMet = allMet && done && ratio <= 2.5 && maxGap <= 16;
            std::printf("%-9s %3d %8lld %14.1f %6.2f %11lld %12.1f %s\n", record ? "recording" : "import",
                        run, static_cast<long long>(elapsed), extraMb, ratio, static_cast<long long>(maxGap),
                        double(maxBusy) / 1000, qPrintable(state->status()));
        }
    }

    view.setSource({});
    backendThread.quit();
    backendThread.wait();
    std::printf("%s\n", allMet ? "all goals met" : "GOALS MISSED");
    return allMet ? 0 : 1;
}

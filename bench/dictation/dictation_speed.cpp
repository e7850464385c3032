// The client's own share of a dictation. The dictation screen runs with its
// real state, client and store against a loopback backend on its own thread
// that answers at once, and measures:
//   - release → the transcribe request fully received by the backend;
//   - the UI loop's longest stall from the release to the end of the pipeline.
//
//   bench_dictation_speed [--runs N] [--seconds S] [--real]
// Without --real the recorder hands over a file of S seconds at 128 kbit/s;
// with --real it records the default microphone for S seconds per run.

#include "app/app_entry.h"
#include "app/service_registry.h"
#include "box_store/box_store.h"
#include "features/dictation/dictation_page_state.h"
#include "platform/app_identity.h"
#include "platform/audio_recorder.h"
#include "platform/microphone_permission.h"
#include "services/api_client.h"
#include "services/audio_recorder_service.h"
#include "services/local_store.h"

#include <QCommandLineParser>
#include <QEventLoop>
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
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

using Clock = std::chrono::steady_clock;

namespace {

// Both threads read this steady clock, so a time stamped on the backend thread and one taken on
// the UI thread can be subtracted directly.
qint64 nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

/// A backend on loopback, on its own thread so that its work never shows as a
/// stall of the UI loop: reads each request whole, notes when a transcribe
/// request has fully arrived, and answers at once.
class LoopbackBackend : public QObject {
    Q_OBJECT

public:
    // Written on the backend thread and reset and read on the UI thread, hence atomic; zero means
    // no transcribe request has fully arrived since the last reset.
    std::atomic<qint64> transcribeReceivedNs{0};

    // Called through a blocking queued invocation, so the server and every socket it accepts live
    // on the backend thread; with no port given the system picks one, and the returned port is
    // what the client is pointed at.
    Q_INVOKABLE quint16 listen() {
        m_server = new QTcpServer(this);
        connect(m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server->nextPendingConnection()) {
                // A large upload arrives over many readyRead signals; each one appends to that
                // socket's buffer until the request is whole.
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
                // The socket deletes itself after either side closes, which here follows each
                // answer.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        m_server->listen(QHostAddress::LocalHost);
        return m_server->serverPort();
    }

private:
    // A request counts as whole once the header end and Content-Length bytes after it are
    // buffered; for example, a header ending at 120 with Content-Length 5000 needs 120 + 4 + 5000
    // = 5124 bytes before any answer is sent.
    void read(QTcpSocket* socket) {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) {
            return;
        }
        qsizetype length = 0;
        for (const QByteArray& line : buffer.left(headerEnd).split('\n')) {
            if (line.toLower().startsWith("content-length:")) {
                // Fifteen characters skip the lower-cased "content-length:" prefix; with no such
                // header the length stays 0 and the request is complete at the header end.
                length = line.mid(15).trimmed().toLongLong();
            }
        }
        if (buffer.size() < headerEnd + 4 + length) {
            return;
        }
        // The target is the second space-separated word of the first line, as in "POST
        // /v1/dictation/transcribe HTTP/1.1".
        const QByteArray target = buffer.left(buffer.indexOf('\n')).split(' ').value(1);
        QByteArray answer;
        if (target == "/v1/dictation/transcribe") {
            // Stamped only after the whole body is in, so the measured latency includes uploading
            // the audio.
            transcribeReceivedNs = nowNs();
            answer = R"({"raw_text":"嗯 明天下午三点 我们开个会","provider":"loopback"})";
        } else {
            // Every other path gets the polish-shaped answer.
            answer = R"({"original":"嗯 明天下午三点 我们开个会","polished":"明天下午三点我们开个会。",)"
                     R"("changes":["删除语气词"],"provider":"loopback"})";
        }
        // The buffer is dropped before answering because the connection is closed afterwards: one
        // request per connection.
        m_buffers.remove(socket);
        socket->write(
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
            QByteArray::number(answer.size()) + "\r\n\r\n" + answer);
        socket->disconnectFromHost();
    }

    QTcpServer* m_server = nullptr;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

/// A recorder that "records" a ready-made file of the wanted size, written
/// before the press so that only the app's own work is measured.
class PrerecordedRecorder final : public AudioRecorder {
public:
    explicit PrerecordedRecorder(qsizetype bytes)
        : m_bytes(bytes) {}

    // The file is written here, before the press completes, so its creation falls outside the
    // interval measured from the release.
    QCoro::Task<> start(RecordConfig, QString path) override {
        QByteArray content(m_bytes, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(content.data()), content.size() / 4);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
            throw std::runtime_error("cannot write the prerecorded file");
        }
        m_path = path;
        co_return;
    }
    // Recording is simply having a path not yet handed over.
    QCoro::Task<bool> isRecording() override { co_return !m_path.isEmpty(); }
    QCoro::Task<std::optional<QString>> stop() override {
        // Handing over the path also clears it, so a second stop yields an empty string and
        // isRecording turns false.
        co_return std::optional<QString>(std::exchange(m_path, {}));
    }
    QCoro::Task<> dispose() override { co_return; }

private:
    qsizetype m_bytes;
    QString m_path;
};

/// Notes the longest gap between turns of the UI loop while it runs.
class StallWatch : public QObject {
public:
    // A 1 ms precise timer notes the gap between its ticks; a tick held up by other work on the
    // loop shows as a long gap.
    void begin() {
        m_longest = 0;
        m_last = nowNs();
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = nowNs();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_timer.start();
    }
    qint64 end() {
        m_timer.stop();
        // Dropping the connection here keeps begin from stacking another handler on the same timer
        // each run.
        m_timer.disconnect();
        // The time since the last tick is included, so a stall still running at the stop is not
        // lost.
        return std::max(m_longest, nowNs() - m_last);
    }

private:
    QTimer m_timer;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

/// Runs the event loop until @p done holds, looking every millisecond.
template <typename Predicate>
void waitUntil(Predicate done) {
    // A nested loop keeps the UI, the page state's coroutines and the watch's timer running while
    // waiting; the 1 ms poll does not affect the latency, which is taken from the backend's stamp.
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    // Checked once first so no loop is entered when the condition already holds.
    if (!done()) {
        poll.start();
        loop.exec();
    }
}

// Needs at least one value; with an even count it takes the upper middle, e.g. index 10 of 20.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void report(const char* what, const std::vector<double>& values) {
    std::printf("%s: median %.2f ms (min %.2f, max %.2f, n=%zu)\n", what, median(values),
                *std::min_element(values.begin(), values.end()),
                *std::max_element(values.begin(), values.end()), values.size());
}

} // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    QCommandLineParser options;
    options.addOption({"runs", "measured dictations", "N", "20"});
    options.addOption({"seconds", "length of each recording", "S", "60"});
    options.addOption({"real", "record the default microphone instead of a ready-made file"});
    options.process(app);
    // A non-numeric value gives 0.
    const int runs = options.value("runs").toInt();
    const int seconds = options.value("seconds").toInt();
    const bool real = options.isSet("real");
    Platform::loadBundledFonts();

    QThread backendThread;
    // No parent, so it can be moved to the thread; it is deleted on that thread once the thread
    // finishes.
    auto* backend = new LoopbackBackend;
    backend->moveToThread(&backendThread);
    QObject::connect(&backendThread, &QThread::finished, backend, &QObject::deleteLater);
    backendThread.start();
    quint16 port = 0;
    // Blocking, so the port is known before the client factory below captures it.
    QMetaObject::invokeMethod(backend, "listen", Qt::BlockingQueuedConnection, Q_RETURN_ARG(quint16, port));

    QTemporaryDir dir;
    BoxStore boxes(dir.path());
    LocalStore store(boxes);
    QCoro::waitFor(store.init());

    ServiceRegistry::Overrides overrides;
    overrides.apiClient = [port] {
        return std::make_unique<ApiClient>(QStringLiteral("http://127.0.0.1:%1").arg(port));
    };
    overrides.localStore = [&store]() -> LocalStore& {
        return store;
    };
    overrides.audioRecorder = [&] {
        std::unique_ptr<AudioRecorder> recorder =
            real ? Platform::makeAudioRecorder()
                 : std::make_unique<PrerecordedRecorder>(seconds * 128000 / 8);
        return std::make_unique<AudioRecorderService>(std::move(recorder),
                                                      Platform::makeMicrophonePermission());
    };
    std::vector<double> latencies;
    std::vector<double> stalls;
    {
        // The registry and view sit in an inner scope so they are gone before the backend thread
        // stops.
        ServiceRegistry registry(overrides);
        QQuickView view;
        AppEntry::prepareEngine(*view.engine(), registry);
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(430, 880);
        view.setSource(QUrl(QStringLiteral("qrc:/Pelkora/features/dictation/DictationPage.qml")));
        if (view.status() != QQuickView::Ready) {
            std::fprintf(stderr, "the dictation screen did not load\n");
            return 1;
        }
        view.show();
        auto* state = view.rootObject()->property("pageState").value<DictationPageState*>();

        StallWatch watch;
        // Run -1 warms up and is left out of the figures.
        for (int run = -1; run < runs; ++run) { // run -1 warms up
            state->_onMicPointerDown();
            // Listening means the recorder has started; an error here ends the bench.
            waitUntil([&] { return state->listening() || state->hasError(); });
            if (state->hasError()) {
                std::fprintf(stderr, "recording failed: %s\n", qPrintable(state->error()));
                return 1;
            }
            if (real) {
                const qint64 until = nowNs() + qint64(seconds) * 1'000'000'000;
                waitUntil([&] { return nowNs() >= until; });
            }
            // Reset before the release so the value read afterwards comes from this run.
            backend->transcribeReceivedNs = 0;
            watch.begin();
            // Taken just before the release handler runs, so the latency covers everything the app
            // does from then on.
            const qint64 releasedNs = nowNs();
            state->_onMicPointerUp();
            waitUntil([&] { return !state->processing(); });
            const double stallMs = double(watch.end()) / 1e6;
            // The status must begin with 完成; otherwise the run is reported as failed.
            if (!state->status().startsWith(QStringLiteral("完成"))) {
                std::fprintf(stderr, "dictation failed: %s %s\n", qPrintable(state->status()),
                             qPrintable(state->error()));
                return 1;
            }
            if (run >= 0) {
                // Both stamps are nanoseconds on the same clock; dividing by 1e6 gives
                // milliseconds.
                latencies.push_back(double(backend->transcribeReceivedNs - releasedNs) / 1e6);
                stalls.push_back(stallMs);
            }
        }
    }
    // Stopped only after the screen is gone, so no request can still be waiting on the backend.
    backendThread.quit();
    backendThread.wait();

    std::printf("recording: %d s (%s), platform %s\n", seconds,
                real ? "real microphone" : "ready-made 128 kbit/s file",
                qPrintable(QGuiApplication::platformName()));
    report("release -> transcribe request received", latencies);
    report("longest UI-loop stall, release -> done", stalls);
    return 0;
}

#include "dictation_speed.moc"

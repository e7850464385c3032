// Uploading a 30-minute recording: the audio (28.8 MB) goes inline as Base64
// inside a JSON body. Measures, per run, the wall time to build and send the
// body to a loopback server that discards it, the peak resident memory above
// what the process held before (the audio itself included in neither), and the
// longest gap between ticks of a 1 ms timer on the calling event loop. On a
// shared machine, run it at a raised priority (nice -n -10) so that the gaps
// measure this process and not its neighbours; "max busy" shows the loop's own
// CPU time between two ticks either way.
//
// Goals: peak extra memory <= 2.5 x the audio size, no gap over 16 ms.

#include "services/api_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <ctime>

namespace {

/// 30 minutes at 128 kbit/s.
constexpr qsizetype kAudioBytes = 1800 * 16000;
constexpr int kRuns = 3;

/// Reads each request to its end, keeps nothing, answers {}. Lives on its own
/// thread so that its work is not counted against the client's event loop.
class DiscardServer : public QObject {
public:
    quint16 listen() {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                serve(socket);
            }
        });
        return m_server.serverPort();
    }

private:
    void serve(QTcpSocket* socket) {
        auto header = std::make_shared<QByteArray>();
        auto remaining = std::make_shared<qint64>(-1);
        connect(socket, &QTcpSocket::readyRead, socket, [socket, header, remaining] {
            if (*remaining < 0) {
                *header += socket->read(4096);
                const qsizetype end = header->indexOf("\r\n\r\n");
                if (end < 0) {
                    return;
                }
                const qsizetype at = header->toLower().indexOf("content-length:");
                const qint64 length =
                    header->mid(at + 15, header->indexOf('\r', at) - at - 15).trimmed().toLongLong();
                *remaining = length - (header->size() - end - 4);
            }
            *remaining -= socket->skip(socket->bytesAvailable());
            if (*remaining == 0) {
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                              "Connection: close\r\n\r\n{}");
                socket->disconnectFromHost();
            }
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    QTcpServer m_server{this};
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

/// CPU time the calling thread has used, in microseconds.
qint64 threadCpuMicros() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

/// The upload as the dictation and workbench screens run it; never throws.
QCoro::Task<bool> upload(const ApiClient& client, QByteArray audio, bool workbench) {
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

    QThread serverThread;
    serverThread.start();
    DiscardServer server;
    server.moveToThread(&serverThread);
    quint16 port = 0;
    QMetaObject::invokeMethod(
        &server, [&] { port = server.listen(); }, Qt::BlockingQueuedConnection);

    QByteArray audio(kAudioBytes, Qt::Uninitialized);
    QRandomGenerator random(42);
    random.fillRange(reinterpret_cast<quint32*>(audio.data()), audio.size() / 4);

    const ApiClient client(QStringLiteral("http://127.0.0.1:%1").arg(port));
    // Everything the process holds before the first upload, the audio included.
    const qint64 baseKb = statusKb("VmRSS:");
    std::printf("audio %.1f MB; goals: peak extra <= %.1f MB (2.5x), no loop stall > 16 ms\n",
                kAudioBytes / 1e6, 2.5 * kAudioBytes / 1e6);
    std::printf("%-11s %3s %8s %14s %6s %15s %15s\n", "operation", "run", "time ms", "peak extra MB", "ratio",
                "max gap ms", "max busy ms");

    bool allMet = true;
    for (const bool workbench : {false, true}) {
        for (int run = 1; run <= kRuns; ++run) {
            // The probe: the longest wall-clock gap between 1 ms ticks, and the
            // most CPU time the loop's thread spent between two ticks (the gap
            // minus any time the machine gave to other processes).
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

            resetPeak();
            QElapsedTimer clock;
            clock.start();
            probeClock.start();
            lastCpu = threadCpuMicros();
            probe.start();
            const bool ok = QCoro::waitFor(upload(client, audio, workbench));
            probe.stop();
            const qint64 elapsed = clock.elapsed();
            const double extraMb = double(statusKb("VmHWM:") - baseKb) * 1024 / 1e6;
            const double ratio = extraMb * 1e6 / double(kAudioBytes);
            allMet = allMet && ok && ratio <= 2.5 && maxGap <= 16;
            std::printf("%-11s %3d %8lld %14.1f %6.2f %15lld %15.1f%s\n",
                        workbench ? "process" : "transcribe", run, static_cast<long long>(elapsed), extraMb,
                        ratio, static_cast<long long>(maxGap), double(maxBusy) / 1000,
                        ok ? "" : "  (failed)");
        }
    }

    serverThread.quit();
    serverThread.wait();
    std::printf("%s\n", allMet ? "all goals met" : "GOALS MISSED");
    return allMet ? 0 : 1;
}

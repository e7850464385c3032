/*
 * Reads the process's memory figures from /proc and times the calling thread's CPU use with
 * CLOCK_THREAD_CPUTIME_ID. LoopProbe checks each tick of a 1 ms timer against the previous one,
 * keeping the largest wall gap and the largest thread CPU delta. Call start before stop so the
 * clock and CPU baseline are set.
 */
#include "measure.h"

#include <QFile>
#include <ctime>

namespace {

/// CPU time the calling thread has used, in microseconds.
qint64 threadCpuMicros() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

} // namespace

namespace Bench {

qint64 statusKb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            // For "VmRSS:\t 1234 kB" the field plus one separator is skipped, the rest trimmed,
            // and "1234" taken.
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').first().toLongLong();
        }
    }
    // -1 when no line starts with the field.
    return -1;
}

void resetPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) {
        clear.write("5");
    }
}

LoopProbe::LoopProbe() {
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(1);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        // restart returns the milliseconds since the previous tick, then resets the clock.
        m_maxGapMs = std::max(m_maxGapMs, m_clock.restart());
        const qint64 cpu = threadCpuMicros();
        m_maxBusyMicros = std::max(m_maxBusyMicros, cpu - m_lastCpuMicros);
        m_lastCpuMicros = cpu;
    });
}

void LoopProbe::start() {
    m_maxGapMs = 0;
    m_maxBusyMicros = 0;
    m_clock.start();
    m_lastCpuMicros = threadCpuMicros();
    m_timer.start();
}

void LoopProbe::stop() {
    m_maxGapMs = maxGapSoFarMs();
    m_timer.stop();
}

ThreadCpu::ThreadCpu()
    : m_lastCpuMicros(threadCpuMicros()) {
    m_clock.start();
}

double ThreadCpu::percentSinceLast() {
    const qint64 cpu = threadCpuMicros();
    const qint64 wallMicros = m_clock.nsecsElapsed() / 1000;
    m_clock.restart();
    // With 5000 µs of CPU over 10000 µs of wall time this gives 50; zero wall time gives 0 instead
    // of dividing by zero.
    const double percent = wallMicros > 0 ? 100.0 * double(cpu - m_lastCpuMicros) / double(wallMicros) : 0;
    m_lastCpuMicros = cpu;
    return percent;
}

} // namespace Bench

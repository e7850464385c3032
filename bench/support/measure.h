#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QtGlobal>
#include <algorithm>

/// What the benchmarks measure about their own process.
namespace Bench {

/// A field of /proc/self/status in kB (VmRSS, VmHWM).
[[nodiscard]] qint64 statusKb(const char* field);

/// Starts the peak (VmHWM) again from the current resident size.
void resetPeak();

/// Runs the event loop until @p done holds or @p limitMs passed.
template <typename Done>
bool spinUntil(Done done, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

/// Watches the calling thread's event loop with a 1 ms timer: the longest
/// wall-clock gap between two ticks, and the most CPU time the thread spent
/// between two ticks (the gap minus any time the machine gave to other
/// processes).
class LoopProbe {
public:
    LoopProbe();

    void start();
    /// Stops watching; the gap under way counts.
    void stop();

    [[nodiscard]] qint64 maxGapMs() const { return m_maxGapMs; }
    /// The longest gap so far, the one under way included.
    [[nodiscard]] qint64 maxGapSoFarMs() const { return std::max(m_maxGapMs, m_clock.elapsed()); }
    [[nodiscard]] double maxBusyMs() const { return double(m_maxBusyMicros) / 1000; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_maxGapMs = 0;
    qint64 m_maxBusyMicros = 0;
    qint64 m_lastCpuMicros = 0;
};

/// The calling thread's CPU use, in stretches between calls.
class ThreadCpu {
public:
    ThreadCpu();

    /// Percent of one core the thread has used since the previous call (or
    /// since it was made).
    double percentSinceLast();

private:
    QElapsedTimer m_clock;
    qint64 m_lastCpuMicros = 0;
};

} // namespace Bench

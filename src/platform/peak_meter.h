#pragma once

#include <QAudioFormat>
#include <QByteArrayView>
#include <atomic>

/// The loudest sample captured since the level was last taken, as a fraction
/// of full scale (0…1). The capture thread records every buffer it receives;
/// the UI thread takes the level whenever it redraws a meter. Lock-free, so
/// neither side ever waits for the other.
class PeakMeter {
public:
    /// Notes the loudest sample of @p pcm, interleaved samples in @p format.
    void record(const QAudioFormat& format, QByteArrayView pcm);

    /// The loudest sample since the previous call; 0 when nothing was captured.
    [[nodiscard]] float take() { return m_peak.exchange(0.0F, std::memory_order_relaxed); }

    /// The loudest sample of @p pcm alone.
    [[nodiscard]] static float peakOf(const QAudioFormat& format, QByteArrayView pcm);

private:
    std::atomic<float> m_peak{0.0F};
};

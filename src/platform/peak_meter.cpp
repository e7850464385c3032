/*
 * Measures the loudest sample of a PCM buffer in the buffer's sample format, scaled to 0…1.
 * record() folds that peak into an atomic maximum, which take() reads and resets.
 */
#include "platform/peak_meter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

/// The largest magnitude among the samples of type @p Sample, scaled by @p fullScale.
template <typename Sample>
float peakOfSamples(QByteArrayView pcm, float fullScale, float offset = 0) {
    float peak = 0;
    // Trailing bytes that do not fill a whole sample are ignored.
    const qsizetype count = pcm.size() / qsizetype(sizeof(Sample));
    for (qsizetype i = 0; i < count; ++i) {
        Sample sample;
        // memcpy reads each sample without assuming the buffer is aligned for Sample.
        std::memcpy(&sample, pcm.data() + i * qsizetype(sizeof(Sample)), sizeof(Sample));
        peak = std::max(peak, std::abs(float(sample) - offset));
    }
    // The clamp covers the negative extreme: Int16 −32768 gives 32768/32768 = 1.
    return std::min(1.0F, peak / fullScale);
}

} // namespace

float PeakMeter::peakOf(const QAudioFormat& format, QByteArrayView pcm) {
    switch (format.sampleFormat()) {
    case QAudioFormat::UInt8:
        // Unsigned bytes centre on 128: 0 and 255 give 128/128 = 1 and 127/128.
        return peakOfSamples<std::uint8_t>(pcm, 128.0F, 128.0F);
    case QAudioFormat::Int16:
        return peakOfSamples<std::int16_t>(pcm, 32768.0F);
    case QAudioFormat::Int32:
        return peakOfSamples<std::int32_t>(pcm, 2147483648.0F);
    case QAudioFormat::Float:
        return peakOfSamples<float>(pcm, 1.0F);
    default:
        // Any other sample format reads as silence.
        return 0;
    }
}

void PeakMeter::record(const QAudioFormat& format, QByteArrayView pcm) {
    const float peak = peakOf(format, pcm);
    float seen = m_peak.load(std::memory_order_relaxed);
    // Writes only a larger peak; a failed exchange reloads `seen`, and the loop stops once the
    // stored peak is at least this one.
    while (peak > seen && !m_peak.compare_exchange_weak(seen, peak, std::memory_order_relaxed)) {
    }
}

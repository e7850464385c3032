#include "services/input_level_meter.h"

#include <algorithm>
#include <cmath>

namespace {

/// How much of the shown level is left after one interval without a louder
/// sample: a peak falls away over about half a second instead of flickering.
constexpr double kFallPerInterval = 0.85;

/// The quietest level the scale shows, in dBFS.
constexpr double kFloorDb = -60;

} // namespace

InputLevelMeter::InputLevelMeter(QObject* parent, Clock clock)
    : QObject(parent)
    , m_clock(std::move(clock)) {
    m_timer.setInterval(kInterval);
    connect(&m_timer, &QTimer::timeout, this, &InputLevelMeter::sample);
}

double InputLevelMeter::displayLevel(float peak) {
    if (peak <= 0) {
        return 0;
    }
    const double db = 20 * std::log10(double(peak));
    return std::clamp((db - kFloorDb) / -kFloorDb, 0.0, 1.0);
}

void InputLevelMeter::start(Source source) {
    m_source = std::move(source);
    m_source(); // what was captured before this start is not this run's
    m_peak = 0;
    m_heard = {};
    m_lastSound = m_clock();
    m_lastSample = m_lastSound;
    setLevel(0);
    setSilent(false);
    m_timer.start();
}

void InputLevelMeter::setSilence(std::chrono::milliseconds after, float floor) {
    m_silenceAfter = after;
    m_silenceFloor = floor;
}

void InputLevelMeter::stop() {
    m_timer.stop();
    m_source = nullptr;
    setLevel(0);
    setSilent(false);
}

void InputLevelMeter::sample() {
    if (!m_source) {
        return;
    }
    const float peak = m_source();
    m_peak = std::max(m_peak, peak);
    const auto now = m_clock();
    if (peak >= m_silenceFloor) {
        m_lastSound = now;
        m_heard += now - m_lastSample;
    }
    m_lastSample = now;
    setSilent(now - m_lastSound >= m_silenceAfter);
    setLevel(std::max(displayLevel(peak), m_level * kFallPerInterval));
}

void InputLevelMeter::setLevel(double level) {
    // A level that has fallen below a hundredth shows nothing: it ends at 0,
    // and a silent microphone causes no redraws.
    const double shown = level < 0.01 ? 0 : level;
    if (shown != m_level) {
        m_level = shown;
        Q_EMIT levelChanged();
    }
}

void InputLevelMeter::setSilent(bool silent) {
    if (silent != m_silent) {
        m_silent = silent;
        Q_EMIT silentChanged();
    }
}

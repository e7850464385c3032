#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <functional>

/// The live input level a screen shows while it records or listens: the
/// loudest sample of the last moments, read about 30 times a second from the
/// recorder's own samples (no second capture), on a scale that makes speech
/// move (−60…0 dBFS as 0…1), falling back slowly. It also notices a microphone
/// that hears nothing: silent is set once the level has stayed below the floor
/// for 3 seconds, and cleared by the first sound (both can be set otherwise,
/// to hear a pause in speech).
class InputLevelMeter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("a screen's state owns its meter")

    /// 0…1, for a bar or a ring.
    Q_PROPERTY(double level READ level NOTIFY levelChanged)
    /// Nothing above the floor for 3 seconds while running.
    Q_PROPERTY(bool silent READ silent NOTIFY silentChanged)

public:
    /// The loudest sample since it was last asked (0…1 of full scale).
    using Source = std::function<float()>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::milliseconds kInterval{33};
    static constexpr std::chrono::milliseconds kSilenceAfter{3000};
    /// Below this peak a microphone counts as hearing nothing (about −50 dBFS).
    static constexpr float kSilenceFloor = 0.003F;

    explicit InputLevelMeter(QObject* parent = nullptr, Clock clock = &std::chrono::steady_clock::now);

    [[nodiscard]] double level() const { return m_level; }
    [[nodiscard]] bool silent() const { return m_silent; }
    /// The loudest sample since start() (0…1 of full scale).
    [[nodiscard]] float peak() const { return m_peak; }
    /// How long the source was above the floor since start(): the time from
    /// each read before to each read that found sound (so a late read counts
    /// all the sound it stands for).
    [[nodiscard]] std::chrono::milliseconds heard() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(m_heard);
    }

    /// Silence is @p after below @p floor from now on (kSilenceAfter below
    /// kSilenceFloor unless set).
    void setSilence(std::chrono::milliseconds after, float floor);

    /// Starts reading @p source, from a level of 0 and a fresh silence count.
    void start(Source source);
    /// Stops reading: the level drops to 0 and silent is cleared.
    void stop();
    /// Reads the source once; the timer does this while running.
    void sample();

    /// The shown level for a peak: 0 at −60 dBFS and below, 1 at full scale.
    [[nodiscard]] static double displayLevel(float peak);

Q_SIGNALS:
    void levelChanged();
    void silentChanged();

private:
    void setLevel(double level);
    void setSilent(bool silent);

    Source m_source;
    Clock m_clock;
    QTimer m_timer;
    std::chrono::steady_clock::time_point m_lastSound;
    std::chrono::steady_clock::time_point m_lastSample;
    std::chrono::steady_clock::duration m_heard{};
    double m_level = 0;
    bool m_silent = false;
    float m_peak = 0;
    std::chrono::milliseconds m_silenceAfter = kSilenceAfter;
    float m_silenceFloor = kSilenceFloor;
};

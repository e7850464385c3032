#pragma once

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

/// Helpers for tests against the sound server of scripts/test-env: a null sink
/// "vsink" whose monitor is remapped into the virtual microphone "vmic".
namespace VirtualSound {

/// Runs a program; its standard output, or a test failure when it fails.
QString run(const QString& program, const QStringList& arguments);

/// `pactl` with blank-separated @p arguments.
QString pactl(const QString& arguments);

/// The streams that programs record, as stream index → source name (the
/// remapped microphones' own streams on the sinks' monitors are left out).
QMap<QString, QString> recordingStreams();

/// A second microphone for as long as it lives: the source "vmic2" (shown as
/// "第二麦克风") hears what is played into the sink "vsink2", which a silent
/// stream keeps running at low latency. Gone again when destroyed, or earlier
/// by unplug().
class SecondMicrophone {
public:
    static constexpr auto kSink = "vsink2";
    static constexpr auto kSource = "vmic2";
    static constexpr auto kName = "第二麦克风";

    SecondMicrophone();
    ~SecondMicrophone();

    SecondMicrophone(const SecondMicrophone&) = delete;
    SecondMicrophone& operator=(const SecondMicrophone&) = delete;

    /// Removes the device, as a headset that is pulled out.
    void unplug();

private:
    QStringList m_modules;
    QProcess m_silence;
};

} // namespace VirtualSound

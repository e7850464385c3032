#pragma once

#include <QAudioDevice>
#include <QByteArray>
#include <QList>
#include <QMediaDevices>
#include <QObject>
#include <QString>
#include <QTimer>

namespace Platform {

/// One input device as the user picks it: the sound server's stable name for
/// it (on Linux, the PulseAudio or PipeWire source name) and its human name.
struct AudioInput {
    QByteArray id;
    QString name;

    friend bool operator==(const AudioInput&, const AudioInput&) = default;
};

/// The input devices that can be recorded from (sound-server monitors of
/// outputs are not among them), kept current: changed() follows devices that
/// come and go. Lives on the UI thread.
class AudioInputs : public QObject {
    Q_OBJECT

public:
    explicit AudioInputs(QObject* parent = nullptr);

    [[nodiscard]] const QList<AudioInput>& list() const { return m_list; }

Q_SIGNALS:
    void changed();

private:
    void refresh();

    QMediaDevices m_devices;
    /// Qt 6.4 reports a device that goes away in its list but does not always
    /// announce it, so the list is also compared once a second.
    QTimer m_poll;
    QList<AudioInput> m_list;
};

/// The device to record from among @p inputs: the one named @p preferred when
/// it is there, else the sound server's default input, else Qt's default.
/// A preferred device that is gone is logged. Blocks for up to a second while
/// it asks the sound server: call it off the UI thread.
[[nodiscard]] QAudioDevice chooseInput(const QList<QAudioDevice>& inputs, const QAudioDevice& qtDefault,
                                       const QByteArray& preferred);

} // namespace Platform

#include "platform/audio_inputs.h"

#include "platform/audio_recorder.h"
#include "platform/sound_server.h"

namespace Platform {

namespace {

/// How often the device list is compared.
constexpr int kPollMs = 1000;

} // namespace

AudioInputs::AudioInputs(QObject* parent)
    : QObject(parent) {
    connect(&m_devices, &QMediaDevices::audioInputsChanged, this, &AudioInputs::refresh);
    connect(&m_poll, &QTimer::timeout, this, &AudioInputs::refresh);
    m_poll.start(kPollMs);
    refresh();
}

void AudioInputs::refresh() {
    QList<AudioInput> inputs;
    for (const QAudioDevice& device : QMediaDevices::audioInputs()) {
        inputs.append({device.id(), device.description()});
    }
    if (inputs != m_list) {
        m_list = std::move(inputs);
        Q_EMIT changed();
    }
}

QAudioDevice chooseInput(const QList<QAudioDevice>& inputs, const QAudioDevice& qtDefault,
                         const QByteArray& preferred) {
    if (!preferred.isEmpty()) {
        for (const QAudioDevice& device : inputs) {
            if (device.id() == preferred) {
                return device;
            }
        }
        qCWarning(lcAudio) << "the chosen input" << preferred << "is gone; recording from the default input";
    }
    // Qt's default input is simply the first one it lists, which need not be
    // the sound server's default: prefer the device the server names.
    const QByteArray serverDefault = soundServerDefaultInput();
    for (const QAudioDevice& device : inputs) {
        if (!serverDefault.isEmpty() && device.id() == serverDefault) {
            return device;
        }
    }
    return qtDefault.isNull() ? inputs.first() : qtDefault;
}

} // namespace Platform

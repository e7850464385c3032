/*
 * Runs a QAudioSource on a private thread to feed a level meter. open() lists the devices on the
 * caller's thread, then queues the device choice and the opening to m_context. There, each
 * readyRead buffer is recorded into m_meter, which takePeakLevel drains.
 */
#include "platform/input_level_monitor.h"

#include "platform/audio_inputs.h"
#include "platform/audio_recorder.h"

#include <QAudioSource>
#include <QMediaDevices>

namespace Platform {

InputLevelMonitor::InputLevelMonitor() {
    m_thread.setObjectName(QStringLiteral("pelkora-level"));
    m_context.moveToThread(&m_thread);
    m_thread.start();
}

InputLevelMonitor::~InputLevelMonitor() {
    // The source is destroyed on its own thread, and the call blocks until that is done, before
    // the thread is stopped.
    QMetaObject::invokeMethod(
        &m_context, [this] { m_source.reset(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void InputLevelMonitor::open(const QByteArray& preferred) {
    // Listed here, as the recorder does: Qt's audio backend is made on the UI thread.
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    const QAudioDevice qtDefault = QMediaDevices::defaultAudioInput();
    QMetaObject::invokeMethod(&m_context, [this, inputs, qtDefault, preferred] {
        // Each open first closes the previous source; with no inputs listed, the monitor stays
        // closed.
        m_source.reset();
        if (inputs.isEmpty()) {
            return;
        }
        const QAudioDevice device = chooseInput(inputs, qtDefault, preferred);
        // Whatever the device prefers: the meter reads every sample format.
        const QAudioFormat format = device.preferredFormat();
        m_source = std::make_unique<QAudioSource>(device, format);
        QIODevice* input = m_source->start();
        if (!input || m_source->error() != QAudio::NoError) {
            qCWarning(lcAudio) << "cannot listen to" << device.description() << "for the level meter";
            m_source.reset();
            return;
        }
        // The connection's context is input itself, so the connection goes away when the source is
        // reset.
        QObject::connect(input, &QIODevice::readyRead, input,
                         [this, input, format] { m_meter.record(format, input->readAll()); });
    });
}

} // namespace Platform

#pragma once

#include "platform/peak_meter.h"

#include <QByteArray>
#include <QObject>
#include <QThread>
#include <memory>

class QAudioSource;

namespace Platform {

/// Listens to one input without recording anything, for a live level meter
/// (the settings screen's, while it is open). The device is opened and read
/// on a thread of its own; it is closed when another one is opened and when
/// the monitor goes. A device that cannot be opened is logged and shows no level.
class InputLevelMonitor {
public:
    InputLevelMonitor();
    ~InputLevelMonitor();

    InputLevelMonitor(const InputLevelMonitor&) = delete;
    InputLevelMonitor& operator=(const InputLevelMonitor&) = delete;

    /// Listens to @p preferred (empty: the system's default input; a device
    /// that is gone: the default too). Returns at once.
    void open(const QByteArray& preferred);

    /// The loudest sample heard since the previous call (0…1 of full scale).
    [[nodiscard]] float takePeakLevel() { return m_meter.take(); }

private:
    QThread m_thread;
    QObject m_context; // lives on m_thread: the target of the work sent there
    PeakMeter m_meter;
    std::unique_ptr<QAudioSource> m_source; // touched only on m_thread
};

} // namespace Platform

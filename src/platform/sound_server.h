#pragma once

#include <QByteArray>

namespace Platform {

/// The device id of the sound server's default input (on Linux, the name of
/// PulseAudio's or PipeWire's default source). Empty when the server cannot
/// be asked. Blocks for at most a second; call it off the UI thread.
[[nodiscard]] QByteArray soundServerDefaultInput();

} // namespace Platform

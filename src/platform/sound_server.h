#pragma once

#include <QByteArray>

namespace Platform {

/// The device id of the sound server's default input (on Linux, the name of
/// PulseAudio's or PipeWire's default source). Empty when the server cannot
/// be asked. Blocks for at most a second; call it off the UI thread. Asked
/// over one connection that stays open, so once connected this costs a
/// single round trip; any thread may ask.
[[nodiscard]] QByteArray soundServerDefaultInput();

/// Opens that connection ahead of the first question (no device is opened).
/// Blocks for at most a second; call it off the UI thread.
void connectToSoundServer();

} // namespace Platform

#pragma once

#include <ibus.h>

namespace pelkora {

class ImeService;

/// The IBus engine "Pelkora 语音": every key passes through to the client
/// untouched except the push-to-talk key, which goes to the service together
/// with the engine's focus. Registers with @p factory; each engine it makes
/// reports to @p service, which must outlive them.
void addPelkoraEngine(IBusFactory* factory, const char* name, ImeService& service);

} // namespace pelkora

#pragma once

#include "ime_contract.h"

#include <fcitx-utils/dbus/message.h>
#include <optional>
#include <string>

namespace pelkora {

/// Reads the argument of commitText: a dictionary a{sv} whose "text" entry is
/// a string. Entries other than "text" are skipped. Empty when the message
/// has another signature, no "text" entry, a "text" that is not a string, or
/// a text longer than ime::kMaxCommitBytes.
std::optional<std::string> readCommitText(fcitx::dbus::Message& message);

} // namespace pelkora

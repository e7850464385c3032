#pragma once

#include "ime_contract.h"

#include <glib.h>
#include <optional>
#include <string>

namespace pelkora {

/// Reads the arguments of commitText, a tuple holding a dictionary a{sv}
/// whose "text" entry is a string. Entries other than "text" are skipped.
/// Empty when the arguments have another type, the map has no "text", its
/// "text" is not a string, or it is longer than ime::kMaxCommitBytes.
std::optional<std::string> readCommitText(GVariant* parameters);

} // namespace pelkora

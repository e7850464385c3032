#pragma once

#include <cstddef>

namespace pelkora {

/// The longest text a commit request may carry (UTF-8 bytes). Dictation,
/// translation and rewriting results stay far below it.
inline constexpr std::size_t kMaxCommitBytes = 256 * 1024;

} // namespace pelkora

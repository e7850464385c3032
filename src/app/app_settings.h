#pragma once

#include <QString>

/// Compiled-in settings (CMake cache variables). The app reads no configuration
/// file, environment variable or command line of its own.
namespace AppSettings {

/// The backend service's base URL, without a trailing slash.
inline QString apiBaseUrl() { return QStringLiteral(PELKORA_API_BASE_URL); }

/// The maker's web address shown in footers and the help message.
inline QString makerUrl() { return QStringLiteral(PELKORA_MAKER_URL); }

} // namespace AppSettings

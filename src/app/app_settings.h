#pragma once

#include <QString>

/// Compiled-in settings (CMake cache variables). The backend address here is
/// only the default: the user's settings and the environment can replace it
/// (see ServiceRegistry::apiAddress).
namespace AppSettings {

/// The default backend base URL, without a trailing slash.
inline QString apiBaseUrl() { return QStringLiteral(PELKORA_API_BASE_URL); }

/// The maker's web address shown in footers and the help message.
inline QString makerUrl() { return QStringLiteral(PELKORA_MAKER_URL); }

} // namespace AppSettings

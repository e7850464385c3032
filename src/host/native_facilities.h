#pragma once

/// Installs the host's native facilities (application identity for the
/// directories service, fonts). Each installation is guarded on its own: a
/// failure prints one line and the others still run.
void registerNativeFacilities();

#pragma once

#include "providers.h"

#include <string>

/// The "/admin" page: which providers are active and how to configure them.
/// Shows endpoint addresses and model names, never a key.
std::string adminPage(const Providers& providers);

#pragma once

#include <string>
#include <string_view>

/// A request's path as it goes into the log: one line, whatever the client
/// sent. Control characters (a decoded "%0A" included) and backslashes are
/// written as \xNN, so that no request can forge or split log lines.
std::string printablePath(std::string_view path);

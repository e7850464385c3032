#pragma once

#include <QString>
#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

/// An export's formats as a table of (format, file name ending): the ending is
/// also the format's name on the command line and in the screens.
namespace ExportFormats {

template <typename Format>
using Ending = std::pair<Format, const char*>;

/// The format whose ending is @p name; none for another name.
template <typename Format, std::size_t N>
std::optional<Format> named(const Ending<Format> (&endings)[N], const QString& name) {
    const auto entry = std::find_if(std::begin(endings), std::end(endings), [&name](const auto& entry) {
        return name == QLatin1String(entry.second);
    });
    return entry == std::end(endings) ? std::nullopt : std::optional(entry->first);
}

/// The file name ending of @p format, which the table holds.
template <typename Format, std::size_t N>
QString ending(const Ending<Format> (&endings)[N], Format format) {
    return QLatin1String(std::find_if(std::begin(endings), std::end(endings), [format](const auto& entry) {
                             return entry.first == format;
                         })->second);
}

} // namespace ExportFormats

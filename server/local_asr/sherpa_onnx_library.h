#pragma once

#include "sherpa_onnx_api.h"

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace local_asr {

/// The offline recognition library could not be used; the message says why and
/// what to do.
class LibraryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The offline recognition library, loaded at run time from a directory (a
/// server built without it, or a machine that lacks it, still serves with
/// simulated recognition). Loading checks the library's own version against
/// the one our declarations were written for before resolving anything else:
/// a structure laid out for another version would be misread.
class SherpaOnnxLibrary {
public:
    static constexpr const char* kFileName = "libsherpa-onnx-c-api.so";

    /// Throws LibraryError: no library there, another version, a missing function.
    static std::shared_ptr<const SherpaOnnxLibrary> load(const std::filesystem::path& dir);

    SherpaOnnxLibrary(const SherpaOnnxLibrary&) = delete;
    SherpaOnnxLibrary& operator=(const SherpaOnnxLibrary&) = delete;

    [[nodiscard]] const SherpaOnnxApi& api() const { return m_api; }
    [[nodiscard]] const std::filesystem::path& dir() const { return m_dir; }

private:
    SherpaOnnxLibrary() = default;

    std::filesystem::path m_dir;
    SherpaOnnxApi m_api{};
};

} // namespace local_asr

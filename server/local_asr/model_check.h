#pragma once

#include "model_manifest.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace local_asr {

/// Where a model is tried out: the program that does it (pelkora-server
/// itself) and the prefix of the library it loads (its --sherpa-onnx-dir).
struct ModelCheckTools {
    std::filesystem::path program;
    std::filesystem::path libraryPrefix;
};

/// Loads the model in `dir`, described by `manifest` (which need not be
/// written yet), in a child process and recognises a second of silence with
/// it: the library ends the whole process on some damaged model files, and
/// only the child may end so. Nullopt when the model works; otherwise why not.
/// Blocks for as long as loading takes (up to `patience`).
std::optional<std::string> checkModelLoads(const ModelCheckTools& tools, const std::filesystem::path& dir,
                                           const ModelManifest& manifest,
                                           std::chrono::seconds patience = std::chrono::seconds(300));

/// The child's side, for `pelkora-server --check-model DIR --check-manifest JSON`:
/// exit status 0 when the model loads and recognises; otherwise 1 with the
/// reason on standard error.
int runModelCheck(const std::filesystem::path& libraryDir, const std::filesystem::path& dir,
                  const std::string& manifestJson);

} // namespace local_asr

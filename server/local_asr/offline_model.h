#pragma once

#include "model_manifest.h"
#include "sherpa_onnx_library.h"

#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace local_asr {

/// The sample rate every model and the voice detector take.
inline constexpr int kSampleRate = 16000;

/// One recognition model loaded into memory and kept there: made once, then
/// used by any number of requests at a time (each decodes its own stream).
class OfflineModel {
public:
    /// Loads the model of `manifest` from `dir` with `threads` threads per
    /// decoding. Throws ManifestError when the folder lacks a file the family
    /// needs, LibraryError when the library refuses the model. A model file
    /// that is damaged in a way the library does not report may end the
    /// process: load untrusted folders through checkModelLoads first.
    static std::shared_ptr<const OfflineModel> load(std::shared_ptr<const SherpaOnnxLibrary> library,
                                                    const std::filesystem::path& dir,
                                                    const ModelManifest& manifest, int threads);
    ~OfflineModel();
    OfflineModel(const OfflineModel&) = delete;
    OfflineModel& operator=(const OfflineModel&) = delete;

    [[nodiscard]] const ModelManifest& manifest() const { return m_manifest; }

    /// The text said in `samples` (mono, kSampleRate, -1..1), as the model
    /// gives it: may be empty, may be in Traditional characters.
    [[nodiscard]] std::string recognize(std::span<const float> samples) const;

private:
    OfflineModel() = default;

    std::shared_ptr<const SherpaOnnxLibrary> m_library;
    ModelManifest m_manifest;
    const SherpaOnnxOfflineRecognizer* m_recognizer = nullptr;
};

} // namespace local_asr

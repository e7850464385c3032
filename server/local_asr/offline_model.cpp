/*
 * Turns an installed model's manifest into a loaded offline recogniser and runs recognitions on
 * it. load finds the family's files among the manifest's paths (pathsOf, listedFile) and fills a
 * zeroed recogniser configuration whose string pointers point into those paths. It then asks the
 * library for a recogniser; the result is shared as const and keeps the library alive. recognize
 * makes a fresh stream for each call, feeds the samples, decodes and copies the text out, so
 * concurrent calls share only the recogniser.
 */
#include "offline_model.h"

#include <algorithm>
#include <climits>

namespace fs = std::filesystem;

namespace local_asr {

namespace {

// The first of `names` that the manifest lists.
std::string listedFile(const ModelManifest& manifest, std::initializer_list<std::string_view> suffixes) {
    // The suffixes are the outer loop, so their order sets the preference whatever the manifest's
    // file order. With both tiny-encoder.onnx and tiny-encoder.int8.onnx listed,
    // {"-encoder.int8.onnx", "-encoder.onnx"} gives the int8 one.
    for (const auto suffix : suffixes)
        for (const auto& file : manifest.files)
            if (file.path.size() >= suffix.size() && file.path.ends_with(suffix))
                return file.path;
    // When nothing matched, the message names every suffix, e.g. "lacks model.int8.onnx or
    // model.onnx".
    std::string wanted;
    for (const auto suffix : suffixes)
        wanted += (wanted.empty() ? "" : " or ") + std::string(suffix);
    throw ManifestError("the model " + manifest.name + " lacks " + wanted);
}

// The paths the library's configuration points into; they live as long as the
// configuration is in use.
struct ModelPaths {
    // Left empty where the family has no such file: model for whisper, encoder and decoder for the
    // others.
    std::string model;
    std::string encoder;
    std::string decoder;
    std::string tokens;
};

ModelPaths pathsOf(const fs::path& dir, const ModelManifest& manifest) {
    const auto at = [&dir](const std::string& file) {
        return (dir / file).string();
    };
    // Any family other than whisper takes the single-model branch, so an unknown family without a
    // model file fails here with ManifestError before load's own family check.
    if (manifest.family == "whisper")
        return {{},
                at(listedFile(manifest, {"-encoder.int8.onnx", "-encoder.onnx"})),
                at(listedFile(manifest, {"-decoder.int8.onnx", "-decoder.onnx"})),
                at(listedFile(manifest, {"-tokens.txt"}))};
    return {at(listedFile(manifest, {"model.int8.onnx", "model.onnx"})),
            {},
            {},
            at(listedFile(manifest, {"tokens.txt"}))};
}

} // namespace

std::shared_ptr<const OfflineModel> OfflineModel::load(std::shared_ptr<const SherpaOnnxLibrary> library,
                                                       const fs::path& dir, const ModelManifest& manifest,
                                                       int threads) {
    const ModelPaths paths = pathsOf(dir, manifest);
    // Value-initialised: every member not set below is zero, which the layout-only members of the
    // declarations rely on.
    SherpaOnnxOfflineRecognizerConfig config{};
    config.feat_config.sample_rate = kSampleRate;
    config.feat_config.feature_dim = 80;
    config.decoding_method = "greedy_search";
    auto& model = config.model_config;
    model.tokens = paths.tokens.c_str();
    // A thread count of 0 or less becomes 1.
    model.num_threads = std::max(1, threads);
    model.provider = "cpu";
    if (manifest.family == "sensevoice") {
        model.sense_voice.model = paths.model.c_str();
        model.sense_voice.language = "auto";
        model.sense_voice.use_itn = 1; // numbers and punctuation as written
    } else if (manifest.family == "paraformer") {
        model.paraformer.model = paths.model.c_str();
    } else if (manifest.family == "whisper") {
        model.whisper.encoder = paths.encoder.c_str();
        model.whisper.decoder = paths.decoder.c_str();
        model.whisper.language = "";
        model.whisper.task = "transcribe";
        model.whisper.tail_paddings = -1;
    } else {
        throw ManifestError("the model family " + manifest.family + " is not one this server loads");
    }

    // Uses new rather than make_shared, which cannot reach the private constructor.
    std::shared_ptr<OfflineModel> loaded(new OfflineModel);
    loaded->m_recognizer = library->api().CreateOfflineRecognizer(&config);
    // On failure, loaded is destroyed with a null recogniser, so its destructor calls nothing and
    // the still-empty m_library is never used.
    if (!loaded->m_recognizer)
        throw LibraryError("the offline recognition library could not load the model " + manifest.name +
                           " from " + dir.string() + " (a file is missing or not a model of its family)");
    // Held so that the library's functions stay callable for recognize and the destructor.
    loaded->m_library = std::move(library);
    loaded->m_manifest = manifest;
    return loaded;
}

OfflineModel::~OfflineModel() {
    if (m_recognizer)
        m_library->api().DestroyOfflineRecognizer(m_recognizer);
}

// Each call decodes its own stream; the stream and its result are freed by their deleters whether
// the function returns or throws.
std::string OfflineModel::recognize(std::span<const float> samples) const {
    const SherpaOnnxApi& api = m_library->api();
    const auto deleteStream = [&api](const SherpaOnnxOfflineStream* s) {
        api.DestroyOfflineStream(s);
    };
    const std::unique_ptr<const SherpaOnnxOfflineStream, decltype(deleteStream)> stream(
        api.CreateOfflineStream(m_recognizer), deleteStream);
    if (!stream)
        throw LibraryError("the offline recognition library could not start a recognition");
    // Longer audio than an int32 count can say is cut by the caller long before.
    const auto count = static_cast<int32_t>(std::min<std::size_t>(samples.size(), INT32_MAX));
    api.AcceptWaveformOffline(stream.get(), kSampleRate, samples.data(), count);
    api.DecodeOfflineStream(m_recognizer, stream.get());
    const auto deleteResult = [&api](const SherpaOnnxOfflineRecognizerResult* r) {
        api.DestroyOfflineRecognizerResult(r);
    };
    const std::unique_ptr<const SherpaOnnxOfflineRecognizerResult, decltype(deleteResult)> result(
        api.GetOfflineStreamResult(stream.get()), deleteResult);
    // A null result or null text gives an empty string, the same as silence.
    return result && result->text ? std::string(result->text) : std::string();
}

} // namespace local_asr

/*
 * Opens the library file with dlopen and checks its reported version against kSherpaOnnxVersion.
 * Only then does it resolve, by name, every function of SherpaOnnxApi into the table that
 * OfflineModel and VoiceActivityDetector call through.
 */
#include "sherpa_onnx_library.h"

#include <dlfcn.h>

namespace local_asr {

namespace {

// Function is deduced from the slot's type, so each symbol is cast to the pointer type its member
// declares; a missing name throws before the slot is written.
template <typename Function>
void resolve(void* handle, const char* name, Function*& slot) {
    void* symbol = ::dlsym(handle, name);
    if (!symbol)
        throw LibraryError(std::string("the offline recognition library lacks ") + name);
    slot = reinterpret_cast<Function*>(symbol);
}

} // namespace

std::shared_ptr<const SherpaOnnxLibrary> SherpaOnnxLibrary::load(const std::filesystem::path& dir) {
    const std::filesystem::path file = dir / kFileName;
    const std::string reinstall =
        std::string("; install version ") + kSherpaOnnxVersion + " with scripts/install-deps";
    // Checked first so that an absent file gets the reinstall hint rather than only the loader's
    // message.
    if (!std::filesystem::exists(file))
        throw LibraryError("no offline recognition library at " + file.string() + reinstall);
    // Never closed: the library's runtime keeps threads of its own for the
    // process's life, and the recognisers made from it may outlive any owner.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = ::dlerror();
        throw LibraryError("cannot load " + file.string() + ": " + (reason ? reason : "unknown error") +
                           reinstall);
    }
    // Uses new because the constructor is private.
    std::shared_ptr<SherpaOnnxLibrary> library(new SherpaOnnxLibrary);
    library->m_dir = dir;
    SherpaOnnxApi& api = library->m_api;
    resolve(handle, "SherpaOnnxGetVersionStr", api.GetVersionStr);
    const char* found = api.GetVersionStr();
    // A null version string appears as "(none)" in the message.
    if (!found || std::string(found) != kSherpaOnnxVersion)
        throw LibraryError(file.string() + " is version " + (found ? found : "(none)") +
                           ", this server was built for " + kSherpaOnnxVersion + reinstall);

    // Any missing name throws LibraryError, so the library is returned only with every pointer
    // set.
    resolve(handle, "SherpaOnnxCreateOfflineRecognizer", api.CreateOfflineRecognizer);
    resolve(handle, "SherpaOnnxDestroyOfflineRecognizer", api.DestroyOfflineRecognizer);
    resolve(handle, "SherpaOnnxCreateOfflineStream", api.CreateOfflineStream);
    resolve(handle, "SherpaOnnxDestroyOfflineStream", api.DestroyOfflineStream);
    resolve(handle, "SherpaOnnxAcceptWaveformOffline", api.AcceptWaveformOffline);
    resolve(handle, "SherpaOnnxDecodeOfflineStream", api.DecodeOfflineStream);
    resolve(handle, "SherpaOnnxGetOfflineStreamResult", api.GetOfflineStreamResult);
    resolve(handle, "SherpaOnnxDestroyOfflineRecognizerResult", api.DestroyOfflineRecognizerResult);
    resolve(handle, "SherpaOnnxCreateVoiceActivityDetector", api.CreateVoiceActivityDetector);
    resolve(handle, "SherpaOnnxDestroyVoiceActivityDetector", api.DestroyVoiceActivityDetector);
    resolve(handle, "SherpaOnnxVoiceActivityDetectorAcceptWaveform", api.VoiceActivityDetectorAcceptWaveform);
    resolve(handle, "SherpaOnnxVoiceActivityDetectorEmpty", api.VoiceActivityDetectorEmpty);
    resolve(handle, "SherpaOnnxVoiceActivityDetectorDetected", api.VoiceActivityDetectorDetected);
    resolve(handle, "SherpaOnnxVoiceActivityDetectorFront", api.VoiceActivityDetectorFront);
    resolve(handle, "SherpaOnnxDestroySpeechSegment", api.DestroySpeechSegment);
    resolve(handle, "SherpaOnnxVoiceActivityDetectorPop", api.VoiceActivityDetectorPop);
    resolve(handle, "SherpaOnnxVoiceActivityDetectorFlush", api.VoiceActivityDetectorFlush);
    resolve(handle, "SherpaOnnxVoiceActivityDetectorReset", api.VoiceActivityDetectorReset);
    return library;
}

} // namespace local_asr

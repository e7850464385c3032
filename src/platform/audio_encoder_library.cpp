/*
 * Loads the codec library with dlopen on first use and keeps its two entry points, the encoder
 * factory and the transcoder. A mutex makes concurrent first calls load it only once. The
 * library's path is taken from the directory of the module that contains this code. Both public
 * operations call load first, which throws with dlerror's text when the file or a symbol cannot be
 * found.
 */
#include "platform/audio_encoder_library.h"

#include <QFileInfo>
#include <dlfcn.h>
#include <stdexcept>

namespace {

/// The directory this library was loaded from, the codec library's home in
/// the build tree and once installed alike.
QString ownDirectory() {
    Dl_info info{};
    // dladdr on a function of this module names the file it was loaded from; on failure the
    // directory is empty.
    if (dladdr(reinterpret_cast<const void*>(&ownDirectory), &info) == 0 || !info.dli_fname) {
        return {};
    }
    return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
}

std::runtime_error loadFailure() {
    // dlerror returns the latest dl failure and clears it, so it is read once per failure.
    const char* reason = dlerror();
    return std::runtime_error(std::string("无法加载录音编码组件（") + (reason ? reason : "unknown error") +
                              "）");
}

} // namespace

AudioEncoderLibrary::AudioEncoderLibrary(const QString& fileName)
    : m_fileName(QFile::encodeName(fileName)) {}

AudioEncoderLibrary& AudioEncoderLibrary::bundled() {
    // A function-local static, built once, thread-safely, on the first call.
    static AudioEncoderLibrary library(ownDirectory() + QStringLiteral("/" PELKORA_AAC_LIBRARY));
    return library;
}

void AudioEncoderLibrary::load() {
    const std::lock_guard lock(m_mutex);
    // m_makeAac is set last, and only after both symbols have resolved, so it marks a finished
    // load.
    if (m_makeAac) {
        return;
    }
    // Never closed: encoders made from it may outlive any owner of this object.
    void* library = dlopen(m_fileName.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        throw loadFailure();
    }
    const auto factory = reinterpret_cast<Factory>(dlsym(library, PELKORA_AAC_ENCODER_FACTORY));
    const auto transcoder = reinterpret_cast<Transcoder>(dlsym(library, PELKORA_AAC_TRANSCODER));
    // A library that lacks either symbol is closed again and nothing is stored, so a later call
    // tries the load anew.
    if (!factory || !transcoder) {
        const std::runtime_error failure = loadFailure();
        dlclose(library);
        throw failure;
    }
    m_transcode = transcoder;
    m_makeAac = factory;
}

std::unique_ptr<AudioFileEncoder> AudioEncoderLibrary::makeAacEncoder(const QString& path,
                                                                      const QAudioFormat& input,
                                                                      const RecordConfig& config) {
    load();
    // The caller owns the returned encoder; an exception from its constructor passes through this
    // call.
    return std::unique_ptr<AudioFileEncoder>(m_makeAac(path, input, config));
}

TranscodeEnd AudioEncoderLibrary::transcodeToAac(const QString& input, const QString& output,
                                                 const RecordConfig& config, qint64 maxOutputBytes,
                                                 const TranscodeProgress& progress) {
    load();
    return m_transcode(input, output, config, maxOutputBytes, progress);
}

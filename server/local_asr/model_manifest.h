#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

/// The on-disk record of installed recognition models, shared by the engine
/// (which loads them) and the model manager (which installs them).
///
/// One model is one folder `<root>/<name>/` with the engine's files and a
/// `manifest.json` written last, so that a folder with a readable manifest whose
/// files all have the recorded sizes is complete. `<root>/active` names the
/// model the user chose.
namespace local_asr {

/// A manifest or model folder that cannot be used; the message says why.
class ManifestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ManifestFile {
    std::string path; // relative to the model folder
    std::uint64_t size = 0;
    std::string sha256; // lower-case hex
};

struct ModelManifest {
    static constexpr int kVersion = 1;
    std::string name;   // also the folder's name
    std::string family; // one of kModelFamilies
    std::vector<ManifestFile> files;
    std::string installedAt; // ISO-8601
};

/// The recogniser families the engine loads, in the order a model is chosen
/// when the user has not chosen one.
inline const std::vector<std::string> kModelFamilies = {"sensevoice", "paraformer", "whisper"};

/// `$XDG_DATA_HOME/pelkora/models`, or `~/.local/share/pelkora/models`.
std::filesystem::path defaultModelRoot();

/// A name usable as one folder below the root: ASCII letters, digits, '.', '-'
/// and '_', not starting with '.', at most 100 characters.
bool isValidModelName(const std::string& name);

/// Parses and checks a manifest's text: version 1, a valid name, a known
/// family, relative file paths that stay inside the folder, sizes, 64-hex
/// digests. Throws ManifestError.
ModelManifest parseManifest(const std::string& json);
std::string manifestJson(const ModelManifest& manifest);

/// Writes `<dir>/manifest.json` through a temporary file and a rename, so that
/// a reader sees the old manifest, none, or the whole new one. Throws
/// ManifestError.
void writeManifest(const std::filesystem::path& dir, const ModelManifest& manifest);

/// The manifest of an installed model: readable, its name the folder's, and
/// every file present with its recorded size. Throws ManifestError saying what
/// is missing or wrong.
ModelManifest readInstalledModel(const std::filesystem::path& dir);

/// Every installed model below `root` (folders that fail readInstalledModel
/// are left out), in family order, then by name.
std::vector<ModelManifest> listInstalledModels(const std::filesystem::path& root);

/// The name in `<root>/active`, if it holds a valid one.
std::optional<std::string> readActiveModelName(const std::filesystem::path& root);
/// Replaces `<root>/active` atomically. Throws ManifestError.
void writeActiveModelName(const std::filesystem::path& root, const std::string& name);

/// The model to load: the one named in `active` if it is installed, else the
/// first installed one in `preferredOrder` (the catalogue's names), else the
/// first of listInstalledModels. None installed: nullopt.
std::optional<ModelManifest> chooseActiveModel(const std::filesystem::path& root,
                                               const std::vector<std::string>& preferredOrder = {});

} // namespace local_asr

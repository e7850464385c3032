/*
 * Reads, checks and writes the manifests that describe installed models, and the file naming the
 * active model, under a model root with one folder per model. parseManifest validates the JSON
 * field by field. readInstalledModel also checks the folder name and each listed file's presence
 * and size. listInstalledModels gathers every folder that passes, in family-then-name order, and
 * chooseActiveModel picks one from that list. Writes go through a temporary file and a rename, so
 * readers see either the old or the new content.
 */
#include "model_manifest.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace local_asr {

namespace {

// A manifest lists a handful of files; anything far larger is not one.
constexpr std::uintmax_t kMaxManifestBytes = 64 * 1024;
constexpr std::size_t kMaxFiles = 64;
constexpr const char* kManifestFile = "manifest.json";
constexpr const char* kActiveFile = "active";

// The size is checked before reading, so an oversized file is refused without being loaded; a
// missing file also throws ManifestError.
std::string readSmallFile(const fs::path& path, std::uintmax_t limit) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error)
        throw ManifestError("cannot read " + path.string() + ": " + error.message());
    if (size > limit)
        throw ManifestError(path.string() + " is too large to be what it should be");
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in)
        throw ManifestError("cannot read " + path.string());
    return text.str();
}

// Writes beside the target and renames over it, after the data reached the disk.
void writeAtomically(const fs::path& path, const std::string& content) {
    // The temporary name carries the process id, so two processes writing the same target do not
    // share a temporary file.
    const fs::path temporary = path.string() + ".tmp-" + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw ManifestError("cannot write " + temporary.string() + ": " + std::strerror(errno));
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const std::string reason = std::strerror(errno);
            ::close(fd);
            ::unlink(temporary.c_str());
            throw ManifestError("cannot write " + temporary.string() + ": " + reason);
        }
        written += static_cast<std::size_t>(n);
    }
    // fsync comes before rename, so the name never points at data that has not reached the disk.
    // On any failure the temporary file is removed and the target stays as it was.
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        ::unlink(temporary.c_str());
        throw ManifestError("cannot replace " + path.string() + ": " + reason);
    }
}

bool isLowerHex(const std::string& text) {
    // An empty string passes; parseManifest checks the length of 64 separately.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A relative path of plain names: nothing that climbs out of the folder.
bool staysInside(const std::string& path) {
    if (path.empty() || path.size() > 200 || path.front() == '/' || path.find('\0') != std::string::npos)
        return false;
    // Each path element is checked, so "a/../b" and "./a" are refused; a trailing slash yields an
    // empty element, which is refused too.
    for (const auto& part : fs::path(path))
        if (part == ".." || part == "." || part.empty())
            return false;
    return true;
}

std::size_t familyRank(const std::string& family) {
    // A family missing from kModelFamilies ranks kModelFamilies.size(), which parseManifest treats
    // as unknown. Otherwise its index orders listInstalledModels.
    return static_cast<std::size_t>(std::find(kModelFamilies.begin(), kModelFamilies.end(), family) -
                                    kModelFamilies.begin());
}

} // namespace

fs::path defaultModelRoot() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // XDG_DATA_HOME counts only when set to an absolute path; otherwise the folder goes under
    // HOME, or under / when HOME is unset.
    if (data && *data == '/')
        return fs::path(data) / "pelkora" / "models";
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "/") / ".local" / "share" / "pelkora" / "models";
}

bool isValidModelName(const std::string& name) {
    // A leading dot is refused, which rules out "." and ".." and hidden folders. The other
    // characters must be ASCII letters, digits, dot, hyphen or underscore.
    if (name.empty() || name.size() > 100 || name.front() == '.')
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '-' || c == '_';
    });
}

ModelManifest parseManifest(const std::string& json) {
    // Parsing with exceptions off yields a discarded value on malformed input, which is turned
    // here into a ManifestError.
    const auto root = nlohmann::json::parse(json, nullptr, false);
    if (root.is_discarded() || !root.is_object())
        throw ManifestError("the manifest is not a JSON object");
    // Returns the member by value after its type check, or throws a ManifestError naming the key.
    const auto member = [&root](const char* key, auto check, const char* what) {
        const auto it = root.find(key);
        if (it == root.end() || !check(*it))
            throw ManifestError(std::string("the manifest's \"") + key + "\" is missing or not " + what);
        return *it;
    };
    if (member(
            "version", [](const auto& v) { return v.is_number_integer(); }, "a number") !=
        ModelManifest::kVersion)
        throw ManifestError("the manifest's version is not " + std::to_string(ModelManifest::kVersion));
    ModelManifest manifest;
    manifest.name = member(
        "name", [](const auto& v) { return v.is_string(); }, "a string");
    if (!isValidModelName(manifest.name))
        throw ManifestError("the manifest's name \"" + manifest.name + "\" is not a valid model name");
    manifest.family = member(
        "family", [](const auto& v) { return v.is_string(); }, "a string");
    if (familyRank(manifest.family) == kModelFamilies.size())
        throw ManifestError("the manifest's family \"" + manifest.family + "\" is not one this server loads");
    // installed_at is optional; when it is absent or not a string it stays empty.
    if (const auto it = root.find("installed_at"); it != root.end() && it->is_string())
        manifest.installedAt = *it;
    const auto files = member(
        "files", [](const auto& v) { return v.is_array(); }, "a list");
    if (files.empty() || files.size() > kMaxFiles)
        throw ManifestError("the manifest lists no files, or too many");
    for (const auto& entry : files) {
        const auto path = entry.find("path");
        const auto size = entry.find("size");
        const auto digest = entry.find("sha256");
        // size must be a non-negative integer; a negative number fails is_number_unsigned.
        if (!entry.is_object() || path == entry.end() || !path->is_string() || size == entry.end() ||
            !size->is_number_unsigned() || digest == entry.end() || !digest->is_string())
            throw ManifestError("a file of the manifest lacks its path, size or sha256");
        ManifestFile file{*path, *size, *digest};
        // manifest.json itself may not be listed among the files.
        if (!staysInside(file.path) || file.path == kManifestFile)
            throw ManifestError("the manifest's file path \"" + file.path +
                                "\" is not a plain relative path");
        if (file.sha256.size() != 64 || !isLowerHex(file.sha256))
            throw ManifestError("the manifest's sha256 of " + file.path + " is not 64 hex digits");
        manifest.files.push_back(std::move(file));
    }
    return manifest;
}

std::string manifestJson(const ModelManifest& manifest) {
    // ordered_json keeps the keys in insertion order, and installed_at is always written, empty or
    // not. The output is indented by two spaces and ends with a newline.
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const auto& file : manifest.files)
        files.push_back({{"path", file.path}, {"size", file.size}, {"sha256", file.sha256}});
    const nlohmann::ordered_json root = {{"version", ModelManifest::kVersion},
                                         {"name", manifest.name},
                                         {"family", manifest.family},
                                         {"files", files},
                                         {"installed_at", manifest.installedAt}};
    return root.dump(2) + "\n";
}

void writeManifest(const fs::path& dir, const ModelManifest& manifest) {
    writeAtomically(dir / kManifestFile, manifestJson(manifest));
}

ModelManifest readInstalledModel(const fs::path& dir) {
    ModelManifest manifest;
    try {
        manifest = parseManifest(readSmallFile(dir / kManifestFile, kMaxManifestBytes));
    } catch (const ManifestError& e) {
        throw ManifestError(dir.string() + ": " + e.what());
    }
    // The folder name must equal the manifest's name, so a copied or renamed folder is not taken
    // for another model.
    if (manifest.name != dir.filename().string())
        throw ManifestError(dir.string() + ": the manifest names the model \"" + manifest.name +
                            "\", not the folder's name");
    // Only presence and size are checked here; the sha256 digests are not read.
    for (const auto& file : manifest.files) {
        std::error_code error;
        const fs::path path = dir / file.path;
        const auto size = fs::is_regular_file(path, error) ? fs::file_size(path, error) : 0;
        if (error || !fs::is_regular_file(path))
            throw ManifestError(dir.string() + ": " + file.path + " is missing");
        if (size != file.size)
            throw ManifestError(dir.string() + ": " + file.path + " has " + std::to_string(size) +
                                " bytes, the manifest says " + std::to_string(file.size));
    }
    return manifest;
}

std::vector<ModelManifest> listInstalledModels(const fs::path& root) {
    std::vector<ModelManifest> models;
    std::error_code error;
    // An unreadable root gives an empty list. An error while iterating ends the scan, and the
    // models read so far are returned.
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_directory() || !isValidModelName(it->path().filename().string()))
            continue;
        try {
            models.push_back(readInstalledModel(it->path()));
        } catch (const ManifestError&) {
            // Not installed (yet, or any more): the manager may be writing it.
        }
    }
    // Sorted by family rank, then name: earlier families in kModelFamilies come first, whatever
    // their names.
    std::sort(models.begin(), models.end(), [](const ModelManifest& a, const ModelManifest& b) {
        return std::pair(familyRank(a.family), a.name) < std::pair(familyRank(b.family), b.name);
    });
    return models;
}

std::optional<std::string> readActiveModelName(const fs::path& root) {
    try {
        // At most 256 bytes are accepted. Trailing newlines, carriage returns and spaces are
        // trimmed, and a missing, oversized or invalid name gives nullopt.
        std::string name = readSmallFile(root / kActiveFile, 256);
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r' || name.back() == ' '))
            name.pop_back();
        if (isValidModelName(name))
            return name;
    } catch (const ManifestError&) {
    }
    return std::nullopt;
}

void writeActiveModelName(const fs::path& root, const std::string& name) {
    if (!isValidModelName(name))
        throw ManifestError("\"" + name + "\" is not a valid model name");
    std::error_code error;
    // Permissions are set to owner-only only when the root is newly created; an existing root
    // keeps its own. Errors here are ignored, and the write then reports any real problem.
    if (fs::create_directories(root, error))
        fs::permissions(root, fs::perms::owner_all, error);
    writeAtomically(root / kActiveFile, name + "\n");
}

std::optional<ModelManifest> chooseActiveModel(const fs::path& root,
                                               const std::vector<std::string>& preferredOrder) {
    const auto installed = listInstalledModels(root);
    const auto named = [&installed](const std::string& name) -> const ModelManifest* {
        const auto it = std::find_if(installed.begin(), installed.end(),
                                     [&name](const ModelManifest& m) { return m.name == name; });
        return it == installed.end() ? nullptr : &*it;
    };
    // The choice goes in this order: the named active model if it is installed, then the first
    // installed name of preferredOrder, then the first of the sorted list. Example: the active
    // file names "x" but "x" is not installed, and preferredOrder is {"a", "b"} with only "b"
    // installed, so "b" is chosen.
    if (const auto active = readActiveModelName(root))
        if (const auto* model = named(*active))
            return *model;
    for (const auto& name : preferredOrder)
        if (const auto* model = named(name))
            return *model;
    if (installed.empty())
        return std::nullopt;
    return installed.front();
}

} // namespace local_asr

/*
 * Parses the JSON model catalogue into mirrors and models, checking each field and throwing
 * std::runtime_error prefixed "the model catalogue: " at the first problem. Mirrors are read
 * first, so that each model's url keys can be checked against known ids; mirror ids and model
 * names must be unique. load reads a file whole and passes it to parse, and findCatalogueFile
 * picks the first existing candidate next to the program.
 */
#include "model_catalogue.h"

#include "http_download.h"
#include "local_asr/model_manifest.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>

using nlohmann::json;

namespace {

std::runtime_error bad(const std::string& what) {
    return std::runtime_error("the model catalogue: " + what);
}

// A required, non-empty string field; where names the object in the error.
std::string text(const json& object, const char* key, const std::string& where) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string() || it->get<std::string>().empty())
        throw bad(where + " needs a text \"" + key + "\"");
    return it->get<std::string>();
}

// A file the engine reads, named inside the model's folder: one plain name.
bool isFileName(const std::string& name) {
    // At most 128 characters, no slash, backslash or NUL, and not "." or ".."; for example
    // "model.onnx" passes and "a/b" does not.
    return !name.empty() && name.size() <= 128 && name != "." && name != ".." &&
           name.find_first_of("/\\", 0) == std::string::npos && name.find('\0') == std::string::npos;
}

// An empty folder means the files sit at the archive's root.
bool isArchiveFolder(const std::string& folder) {
    return folder.empty() || isFileName(folder);
}

// What the downloader fetches (https; plain http only to a literal loopback
// address, a test's or a local mirror's), written as one address.
bool isModelUrl(const std::string& url) {
    // Whitespace is rejected as well, so the value is one address.
    return isFetchableUrl(url) && url.find_first_of(" \r\n\t") == std::string::npos;
}

CatalogueModel parseModel(const json& item, const std::set<std::string>& mirrorIds) {
    if (!item.is_object())
        throw bad("every model must be an object");
    CatalogueModel model;
    model.name = text(item, "name", "a model");
    if (!local_asr::isValidModelName(model.name))
        throw bad("\"" + model.name + "\" is not a usable model name");
    const std::string where = "the model " + model.name;
    model.family = text(item, "family", where);
    model.title = text(item, "title", where);
    // Optional; a non-string element throws json::exception, which parse rewraps with the
    // catalogue prefix.
    for (const auto& language : item.value("languages", json::array()))
        model.languages.push_back(language.get<std::string>());

    const auto& archive = item.value("archive", json::object());
    // The size is required and must be positive.
    model.archiveBytes = archive.value("size", int64_t{0});
    if (model.archiveBytes <= 0)
        throw bad(where + " needs the archive's size");
    model.archiveFolder = archive.value("folder", std::string());
    if (!isArchiveFolder(model.archiveFolder))
        throw bad(where + ": the archive's folder must be one plain name");

    for (const auto& file : item.value("files", json::array())) {
        const auto name = file.get<std::string>();
        if (!isFileName(name))
            throw bad(where + ": \"" + name + "\" is not a plain file name");
        model.files.push_back(name);
    }
    if (model.files.empty())
        throw bad(where + " names no files");

    const json urls = item.value("urls", json::object());
    // Keys are mirror ids and must name mirrors listed earlier.
    for (const auto& [mirror, url] : urls.items()) {
        if (!mirrorIds.count(mirror))
            throw bad(where + " names an unknown mirror \"" + mirror + "\"");
        if (!url.is_string() || !isModelUrl(url.get<std::string>()))
            throw bad(where + ": the address for " + mirror + " must be https");
        model.urls.emplace(mirror, url.get<std::string>());
    }
    if (model.urls.empty())
        throw bad(where + " has no download address");
    return model;
}

} // namespace

// Linear search; the pointer stays valid only while models is not modified.
const CatalogueModel* ModelCatalogue::find(const std::string& name) const {
    for (const auto& model : models)
        if (model.name == name)
            return &model;
    return nullptr;
}

bool ModelCatalogue::hasMirror(const std::string& id) const {
    for (const auto& mirror : mirrors)
        if (mirror.id == id)
            return true;
    return false;
}

ModelCatalogue ModelCatalogue::parse(const std::string& text) {
    const json root = json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object())
        throw bad("not a JSON object");
    try {
        ModelCatalogue catalogue;
        std::set<std::string> ids;
        for (const auto& mirror : root.value("mirrors", json::array())) {
            ModelMirror entry{::text(mirror, "id", "a mirror"), ::text(mirror, "label", "a mirror")};
            // "auto" is reserved and cannot be a mirror id; a repeated id fails the set insert.
            if (!local_asr::isValidModelName(entry.id) || entry.id == "auto" || !ids.insert(entry.id).second)
                throw bad("the mirror id \"" + entry.id + "\" is not usable");
            catalogue.mirrors.push_back(std::move(entry));
        }
        std::set<std::string> names;
        for (const auto& item : root.value("models", json::array())) {
            auto model = parseModel(item, ids);
            if (!names.insert(model.name).second)
                throw bad("the model " + model.name + " is listed twice");
            catalogue.models.push_back(std::move(model));
        }
        return catalogue;
    } catch (const json::exception& e) {
        throw bad(std::string("a value of the wrong kind (") + e.what() + ")");
    }
}

ModelCatalogue ModelCatalogue::load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read the model catalogue " + file.string());
    std::ostringstream content;
    content << in.rdbuf();
    return parse(content.str());
}

std::filesystem::path findCatalogueFile(const std::filesystem::path& programDir) {
    namespace fs = std::filesystem;
    const fs::path candidates[] = {
        programDir / "data/models/catalogue.json",
        programDir / "../share/pelkora/models/catalogue.json",
    };
    for (const auto& candidate : candidates) {
        std::error_code ignored;
        // The error_code overload makes an unreadable candidate count as absent instead of
        // throwing.
        if (fs::is_regular_file(candidate, ignored))
            return candidate.lexically_normal();
    }
    // An empty path means no candidate exists.
    return {};
}

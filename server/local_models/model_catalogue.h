#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

/// A place models can be downloaded from.
struct ModelMirror {
    std::string id;    // as chosen on the command line and kept as the choice
    std::string label; // as shown in the app
};

/// One model that can be installed: what the app shows of it, the archive it
/// comes in and which of the archive's files the engine needs.
struct CatalogueModel {
    std::string name; // also its folder's name under the model root
    std::string family;
    std::string title;
    std::vector<std::string> languages;
    /// The archive's size in bytes as published; a source announcing a size
    /// far from it serves something else.
    int64_t archiveBytes = 0;
    /// The folder inside the archive that holds the files ("" for none).
    std::string archiveFolder;
    /// The files the engine needs, as plain names inside that folder.
    std::vector<std::string> files;
    /// Download address per mirror id (https, or http to a loopback address).
    std::map<std::string, std::string> urls;
};

/// The models on offer and the mirrors they come from, in the order shown.
struct ModelCatalogue {
    std::vector<ModelMirror> mirrors;
    std::vector<CatalogueModel> models;

    /// The model called `name`, or nullptr.
    [[nodiscard]] const CatalogueModel* find(const std::string& name) const;
    [[nodiscard]] bool hasMirror(const std::string& id) const;

    /// Reads a catalogue. Throws std::runtime_error naming what is wrong: the
    /// file is ours, but a broken one must not lead to paths or addresses
    /// nobody meant.
    static ModelCatalogue parse(const std::string& text);
    static ModelCatalogue load(const std::filesystem::path& file);
};

/// Where the catalogue is: `data/models/catalogue.json` beside the program in
/// the build tree, else `<prefix>/share/pelkora/models/catalogue.json` for an
/// installed program. Empty when neither exists.
std::filesystem::path findCatalogueFile(const std::filesystem::path& programDir);

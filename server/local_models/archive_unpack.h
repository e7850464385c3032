#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

/// An archive that holds something other than plain files and folders below
/// its root (an absolute path, a "..", a link, a device), or that is damaged:
/// refused whole.
class ArchiveRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// What to take out of an archive.
struct UnpackPlan {
    /// The folder inside the archive that holds the files ("" for the root).
    std::string folder;
    /// Plain file names inside that folder; each must be there exactly once.
    std::vector<std::string> files;
    /// More than this many bytes of content in the whole archive is refused
    /// (a small archive that unpacks to fill the disk).
    int64_t maxContentBytes = 0;
};

/// One file taken out.
struct UnpackedFile {
    std::string path; // its plain name in the target folder
    int64_t size = 0;
    std::string sha256; // lower-case hex
};

/// Reads every entry of `archive` (any format and compression the library
/// knows, tar.bz2 for the models), checks each one, and writes the planned
/// files into the folder `into`, which must not exist yet (made 0700, files
/// 0600). Throws ArchiveRefused for a hostile or damaged archive and
/// std::runtime_error when the disk refuses; either way `into` is gone again.
std::vector<UnpackedFile> unpackArchive(const std::filesystem::path& archive,
                                        const std::filesystem::path& into, const UnpackPlan& plan);

/// Whether an archive's entry name can only mean a place below the archive's
/// root: relative, no "..", no empty name.
bool isSafeEntryName(const std::string& name);

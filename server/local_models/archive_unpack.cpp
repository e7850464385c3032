/*
 * Unpacks chosen files from a tar archive, with any compression libarchive recognises, into a new
 * folder. It refuses the whole archive on an unsafe name, a link, a special file, damage, too many
 * entries or too much content. unpackArchive creates the folder and calls unpackInto, which walks
 * every header in order. Unwanted entries are skipped but still counted, and each wanted one goes
 * to writeEntry, which streams it into a new file while hashing it with SHA-256. One content
 * counter spans all entries, so the size cap covers the whole archive, and any exception removes
 * the folder before it propagates.
 */
#include "archive_unpack.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Used both as libarchive's open buffer size and as the chunk read per archive_read_data call:
// 65536 bytes.
constexpr size_t kBlock = 1 << 16;
// A model archive holds a few dozen entries; far more is a bomb of names.
constexpr int kMaxEntries = 10000;

// Lets unique_ptr free the reader on every exit path, including each throw below.
struct ArchiveDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct DigestDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Each byte becomes two lower-case digits, high nibble first, so the output has 2*size characters;
// for example byte 0xA7 gives "a7".
std::string hex(const unsigned char* bytes, unsigned size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Writes one entry's content to a new file and hashes it on the way.
UnpackedFile writeEntry(archive* reader, const fs::path& target, const std::string& name, int64_t& content,
                        int64_t maxContent) {
    // O_EXCL makes a second entry with the same name fail with EEXIST, reported as a repeated
    // file; O_NOFOLLOW refuses a symlink already at the target.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            throw ArchiveRefused("压缩包中的文件 " + name + " 出现了不止一次。");
        throw std::runtime_error("无法写入模型文件：" + std::string(std::strerror(errno)));
    }
    // Closes the descriptor on every exit, including a throw in the middle of the read loop.
    const std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) {
        ::close(*f);
        delete f;
    });
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest(EVP_MD_CTX_new());
    EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr);
    UnpackedFile file{name, 0, {}};
    std::vector<char> block(kBlock);
    for (;;) {
        const la_ssize_t got = archive_read_data(reader, block.data(), block.size());
        if (got < 0)
            throw ArchiveRefused("压缩包已损坏：" + std::string(archive_error_string(reader)));
        if (got == 0)
            break;
        // content is shared across all entries by reference and is checked before the chunk is
        // hashed or written; for example maxContent 100, content 90 and got 20 gives 110, which is
        // refused.
        content += got;
        if (content > maxContent)
            throw ArchiveRefused("压缩包解开后远大于模型应有的大小。");
        EVP_DigestUpdate(digest.get(), block.data(), static_cast<size_t>(got));
        // write may take fewer bytes than asked, so the chunk is written until done; EINTR is
        // retried, and a zero result is treated as failure rather than looping forever.
        for (la_ssize_t done = 0; done < got;) {
            const ssize_t written = ::write(fd, block.data() + done, static_cast<size_t>(got - done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                throw std::runtime_error("无法写入模型文件：" + std::string(std::strerror(errno)));
            done += written;
        }
        file.size += got;
    }
    // The data is flushed to disk before the size and digest are reported as a finished file.
    if (::fsync(fd) != 0)
        throw std::runtime_error("无法写入模型文件：" + std::string(std::strerror(errno)));
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    // length becomes the SHA-256 digest size, 32 bytes, so file.sha256 has 64 hex characters.
    EVP_DigestFinal_ex(digest.get(), sum, &length);
    file.sha256 = hex(sum, length);
    return file;
}

// The entry's name without a leading "./" and trailing "/".
std::string normalName(std::string name) {
    // Strips repeatedly, so "././m/x.bin" becomes "m/x.bin"; the slash loop keeps at least one
    // character.
    while (name.rfind("./", 0) == 0)
        name.erase(0, 2);
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    return name;
}

std::vector<UnpackedFile> unpackInto(const fs::path& archivePath, const fs::path& into,
                                     const UnpackPlan& plan) {
    std::unique_ptr<archive, ArchiveDeleter> reader(archive_read_new());
    // Every compression filter is enabled but only tar formats, so an archive of any other format
    // fails at open or at its first header.
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_read_support_format_gnutar(reader.get());
    if (archive_read_open_filename(reader.get(), archivePath.c_str(), kBlock) != ARCHIVE_OK)
        throw ArchiveRefused("压缩包无法读取：" + std::string(archive_error_string(reader.get())));

    // For folder "m" the prefix is "m/"; an empty folder means the planned files sit at the
    // archive's root.
    const std::string prefix = plan.folder.empty() ? std::string() : plan.folder + "/";
    std::map<std::string, UnpackedFile> taken;
    int64_t content = 0;
    int entries = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK)
            throw ArchiveRefused("压缩包已损坏：" + std::string(archive_error_string(reader.get())));
        // Directories and skipped entries count too, so a flood of empty entries is refused as
        // well.
        if (++entries > kMaxEntries)
            throw ArchiveRefused("压缩包中的条目过多。");
        const char* rawName = archive_entry_pathname(entry);
        const std::string name = rawName ? rawName : "";
        // The raw name is checked before normalName changes it.
        if (!isSafeEntryName(name))
            throw ArchiveRefused("压缩包中有指向模型文件夹之外的路径：" + name);
        const auto type = archive_entry_filetype(entry);
        // An entry carrying any hard-link or symlink target is refused whatever its type, as is
        // every type other than file or folder.
        if (archive_entry_hardlink(entry) || archive_entry_symlink(entry) ||
            (type != AE_IFREG && type != AE_IFDIR))
            throw ArchiveRefused("压缩包中有链接或特殊文件：" + name);
        // Folders are never created; planned files are written straight into the target folder.
        if (type == AE_IFDIR)
            continue;
        const std::string path = normalName(name);
        // A path must be longer than the prefix, so "m/" alone is not in the folder. rest must
        // then equal a planned name exactly: "m/sub/x" gives "sub/x", which is wanted only if
        // planned so.
        const bool inFolder = path.size() > prefix.size() && path.rfind(prefix, 0) == 0;
        const std::string rest = inFolder ? path.substr(prefix.size()) : std::string();
        const bool wanted =
            inFolder && std::find(plan.files.begin(), plan.files.end(), rest) != plan.files.end();
        if (!wanted) {
            // Still read through, so that damage and size anywhere count.
            content += std::max<la_int64_t>(archive_entry_size(entry), 0);
            if (content > plan.maxContentBytes)
                throw ArchiveRefused("压缩包解开后远大于模型应有的大小。");
            if (archive_read_data_skip(reader.get()) != ARCHIVE_OK)
                throw ArchiveRefused("压缩包已损坏：" + std::string(archive_error_string(reader.get())));
            continue;
        }
        taken.emplace(rest, writeEntry(reader.get(), into / rest, rest, content, plan.maxContentBytes));
    }
    std::vector<UnpackedFile> files;
    // Results follow the plan's order; a planned file never seen throws, and the caller then
    // removes the folder.
    for (const auto& name : plan.files) {
        const auto it = taken.find(name);
        if (it == taken.end())
            throw ArchiveRefused("压缩包中缺少模型文件 " + name + "。");
        files.push_back(it->second);
    }
    return files;
}

} // namespace

// Splits the name on '/' and rejects any component that is exactly "..". For example "a/../b" and
// ".." are refused, while "a/..b" and "a//b" are allowed.
bool isSafeEntryName(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos)
        return false;
    size_t start = 0;
    // The loop runs while start <= size, so the component after a trailing slash is examined too.
    // Trace of "x/..": "x" at 0–1, then ".." at 2–4, which returns false.
    while (start <= name.size()) {
        const auto end = std::min(name.find('/', start), name.size());
        if (name.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

std::vector<UnpackedFile> unpackArchive(const fs::path& archive, const fs::path& into,
                                        const UnpackPlan& plan) {
    // mkdir fails if the folder already exists, so an existing folder is never written into or
    // removed.
    if (::mkdir(into.c_str(), 0700) != 0)
        throw std::runtime_error("无法创建临时文件夹：" + std::string(std::strerror(errno)));
    try {
        return unpackInto(archive, into, plan);
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(into, ignored);
        throw;
    }
}

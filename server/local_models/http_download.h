#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

/// Why a download did not finish. The kinds are what the user can act on.
class DownloadError : public std::runtime_error {
public:
    enum class Kind {
        Network,   // connection lost, timed out, name not found: resumable
        Refused,   // the source answered with an error status: try another mirror
        WrongSize, // the source announced a size that is not the model's
        DiskFull,  // the part file could not be written
        Stopped,   // paused or cancelled by us
        Address,   // an address we do not fetch from (not https)
    };
    DownloadError(Kind kind, const std::string& message)
        : std::runtime_error(message)
        , m_kind(kind) {}
    [[nodiscard]] Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

/// One file fetched over HTTPS (plain HTTP only from a loopback address) into a
/// part file that survives interruptions.
struct DownloadRequest {
    std::string url;
    /// Appended to. Bytes already in it are asked for no more (a Range
    /// request); a source that ignores the Range makes it start over.
    std::filesystem::path partFile;
    /// The source's validator (strong ETag or Last-Modified) from when the part
    /// file was begun: sent as If-Range, so that a changed file starts over.
    std::string validator;
    /// The whole size the part file was begun with, or 0: a source announcing
    /// another one has another file, which starts over.
    int64_t knownTotal = 0;
    /// Called once the source announced the whole size; throws DownloadError
    /// (WrongSize) when it is not acceptable.
    std::function<void(int64_t total)> checkTotal;
    /// Called as bytes arrive, with the part file's size and the whole size;
    /// returning false stops the transfer (DownloadError Stopped).
    std::function<bool(int64_t done, int64_t total)> progress;
};

struct DownloadOutcome {
    int64_t total = 0;
    std::string validator;
    bool startedOver = false; // the part file was emptied on the way
};

/// What the source says about the file before any transfer, for choosing
/// among mirrors.
struct ProbeOutcome {
    int64_t total = 0; // 0: not announced
    std::string validator;
};

/// Starts the transfer of `request` at the part file's end and writes it
/// through to the end. Throws DownloadError; the part file keeps what arrived.
DownloadOutcome downloadToPartFile(const DownloadRequest& request);

/// Asks for the first byte of `url` (within `timeoutMs`). Throws DownloadError.
ProbeOutcome probeSource(const std::string& url, long timeoutMs);

/// Whether `url` may be fetched: https, or http to a literal loopback address.
bool isFetchableUrl(const std::string& url);

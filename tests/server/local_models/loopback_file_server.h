#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/// A file server on 127.0.0.1 with a thread of its own (the downloads under
/// test block in libcurl), serving one body at every path. It honours
/// `Range: bytes=N-` unless told to ignore it, can cut the first answer off
/// part-way, send slowly, or refuse with a status; it records each request's
/// Range header.
class LoopbackFileServer {
public:
    struct Script {
        std::string body;
        bool honourRange = true;
        /// The first answer ends (connection closed) after this many body
        /// bytes; -1 never.
        long long cutAfter = -1;
        /// Pause after each 16 KiB sent, for downloads slow enough to stop.
        int delayPerChunkMs = 0;
        /// Answer every request with this status and no body (0: serve).
        int status = 0;
        std::string etag = "\"v1\"";
    };

    explicit LoopbackFileServer(Script script);
    ~LoopbackFileServer();

    /// "http://127.0.0.1:<port>/<name>"
    [[nodiscard]] std::string url(const std::string& name) const;
    /// The Range header of every request so far ("" when none), in order.
    [[nodiscard]] std::vector<std::string> ranges() const;
    void setScript(Script script);

private:
    void serve();
    void answer(int fd);

    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    Script m_script;
    std::vector<std::string> m_ranges;
    bool m_cutDone = false;
    std::vector<std::thread> m_connections;
    std::thread m_thread;
};

/// One entry of a generated archive.
struct ArchiveEntry {
    enum class Type { File, Folder, Symlink, Hardlink, Device };
    std::string path;
    std::string content; // a file's bytes, or a link's target
    Type type = Type::File;
};

/// Bytes that bzip2 cannot shrink, so an archive of them is about as large;
/// the same for the same @p seed.
std::string incompressibleBytes(size_t size, unsigned seed);

/// A tar.bz2 archive with exactly these entries, names as given.
std::string makeTarBz2(const std::vector<ArchiveEntry>& entries);

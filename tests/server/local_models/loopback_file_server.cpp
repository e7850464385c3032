#include "loopback_file_server.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <unistd.h>

LoopbackFileServer::LoopbackFileServer(Script script)
    : m_script(std::move(script)) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 16) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on loopback");
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

LoopbackFileServer::~LoopbackFileServer() {
    m_stop = true;
    m_thread.join();
    for (auto& connection : m_connections)
        connection.join();
    ::close(m_listener);
}

std::string LoopbackFileServer::url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + "/" + name;
}

std::vector<std::string> LoopbackFileServer::ranges() const {
    std::lock_guard lock(m_mutex);
    return m_ranges;
}

void LoopbackFileServer::setScript(Script script) {
    std::lock_guard lock(m_mutex);
    m_script = std::move(script);
    m_cutDone = false;
}

void LoopbackFileServer::serve() {
    while (!m_stop) {
        pollfd wait{m_listener, POLLIN, 0};
        if (::poll(&wait, 1, 50) <= 0)
            continue;
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            m_connections.emplace_back([this, fd] {
                answer(fd);
                ::close(fd);
            });
    }
}

void LoopbackFileServer::answer(int fd) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return;
        request.append(buffer, static_cast<size_t>(got));
    }
    std::string range;
    for (const char* name : {"\r\nRange: ", "\r\nrange: "}) {
        const auto at = request.find(name);
        if (at != std::string::npos)
            range =
                request.substr(at + std::strlen(name), request.find("\r\n", at + 2) - at - std::strlen(name));
    }
    Script script;
    bool cut = false;
    {
        std::lock_guard lock(m_mutex);
        m_ranges.push_back(range);
        script = m_script;
        cut = script.cutAfter >= 0 && !m_cutDone;
        m_cutDone = m_cutDone || cut;
    }
    std::string head;
    size_t start = 0;
    const size_t size = script.body.size();
    if (script.status) {
        head = "HTTP/1.1 " + std::to_string(script.status) + " Refused\r\nContent-Length: 0\r\n";
    } else if (!range.empty() && script.honourRange) {
        start = std::stoull(range.substr(range.find('=') + 1));
        if (start >= size) {
            head = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(size) +
                   "\r\nContent-Length: 0\r\n";
            start = size;
        } else {
            head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(start) + "-" +
                   std::to_string(size - 1) + "/" + std::to_string(size) +
                   "\r\nContent-Length: " + std::to_string(size - start) + "\r\n";
        }
    } else {
        head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n";
    }
    head += "ETag: " + script.etag + "\r\nConnection: close\r\n\r\n";
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    if (script.status)
        return;
    const size_t end = cut ? std::min(size, static_cast<size_t>(script.cutAfter)) : size;
    constexpr size_t kChunk = 16384;
    for (size_t at = start; at < end && !m_stop;) {
        const size_t length = std::min(kChunk, end - at);
        const ssize_t sent = ::send(fd, script.body.data() + at, length, MSG_NOSIGNAL);
        if (sent <= 0)
            return;
        at += static_cast<size_t>(sent);
        if (script.delayPerChunkMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(script.delayPerChunkMs));
    }
}

std::string incompressibleBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

std::string makeTarBz2(const std::vector<ArchiveEntry>& entries) {
    archive* writer = archive_write_new();
    archive_write_add_filter_bzip2(writer);
    archive_write_set_format_pax_restricted(writer);
    std::string out;
    archive_write_open(
        writer, &out, nullptr,
        [](archive*, void* user, const void* data, size_t size) -> la_ssize_t {
            static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
            return static_cast<la_ssize_t>(size);
        },
        nullptr);
    for (const auto& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.path.c_str());
        archive_entry_set_perm(entry, 0644);
        switch (item.type) {
        case ArchiveEntry::Type::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
            break;
        case ArchiveEntry::Type::Folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case ArchiveEntry::Type::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, item.content.c_str());
            break;
        case ArchiveEntry::Type::Hardlink:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, item.content.c_str());
            break;
        case ArchiveEntry::Type::Device:
            archive_entry_set_filetype(entry, AE_IFCHR);
            archive_entry_set_rdev(entry, makedev(1, 3));
            break;
        }
        archive_write_header(writer, entry);
        if (item.type == ArchiveEntry::Type::File)
            archive_write_data(writer, item.content.data(), item.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

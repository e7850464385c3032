/*
 * Fetches one file with libcurl into a part file that is only appended to. When the part file has
 * bytes, it resumes with a Range request and falls back to a whole fetch when the answer cannot
 * continue it. Each transfer builds an Attempt that the callbacks share: onHeader fills its
 * AnswerHead, onBody passes data to Attempt::write, and the first success bytes run accept to
 * continue, truncate or fail. onProgress reports and may stop the transfer. downloadToPartFile
 * runs at most two rounds and maps the attempt's state and curl's code to an outcome or a
 * DownloadError; probeSource reuses the setup to read only size and validator.
 */
#include "http_download.h"

#include "server_options.h"

#include <cerrno>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Kind = DownloadError::Kind;

// A source that sends nothing for this long is given up (resumable).
constexpr long kStallSeconds = 30;
// Applies only to connecting; once connected, a source sending under 1 byte per second for
// kStallSeconds ends the transfer as a network error.
constexpr long kConnectSeconds = 15;

// curl_global_init must run before the first handle is made; call_once runs it exactly once even
// if threads race.
void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Uses curl's URL parser; any parse failure or missing host gives "", which callers treat as not
// fetchable.
std::string hostOf(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    char* host = nullptr;
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
        return {};
    std::string result = host;
    curl_free(host);
    return result;
}

// Removes trailing CR, LF and spaces and leading spaces only (tabs stay); for example " abc \r\n"
// becomes "abc".
std::string trimmed(std::string value) {
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
        value.pop_back();
    const auto start = value.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : value.substr(start);
}

// What the last answer's header said (a redirect starts a new one).
struct AnswerHead {
    // Stays 0 until a status line is parsed.
    long status = 0;
    std::optional<int64_t> length;
    std::optional<int64_t> rangeStart;
    std::optional<int64_t> rangeTotal;
    std::string etag;
    std::string lastModified;

    // A weak ETag (starting "W/") is passed over for Last-Modified, since only a strong one is
    // usable in If-Range; the result may be empty.
    [[nodiscard]] std::string validator() const {
        if (!etag.empty() && etag.rfind("W/", 0) != 0)
            return etag;
        return lastModified;
    }
};

// Digits only and at most 18 of them, so stoll cannot overflow; signs, spaces or an empty text
// give nullopt.
std::optional<int64_t> number(const std::string& text) {
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoll(text);
}

void readHeaderLine(AnswerHead& head, const std::string& line) {
    // Every status line, including each redirect's, resets the head so that only the last answer's
    // fields remain.
    if (line.rfind("HTTP/", 0) == 0) {
        head = {};
        const auto space = line.find(' ');
        if (space != std::string::npos)
            head.status = std::strtol(line.c_str() + space + 1, nullptr, 10);
        return;
    }
    const auto colon = line.find(':');
    if (colon == std::string::npos)
        return;
    const std::string name = line.substr(0, colon);
    const std::string value = trimmed(line.substr(colon + 1));
    // Header names are compared case-insensitively.
    if (strcasecmp(name.c_str(), "content-length") == 0) {
        head.length = number(value);
    } else if (strcasecmp(name.c_str(), "content-range") == 0) {
        // "bytes START-END/TOTAL"
        const auto dash = value.find('-');
        const auto slash = value.find('/');
        if (value.rfind("bytes ", 0) == 0 && dash != std::string::npos && slash != std::string::npos &&
            dash < slash) {
            head.rangeStart = number(value.substr(6, dash - 6));
            head.rangeTotal = number(value.substr(slash + 1));
        }
    } else if (strcasecmp(name.c_str(), "etag") == 0) {
        head.etag = value;
    } else if (strcasecmp(name.c_str(), "last-modified") == 0) {
        head.lastModified = value;
    }
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    readHeaderLine(*static_cast<AnswerHead*>(user), std::string(data, size * count));
    // Returning the full count tells curl the header was consumed; anything else would abort.
    return size * count;
}

// One attempt: from the part file's end, or from nothing.
struct Attempt {
    // Held by reference, so the request must outlive the attempt.
    const DownloadRequest& request;
    int fd = -1;
    int64_t have = 0;  // the part file's size
    int64_t total = 0; // 0 until the answer is accepted
    bool accepted = false;
    bool startOver = false; // the answer cannot continue the part file
    // Set when accept truncated the part file for a whole answer; the caller reports it as
    // startedOver.
    bool emptied = false;
    AnswerHead head;
    // Set by whichever callback stops the transfer; downloadToPartFile throws it in preference to
    // curl's code.
    std::optional<DownloadError> failure;

    // Returns false so callers can write return fail(...) to abort the body write.
    bool fail(Kind kind, const std::string& message) {
        failure.emplace(kind, message);
        return false;
    }

    // Decides, on the first body bytes of a success, whether they continue
    // the part file, replace it or cannot be used.
    bool accept() {
        // A 206 continues only if it starts exactly at have and, when knownTotal is set, has that
        // total. Otherwise startOver is set and returning false aborts this round; for example
        // have 500 and "bytes 400-999/1000" starts over.
        if (head.status == 206) {
            if (!head.rangeStart || !head.rangeTotal || *head.rangeStart != have ||
                (request.knownTotal > 0 && *head.rangeTotal != request.knownTotal)) {
                startOver = true;
                return false;
            }
            total = *head.rangeTotal;
        } else {
            // A whole answer needs Content-Length as its total. If the part file had bytes, they
            // are cut to zero; O_APPEND then puts the new writes at offset 0.
            if (!head.length)
                return fail(Kind::WrongSize, "镜像没有告知文件大小。");
            total = *head.length;
            if (have > 0) {
                // The source ignored the Range (or the file changed): begin anew.
                if (ftruncate(fd, 0) != 0)
                    return fail(Kind::DiskFull, std::string("无法写入下载文件：") + std::strerror(errno));
                have = 0;
                emptied = true;
            }
        }
        // checkTotal may throw DownloadError; it is stored instead, because it must not unwind
        // through curl's C callback.
        try {
            if (request.checkTotal)
                request.checkTotal(total);
        } catch (const DownloadError& e) {
            failure = e;
            return false;
        }
        accepted = true;
        return true;
    }

    bool write(const char* data, size_t size) {
        // Returning true accepts the bytes of an error page without storing them, so curl finishes
        // normally and the status is judged afterwards.
        if (head.status != 200 && head.status != 206)
            return true; // an error page: read and dropped
        if (!accepted && !accept())
            return false;
        // For example total 1000, have 990 and a 20-byte chunk is refused before anything is
        // written.
        if (have + static_cast<int64_t>(size) > total)
            return fail(Kind::WrongSize, "镜像发送的数据多于它告知的大小。");
        // Partial writes are looped, and have advances with each one so progress sees the real
        // file size.
        while (size > 0) {
            const ssize_t written = ::write(fd, data, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return fail(Kind::DiskFull, std::string("无法写入下载文件：") + std::strerror(errno));
            data += written;
            size -= static_cast<size_t>(written);
            have += written;
        }
        return true;
    }
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto& attempt = *static_cast<Attempt*>(user);
    // Returning 0 instead of the count makes curl abort with CURLE_WRITE_ERROR.
    return attempt.write(data, size * count) ? size * count : 0;
}

// Returning nonzero aborts the transfer; the failure is recorded first, so the caller throws
// Stopped rather than a network error.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& attempt = *static_cast<Attempt*>(user);
    if (attempt.request.progress && !attempt.request.progress(attempt.have, attempt.total)) {
        attempt.failure.emplace(Kind::Stopped, "下载已停止。");
        return 1;
    }
    return 0;
}

std::unique_ptr<CURL, EasyDeleter> newTransfer(const std::string& url) {
    initCurlOnce();
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl)
        throw DownloadError(Kind::Network, "无法开始下载。");
    // Only the scheme is looked at here; isFetchableUrl has already limited plain http to loopback
    // hosts.
    const bool plain = url.rfind("http://", 0) == 0;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    // Plain HTTP only for the loopback sources of tests; redirects only to https.
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, plain ? "http" : "https");
    curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 5L);
    // Keeps curl's timeouts from using signals, which libcurl requires in a multithreaded program.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, "pelkora-server");
    // Archives are fetched as they are: a transfer encoding would make the
    // announced size mean something else.
    curl_easy_setopt(curl.get(), CURLOPT_ACCEPT_ENCODING, nullptr);
    return curl;
}

DownloadError networkError(CURLcode code) {
    if (code == CURLE_WRITE_ERROR)
        return {Kind::DiskFull, "无法写入下载文件。"};
    // Also arises when a redirect points to a scheme other than https.
    if (code == CURLE_UNSUPPORTED_PROTOCOL)
        return {Kind::Address, "下载地址必须是 https。"};
    return {Kind::Network, std::string("网络中断：") + curl_easy_strerror(code)};
}

} // namespace

// https needs any parsable host; http needs a host that isLoopbackHost accepts.
bool isFetchableUrl(const std::string& url) {
    if (url.rfind("https://", 0) == 0)
        return !hostOf(url).empty();
    return url.rfind("http://", 0) == 0 && isLoopbackHost(hostOf(url));
}

DownloadOutcome downloadToPartFile(const DownloadRequest& request) {
    if (!isFetchableUrl(request.url))
        throw DownloadError(Kind::Address, "下载地址必须是 https。");
    // O_APPEND sends every write to the current end, so writes after ftruncate(fd, 0) start at 0;
    // O_NOFOLLOW refuses a symlink in place of the part file.
    const int fd =
        ::open(request.partFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw DownloadError(Kind::DiskFull, std::string("无法创建下载文件：") + std::strerror(errno));
    const std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) {
        ::close(*f);
        delete f;
    });
    struct stat info {};
    fstat(fd, &info);

    DownloadOutcome outcome;
    std::string validator = request.validator;
    // At most twice: a part file that the answer cannot continue is emptied and
    // fetched whole.
    for (int round = 0; round < 2; ++round) {
        // have starts as the part file's size from fstat; a second round sees 0 because
        // info.st_size is reset below.
        Attempt attempt{request, fd, static_cast<int64_t>(info.st_size)};
        auto curl = newTransfer(request.url);
        std::unique_ptr<curl_slist, SlistDeleter> headers;
        // For a 500-byte part file this is "Range: bytes=500-". Range is sent only when have > 0,
        // and If-Range only with a validator, so a changed file is answered whole.
        const std::string range = "Range: bytes=" + std::to_string(attempt.have) + "-";
        const std::string ifRange = "If-Range: " + validator;
        if (attempt.have > 0) {
            // curl_slist_append returns the list's new head, so ownership is released to it and
            // taken back from its result.
            headers.reset(curl_slist_append(headers.release(), range.c_str()));
            if (!validator.empty())
                headers.reset(curl_slist_append(headers.release(), ifRange.c_str()));
        }
        curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &attempt.head);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &attempt);
        curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &attempt);
        const CURLcode code = curl_easy_perform(curl.get());
        // Accumulates across rounds, so a truncation in the first round is still reported after
        // the second.
        outcome.startedOver = outcome.startedOver || attempt.emptied;

        // A stored callback failure wins, since curl itself only reports a write error or an
        // abort.
        if (attempt.failure)
            throw *attempt.failure;
        // A success whose body never reached write (for example a zero-length file) was never run
        // through accept.
        const bool emptyBody =
            !attempt.accepted && (attempt.head.status == 200 || attempt.head.status == 206);
        // 416 means the range began past the end; unless have equals knownTotal, the part file
        // does not match and is emptied. The next round then asks without Range or If-Range.
        if (attempt.startOver || (attempt.head.status == 416 && attempt.have != request.knownTotal)) {
            if (ftruncate(fd, 0) != 0)
                throw DownloadError(Kind::DiskFull, std::string("无法写入下载文件：") + std::strerror(errno));
            info.st_size = 0;
            validator.clear();
            outcome.startedOver = true;
            continue;
        }
        if (code != CURLE_OK)
            throw networkError(code);
        // The range began exactly at the known end, so the part file already held the whole file.
        if (attempt.head.status == 416) {
            // Everything had arrived before.
            outcome.total = attempt.have;
            outcome.validator = validator;
            return outcome;
        }
        // Any status outside 200–299 is reported as Refused with its number.
        if (attempt.head.status >= 400 || attempt.head.status < 200 || attempt.head.status >= 300)
            throw DownloadError(Kind::Refused,
                                "镜像拒绝了下载（HTTP " + std::to_string(attempt.head.status) + "）。");
        // An empty body is run through accept here, so the size is set and checkTotal is called.
        if (emptyBody && !attempt.accept())
            throw *attempt.failure;
        // curl ended normally but fewer bytes came than announced; for example 800 of 1000 is
        // reported as resumable Network.
        if (attempt.have != attempt.total)
            throw DownloadError(Kind::Network, "连接在下载完成前中断。");
        outcome.total = attempt.total;
        // The earlier validator is kept when the final answer carries none.
        outcome.validator = attempt.head.validator().empty() ? validator : attempt.head.validator();
        return outcome;
    }
    // Reached only when both rounds asked to start over.
    throw DownloadError(Kind::Refused, "镜像无法从中断处继续提供文件。");
}

ProbeOutcome probeSource(const std::string& url, long timeoutMs) {
    if (!isFetchableUrl(url))
        throw DownloadError(Kind::Address, "下载地址必须是 https。");
    auto curl = newTransfer(url);
    AnswerHead head;
    // Asks for byte 0 only; on a 206 the Content-Range total is the whole size.
    std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Range: bytes=0-0"));
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &head);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, timeoutMs);
    // Only the header matters; a source that ignores the Range is cut off here.
    curl_easy_setopt(
        curl.get(), CURLOPT_WRITEFUNCTION, +[](char*, size_t, size_t, void*) -> size_t { return 0; });
    const CURLcode code = curl_easy_perform(curl.get());
    if (code != CURLE_OK && code != CURLE_WRITE_ERROR)
        throw networkError(code);
    if (head.status != 200 && head.status != 206)
        throw DownloadError(Kind::Refused, "镜像拒绝了下载（HTTP " + std::to_string(head.status) + "）。");
    ProbeOutcome outcome;
    // Uses the Content-Range total for 206 and Content-Length for 200; either missing gives 0,
    // meaning not announced.
    outcome.total = head.status == 206 ? head.rangeTotal.value_or(0) : head.length.value_or(0);
    outcome.validator = head.validator();
    return outcome;
}

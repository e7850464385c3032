/*
 * Turns any exception raised by a backend call, a file import, a recording step or the history's
 * files into one line of Chinese text for the user. It also answers a few yes-or-no questions
 * about such exceptions. describeApiError rethrows the stored exception and picks the text by its
 * type. Exceptions without a handler of their own are reduced to a string by textualForm and
 * matched by substring in describeOther. describeInBackendWords and looksLikeOffline build on
 * describeApiError, so its wording is part of what they return. The only shared state is the local
 * service state, kept atomic so it can be set and read on different threads.
 */
#include "services/api_errors.h"

#include "box_store/box_format.h"
#include "platform/audio_file_reading.h"

#include <atomic>
#include <typeinfo>

#if defined(__GNUG__)
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#endif

namespace {

// Starts as NotManaged, so until setLocalServiceState is called, a refused local connection asks
// the user to start the service.
std::atomic<LocalServiceState> g_localServiceState{LocalServiceState::NotManaged};

/// A refused connection on this machine: the local service is not there.
QString describeLocalServiceDown() {
    switch (g_localServiceState.load()) {
    case LocalServiceState::Starting:
        return QStringLiteral("本机识别服务正在启动，请稍候几秒再试。");
    case LocalServiceState::Failed:
        return QStringLiteral("本机识别服务无法启动，原因见 账户 → 服务状态。");
    case LocalServiceState::NotManaged:
        break;
    }
    return QStringLiteral("本机识别服务（pelkora-server）没有运行，请启动它后重试。");
}

/// Readable name of an exception's dynamic type, e.g. "std::bad_optional_access".
std::string typeName(const std::exception& error) {
    // name() is implementation-defined and is mangled under the Itanium ABI used by GCC and Clang,
    // hence the demangling below; elsewhere the raw name is returned as it is.
    const char* raw = typeid(error).name();
#if defined(__GNUG__)
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer, so a unique_ptr frees it with std::free; a status
    // of 0 means the demangling succeeded.
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(raw, nullptr, nullptr, &status), &std::free);
    if (status == 0 && demangled) {
        return demangled.get();
    }
#endif
    return raw;
}

/// Our own errors carry their kind in what(); any other exception is named by
/// its type, so that the rules below can recognise it.
QString textualForm(const std::exception& error) {
    if (dynamic_cast<const ApiException*>(&error)) {
        return QString::fromStdString(error.what());
    }
    // For example, a std::bad_optional_access becomes "std::bad_optional_access: " followed by its
    // what() text, which the bad_optional_access rule in describeOther then matches.
    return QString::fromStdString(typeName(error) + ": " + error.what());
}

bool containsAny(const QString& text, std::initializer_list<const char*> needles, Qt::CaseSensitivity cs) {
    for (const char* needle : needles) {
        if (text.contains(QLatin1String(needle), cs)) {
            return true;
        }
    }
    return false;
}

QString describeTransport(const QString& message) {
    // Matched without regard to case, unlike in describeOther, so any capitalisation of these
    // phrases is reported as a failure to connect.
    if (containsAny(message,
                    {"failed host lookup", "network is unreachable", "connection refused", "connection reset",
                     "client exception"},
                    Qt::CaseInsensitive)) {
        return QStringLiteral("无法连接服务器（无网或 API 未启动）。请检查网络与 API_BASE_URL。");
    }
    return QStringLiteral("网络请求失败：") + message;
}

QString describeOther(const QString& text) {
    // Order matters: a text that names both a socket error and a timeout is reported as offline.
    if (containsAny(text,
                    {"SocketException", "Failed host lookup", "Network is unreachable", "ClientException"},
                    Qt::CaseSensitive)) {
        return QStringLiteral("当前无网络连接，请连上网络后重试。");
    }
    if (containsAny(text, {"TimeoutException", "timed out"}, Qt::CaseSensitive)) {
        return QStringLiteral("请求超时，请稍后重试。");
    }
    // Reading an optional before it was ever set: a component used before it
    // finished initialising.
    if (text.contains(QLatin1String("bad_optional_access"))) {
        return QStringLiteral("本地组件未就绪（常见于网页选文件）。请刷新页面后重试，或换 Chrome 再导入。");
    }
    return QStringLiteral("请求失败：") + text + QStringLiteral("\n若持续失败，请刷新页面或检查网络。");
}

/// A failure of the history's files: what happened to them, never a network
/// problem.
QString describeStorage(const BoxError& error) {
    switch (error.cause()) {
    case BoxError::Cause::DiskFull:
        return QStringLiteral("保存失败：磁盘空间不足，请清理磁盘后重试。");
    case BoxError::Cause::NotWritable:
        return QStringLiteral("保存失败：历史记录所在的目录不可写（只读或没有权限）。");
    case BoxError::Cause::Locked:
        return QStringLiteral("历史记录正被另一个程序使用，请关闭它后重试。");
    case BoxError::Cause::Damaged:
        return QStringLiteral("历史记录文件已损坏，无法读取：") + QString::fromUtf8(error.what());
    case BoxError::Cause::Refused:
        return QStringLiteral("保存失败：") + QString::fromUtf8(error.what());
    case BoxError::Cause::Other:
        break;
    }
    return QStringLiteral("历史记录读写失败：") + QString::fromUtf8(error.what());
}

} // namespace

QString describeApiError(std::exception_ptr error) noexcept {
    try {
        if (!error) {
            return describeOther(QStringLiteral("unknown error"));
        }
        // Handlers are tried in order and the first match wins, so a handler moved below another
        // that also matches its type would never be reached.
        try {
            std::rethrow_exception(error);
        } catch (const ApiTimeoutException&) {
            return QStringLiteral("请求超时，请检查网络后重试。");
        } catch (const ApiLocalServiceDownException&) {
            return describeLocalServiceDown();
        } catch (const ApiNetworkException&) {
            return QStringLiteral("当前无网络连接，请连上 Wi\u2011Fi / 蜂窝数据后再试。");
        } catch (const ApiTransportException& transport) {
            return describeTransport(transport.message());
        } catch (const BoxError& storage) {
            return describeStorage(storage);
        } catch (const Platform::AudioFileProblem& problem) {
            return QString::fromUtf8(problem.what()); // already in the user's words
        } catch (const ApiServiceException& refused) {
            // Heard nothing: the backend's sentence already says what to do.
            if (refused.httpStatus() == 422 && refused.detail() == QStringView(kNoSpeechText)) {
                return refused.detail();
            }
            // Any other refusal goes through the same substring rules as a foreign exception,
            // using its what() text without a type prefix.
            return describeOther(textualForm(refused));
        } catch (const std::exception& other) {
            return describeOther(textualForm(other));
        } catch (...) {
            return describeOther(QStringLiteral("unknown error"));
        }
    } catch (...) {
        // Only allocation can fail above; keep the promise never to throw.
        return {};
    }
}

QString describeInBackendWords(std::exception_ptr error) noexcept {
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const ApiServiceException& refused) {
        // A blank or whitespace-only detail falls through to describeApiError, as does every other
        // exception type and a null pointer.
        if (!refused.detail().trimmed().isEmpty()) {
            return refused.detail();
        }
    } catch (...) {
    }
    return describeApiError(std::move(error));
}

void setLocalServiceState(LocalServiceState state) noexcept {
    g_localServiceState.store(state);
}

bool looksLikeOffline(std::exception_ptr error) noexcept {
    // True for the texts of ApiNetworkException, of a transport message naming a host lookup,
    // refused or reset connection, and of the socket-style names in describeOther. A refused
    // connection to the local service has its own text and is not counted.
    const QString text = describeApiError(std::move(error));
    return text.contains(QStringLiteral("无网络")) || text.contains(QStringLiteral("无法连接"));
}

bool refusedTheContent(std::exception_ptr error) noexcept {
    try {
        std::rethrow_exception(error);
    } catch (const ApiServiceException& refused) {
        // Only a service refusal with status 422 counts; every other exception, timeouts and
        // transport failures included, gives false.
        return refused.httpStatus() == 422;
    } catch (...) {
        return false;
    }
}

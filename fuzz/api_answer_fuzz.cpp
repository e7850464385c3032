// Feeds arbitrary answers to everything that reads what the backend sends:
// the status check (with the error body's charset and "detail"), the object
// and history decoders, the polish reader, the member readers callers use on
// the other answers, and the user text of whatever failure comes out.
//
// Input: byte 0 picks the status, byte 1 the Content-Type; the rest is the
// body. Besides crashes, leaks and hangs it checks what must hold for any
// answer: only the client's own error kinds ever leave a reader, a 2xx always
// passes the status check, a decoded answer writes out and reads back equal,
// a history item survives the trip through its stored form, the history
// decoder (element by element while parsing) reads every answer as parsing it
// whole and then walking the array would, and every failure has a user text.

#include "models/api_exceptions.h"
#include "models/history_item.h"
#include "models/json_members.h"
#include "models/polish_result.h"
#include "services/api_answers.h"
#include "services/api_errors.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

/// Checks the failure that is being handled: one of ours, with a user text.
void checkFailure() {
    const std::exception_ptr failure = std::current_exception();
    try {
        std::rethrow_exception(failure);
    } catch (const ApiFormatException&) {
    } catch (const ApiTypeException&) {
    } catch (const ApiServiceException&) {
    } catch (...) {
        require(false, "a reader let through a failure that is not the client's own");
    }
    require(!describeApiError(failure).isEmpty(), "a failure without a user text");
    (void)looksLikeOffline(failure);
}

void checkRoundTrip(const Json::Value& value) {
    const std::string text = value.dump();
    require(Json::parse(QByteArrayView(text.data(), qsizetype(text.size()))) == value,
            "a decoded answer does not read back equal");
    (void)Json::plainText(value);
}

/// The members that callers pick from the plain answers, each read as they read it.
void readMembers(const Json::Value& object) {
    for (const char* key : {"raw_text", "text", "translated", "result", "status", "id", "session_id",
                            "transcript", "summary", "error", "detail"}) {
        try {
            (void)Json::readString(object, key);
        } catch (...) {
            checkFailure();
        }
        (void)Json::readAsText(object, key);
    }
    try {
        (void)Json::readStringList(object, "changes");
    } catch (...) {
        checkFailure();
    }
}

void checkHistoryItem(const HistoryItem& item) {
    const HistoryItem again = HistoryItem::fromJson(item.toJson());
    require(again.id() == item.id() && again.mode() == item.mode() && again.rawText() == item.rawText() &&
                again.resultText() == item.resultText(),
            "a history item's texts change in its stored form");
    require(again.createdAtMicrosSinceEpoch() == item.createdAtMicrosSinceEpoch(),
            "a history item's creation time changes in its stored form");
}

/// How a history answer was read: the elements taken, then the failure's text if any.
struct HistoryReading {
    std::vector<Json::Value> elements;
    std::string failure;
};

/// What the history decoder does with each element.
void takeHistoryEntry(HistoryReading& reading, const Json::Value& element) {
    Json::requireObject(element, "a history entry");
    (void)HistoryItem::fromJson(element);
    reading.elements.push_back(element);
}

/// The history answer read element by element while it is parsed.
HistoryReading readStreamed(QByteArrayView body) {
    HistoryReading reading;
    try {
        Json::parseArray(body, "the history answer",
                         [&reading](Json::Value&& element) { takeHistoryEntry(reading, element); });
    } catch (const ApiException& error) {
        reading.failure = error.what();
    }
    return reading;
}

/// The same answer parsed whole, then walked.
HistoryReading readWhole(QByteArrayView body) {
    HistoryReading reading;
    try {
        const Json::Value answer = Json::parse(body);
        if (!answer.is_array()) {
            throw ApiTypeException(QStringLiteral("the history answer is %1, expected an array")
                                       .arg(QLatin1String(answer.type_name())));
        }
        for (const Json::Value& element : answer) {
            takeHistoryEntry(reading, element);
        }
    } catch (const ApiException& error) {
        reading.failure = error.what();
    }
    return reading;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    static const int kStatuses[] = {200, 204, 299, 400, 404, 413, 422, 500, 502, 503};
    static const char* const kContentTypes[] = {
        "application/json",
        "application/json; charset=utf-8",
        "text/plain",
        "text/plain; charset=UTF-8",
        R"(text/html; charset="iso-8859-1")",
        "text/plain; charset=utf-16",
        "text/plain; charset=x-none",
        "",
    };
    const int status = kStatuses[data[0] % std::size(kStatuses)];
    const QByteArray contentType(kContentTypes[data[1] % std::size(kContentTypes)]);
    const QByteArray body(reinterpret_cast<const char*>(data) + 2, qsizetype(size - 2));

    try {
        ApiAnswers::ensureSuccess(status, body, contentType);
        require(status >= 200 && status <= 299, "a failing status passed the check");
    } catch (...) {
        require(status < 200 || status > 299, "a 2xx answer failed the status check");
        checkFailure();
    }

    try {
        const Json::Value object = ApiAnswers::decodeObject(body);
        checkRoundTrip(object);
        readMembers(object);
        try {
            const PolishResult polish = PolishResult::fromJson(object);
            require(PolishResult::fromJson(polish.toJson()) == polish,
                    "a polish result changes when written");
        } catch (...) {
            checkFailure();
        }
    } catch (...) {
        checkFailure();
    }

    try {
        for (const HistoryItem& item : ApiAnswers::decodeHistory(body)) {
            checkHistoryItem(item);
        }
    } catch (...) {
        checkFailure();
    }

    const HistoryReading streamed = readStreamed(body);
    const HistoryReading whole = readWhole(body);
    require(streamed.failure == whole.failure, "the history decoder fails otherwise than a whole parse");
    // On a failure no item is returned, whatever was taken before it.
    require(!streamed.failure.empty() || streamed.elements == whole.elements,
            "the history decoder reads other items than a whole parse");

    // Any text a server puts in its message goes through the user-text rules.
    const std::exception_ptr service = std::make_exception_ptr(ApiServiceException(QString::fromUtf8(body)));
    require(!describeApiError(service).isEmpty(), "a service error without a user text");
    return 0;
}

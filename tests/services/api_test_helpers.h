#pragma once

#include "models/json_members.h"
#include "services/api_client.h"
#include "services/api_errors.h"
#include "support/wait_for_task.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <exception>
#include <functional>
#include <optional>

/// One client call whose result is shown as JSON, so tables can hold any operation.
using ApiCall = std::function<QCoro::Task<Json::Value>(const ApiClient&)>;

/// What a call ended with: a value or a failure.
struct Outcome {
    std::optional<Json::Value> value;
    std::exception_ptr error;
};

/// Runs @p call to its end on the event loop.
inline Outcome runCall(const ApiCall& call, const ApiClient& client) {
    try {
        return {waitForTask(call(client)), nullptr};
    } catch (...) {
        return {std::nullopt, std::current_exception()};
    }
}

/// The kind of a failure, as a short word for tables.
inline QString kindOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ApiTimeoutException&) {
        return QStringLiteral("timeout");
    } catch (const ApiNetworkException&) {
        return QStringLiteral("network");
    } catch (const ApiTransportException&) {
        return QStringLiteral("transport");
    } catch (const ApiServiceException&) {
        return QStringLiteral("service");
    } catch (const ApiFormatException&) {
        return QStringLiteral("format");
    } catch (const ApiTypeException&) {
        return QStringLiteral("type");
    } catch (...) {
        return QStringLiteral("other");
    }
}

/// The message of one of our failures; empty for anything else.
inline QString messageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ApiException& apiError) {
        return apiError.message();
    } catch (...) {
        return {};
    }
}

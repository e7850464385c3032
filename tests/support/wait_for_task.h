#pragma once

#include <QCoroTask>
#include <exception>
#include <optional>
#include <type_traits>

/// Runs @p task to its end in a nested event loop and returns its result, or
/// rethrows its exception. (QCoro::waitFor alone never returns when the task
/// throws.)
template <typename T>
T waitForTask(QCoro::Task<T> task) {
    using Result = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;
    Result result{};
    std::exception_ptr error;
    QCoro::waitFor([](QCoro::Task<T> task, Result& result, std::exception_ptr& error) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
            } else {
                result.emplace(co_await std::move(task));
            }
        } catch (...) {
            error = std::current_exception();
        }
    }(std::move(task), result, error));
    if (error) {
        std::rethrow_exception(error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*result);
    }
}

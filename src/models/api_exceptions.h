#pragma once

#include <QString>
#include <chrono>
#include <exception>
#include <string>

/// Base of every failure the backend client raises. `what()` is the textual
/// form a person reads; `message()` is the part after the kind.
class ApiException : public std::exception {
public:
    [[nodiscard]] const char* what() const noexcept override { return m_text.c_str(); }
    [[nodiscard]] const QString& message() const noexcept { return m_message; }

protected:
    /// The textual form is "<kind>: <message>".
    ApiException(const char* kind, QString message);

private:
    QString m_message;
    std::string m_text;
};

/// The whole exchange did not finish within the operation's time limit.
class ApiTimeoutException : public ApiException {
public:
    explicit ApiTimeoutException(std::chrono::milliseconds limit);
};

/// The HTTP exchange broke above the socket (for instance the connection closed
/// before the full answer header arrived).
class ApiTransportException : public ApiException {
public:
    explicit ApiTransportException(QString message);

protected:
    ApiTransportException(const char* kind, QString message);
};

/// The connection could not be made or broke at the socket level (name lookup,
/// no route, refused). Also a transport failure, but always told apart first.
class ApiNetworkException : public ApiTransportException {
public:
    explicit ApiNetworkException(QString message);
};

/// A backend on this machine refused the connection: nothing listens at its
/// port, so the local service is not running. The network itself is fine.
class ApiLocalServiceDownException : public ApiNetworkException {
public:
    ApiLocalServiceDownException();
};

/// The backend answered with a status outside 200–299. Textual form:
/// "Exception: " followed by the message.
class ApiServiceException : public ApiException {
public:
    /// @p httpStatus is the answer's status; 0 when the failure came from a
    /// successful answer that lacked something. @p detail is what the backend
    /// itself said, when it said something.
    explicit ApiServiceException(QString message, int httpStatus = 0, QString detail = {});

    [[nodiscard]] int httpStatus() const noexcept { return m_httpStatus; }
    /// The backend's own words for the refusal (its "detail"); empty when it gave none.
    [[nodiscard]] const QString& detail() const noexcept { return m_detail; }

private:
    int m_httpStatus;
    QString m_detail;
};

/// An answer body that is not valid text in its charset or not valid JSON.
class ApiFormatException : public ApiException {
public:
    explicit ApiFormatException(QString message);
};

/// An answer, or one of its members, of another JSON type than expected.
class ApiTypeException : public ApiException {
public:
    explicit ApiTypeException(QString message);
};

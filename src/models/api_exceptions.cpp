/*
 * Builds each exception's textual form by passing a kind label up to ApiException, which keeps the
 * message and composes "<kind>: <message>" once, so what() returns a pointer into a string owned
 * by the exception itself. Subclasses differ only in the kind they pass and, for service failures,
 * in the status and detail they keep.
 */
#include "models/api_exceptions.h"

// m_text reads the member m_message, not the moved-from parameter; this works only because
// m_message is declared before m_text and is therefore initialized first.
ApiException::ApiException(const char* kind, QString message)
    : m_message(std::move(message))
    , m_text(std::string(kind) + ": " + m_message.toStdString()) {}

// A 5000 ms limit gives "TimeoutException: no complete answer within 5000 ms".
ApiTimeoutException::ApiTimeoutException(std::chrono::milliseconds limit)
    : ApiException("TimeoutException",
                   QStringLiteral("no complete answer within %1 ms").arg(qint64(limit.count()))) {}

ApiTransportException::ApiTransportException(QString message)
    : ApiTransportException("TransportException", std::move(message)) {}

ApiTransportException::ApiTransportException(const char* kind, QString message)
    : ApiException(kind, std::move(message)) {}

ApiNetworkException::ApiNetworkException(QString message)
    : ApiTransportException("NetworkException", std::move(message)) {}

ApiLocalServiceDownException::ApiLocalServiceDownException()
    : ApiNetworkException(QStringLiteral("Connection refused by the local service")) {}

ApiServiceException::ApiServiceException(QString message, int httpStatus, QString detail)
    : ApiException("Exception", std::move(message))
    , m_httpStatus(httpStatus)
    , m_detail(std::move(detail)) {}

ApiFormatException::ApiFormatException(QString message)
    : ApiException("FormatException", std::move(message)) {}

ApiTypeException::ApiTypeException(QString message)
    : ApiException("TypeException", std::move(message)) {}

#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <stdexcept>

/// Writing an export (history, a transcript) to a file the user chose.
namespace ExportFile {

/// An export could not be written; what() is the message shown to the user.
class WriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Writes @p content to @p path whole or not at all: into a temporary file
/// beside it, renamed over @p path once complete. Throws WriteError.
void write(const QString& path, const QByteArray& content);

/// Runs @p render and writes its result to @p path on the thread pool; the
/// message of the failure, empty when written.
[[nodiscard]] QCoro::Task<QString> writeOffThread(QString path, std::function<QByteArray()> render);

} // namespace ExportFile

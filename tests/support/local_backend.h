#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

/// pelkora-server on a port the system picks, with its offline providers
/// whatever the caller's environment configures, and @p arguments besides;
/// stopped on destruction.
class LocalBackend {
public:
    explicit LocalBackend(const QString& program, const QStringList& arguments = {});
    ~LocalBackend();

    /// Waits for the line that names the address; empty when the program ended
    /// or said nothing within 10 s (output() then tells why).
    QString waitForBaseUrl();
    [[nodiscard]] QString output() const { return m_output; }

private:
    QProcess m_process;
    QString m_output;
};

/// A program run to its end (at most 60 s): exit code (-1 when it crashed or
/// hung), standard output, standard error.
struct Finished {
    int exitCode = -1;
    QString out;
    QString err;
};
Finished run(const QString& program, const QStringList& arguments);

/// Speech for the virtual microphone: @p text spoken in Mandarin into the WAV
/// file @p path. Its length in milliseconds, or 0 when it could not be made.
qint64 makeSpeech(const QString& path, const QString& text);

/// Whether the sound server has the virtual microphone "vmic" of scripts/test-env.
bool hasVirtualMicrophone();

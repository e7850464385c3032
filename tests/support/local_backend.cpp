#include "support/local_backend.h"

#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QRegularExpression>

LocalBackend::LocalBackend(const QString& program, const QStringList& arguments) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : environment.keys()) {
        if (name.startsWith(u"PELKORA_ASR_"_qs) || name.startsWith(u"PELKORA_LLM_"_qs)) {
            environment.remove(name);
        }
    }
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(program, QStringList{u"--port"_qs, u"0"_qs} + arguments);
}

LocalBackend::~LocalBackend() {
    m_process.terminate();
    m_process.waitForFinished(5000);
}

QString LocalBackend::waitForBaseUrl() {
    static const QRegularExpression listening(u"listening on (http://\\S+)"_qs);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000 && m_process.state() != QProcess::NotRunning) {
        m_process.waitForReadyRead(100);
        m_output += QString::fromUtf8(m_process.readAll());
        const auto match = listening.match(m_output);
        if (match.hasMatch()) {
            return match.captured(1);
        }
    }
    return {};
}

Finished run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    Finished finished;
    if (process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit) {
        finished.exitCode = process.exitCode();
    }
    finished.out = QString::fromUtf8(process.readAllStandardOutput());
    finished.err = QString::fromUtf8(process.readAllStandardError());
    return finished;
}

qint64 makeSpeech(const QString& path, const QString& text) {
    if (run(u"espeak-ng"_qs, {u"-v"_qs, u"cmn"_qs, u"-w"_qs, path, text}).exitCode != 0) {
        return 0;
    }
    const Finished soxi = run(u"soxi"_qs, {u"-D"_qs, path});
    return soxi.exitCode == 0 ? qRound64(soxi.out.toDouble() * 1000) : 0;
}

bool hasVirtualMicrophone() {
    const Finished sources = run(u"pactl"_qs, {u"list"_qs, u"short"_qs, u"sources"_qs});
    return sources.exitCode == 0 && sources.out.contains(u"\tvmic\t"_qs);
}

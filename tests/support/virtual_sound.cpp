/*
 * Drives the sound server through its pactl and pacat command-line tools. run() executes one tool
 * and turns any failure into a test failure, and recordingStreams() joins two pactl listings by
 * source index. SecondMicrophone loads a null sink and a remapped source, then keeps a silent
 * playback stream running. It keeps the module indices so that unplug() can unload them.
 */
#include "support/virtual_sound.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QTest>
#include <algorithm>

namespace VirtualSound {

// A 10-second timeout, a crash and a nonzero exit all count as failure. The failure message
// carries the command line and its stderr. qFail only records the failure, so the caller goes on
// with an empty string.
QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        QTest::qFail(qPrintable(program + u' ' + arguments.join(u' ') + u" failed: "_qs +
                                QString::fromUtf8(process.readAllStandardError())),
                     __FILE__, __LINE__);
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The string is split at every blank, so no single argument passed this way may contain one.
QString pactl(const QString& arguments) {
    return run(u"pactl"_qs, arguments.split(u' '));
}

QMap<QString, QString> recordingStreams() {
    // "pactl list short" prints tab-separated lines: a source is index, name, …;
    // a source output is index, source index, client, driver, ….
    QMap<QString, QString> sourceNames;
    for (const QString& line : pactl(u"list short sources"_qs).split(u'\n')) {
        sourceNames.insert(line.section(u'\t', 0, 0), line.section(u'\t', 1, 1));
    }
    QMap<QString, QString> streams;
    for (const QString& line : pactl(u"list short source-outputs"_qs).split(u'\n')) {
        // The driver column keeps only streams of clients connected over the native protocol. A
        // stream whose source index is not in the source listing maps to an empty name.
        if (line.section(u'\t', 3, 3) == u"protocol-native.c") {
            streams.insert(line.section(u'\t', 0, 0), sourceNames.value(line.section(u'\t', 1, 1)));
        }
    }
    return streams;
}

SecondMicrophone::SecondMicrophone() {
    // load-module prints the new module's index. It is collected here so unplug() can unload the
    // module.
    m_modules << pactl(QStringLiteral("load-module module-null-sink sink_name=%1 rate=16000 channels=1")
                           .arg(QString::fromLatin1(kSink)));
    // The description is one pactl argument, so it is not split at blanks.
    m_modules << run(
        u"pactl"_qs,
        {u"load-module"_qs, u"module-remap-source"_qs,
         QStringLiteral("source_name=%1").arg(QString::fromLatin1(kSource)),
         QStringLiteral("master=%1.monitor").arg(QString::fromLatin1(kSink)), u"channels=1"_qs,
         u"channel_map=mono"_qs, u"master_channel_map=mono"_qs,
         QStringLiteral("source_properties=device.description=%1").arg(QString::fromUtf8(kName))});
    // pacat reads /dev/zero, an endless supply of zero bytes, so the sink always receives silent
    // s16le samples.
    m_silence.setStandardInputFile(u"/dev/zero"_qs);
    m_silence.start(u"pacat"_qs,
                    {u"--playback"_qs, u"-d"_qs, QString::fromLatin1(kSink), u"--raw"_qs, u"--rate=16000"_qs,
                     u"--channels=1"_qs, u"--format=s16le"_qs, u"--latency-msec=20"_qs});
    // Qt learns of new devices from the server's events: wait until it lists this one.
    const bool listed = QTest::qWaitFor([] {
        const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
        return std::any_of(inputs.begin(), inputs.end(),
                           [](const QAudioDevice& input) { return input.id() == kSource; });
    });
    // qFail only records the failure, so the constructor still returns and the destructor unloads
    // whatever was loaded.
    if (!listed) {
        QTest::qFail("Qt never listed the second microphone", __FILE__, __LINE__);
    }
}

SecondMicrophone::~SecondMicrophone() {
    unplug();
}

void SecondMicrophone::unplug() {
    // The silent playback stream is stopped and reaped before the sink it plays into is unloaded.
    m_silence.kill();
    m_silence.waitForFinished();
    // The source before the sink it listens to.
    while (!m_modules.isEmpty()) {
        // execute() reports no failure to the test, so every module is tried even when one fails
        // to unload. The list ends empty, so a later unplug() from the destructor unloads nothing.
        QProcess::execute(u"pactl"_qs, {u"unload-module"_qs, m_modules.takeLast()});
    }
}

} // namespace VirtualSound

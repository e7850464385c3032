#include "media_probe.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

/// `pelkora record` end to end: the real recorder service behind the command
/// line, against the virtual microphone of scripts/test-env.
class PelkoraRecordTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    /// Runs `pelkora record --seconds 1.5 OUT` with @p environment; exit code, stdout, stderr.
    std::tuple<int, QByteArray, QByteArray> record(const QString& out,
                                                   const QProcessEnvironment& environment) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(PELKORA_CLI), {u"record"_qs, u"--seconds"_qs, u"1.5"_qs, out});
        process.waitForFinished(30000);
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAllStandardOutput(), process.readAllStandardError()};
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // Longer than the recording, so it covers all of it.
        QCOMPARE(QProcess::execute(u"espeak-ng"_qs,
                                   {u"-v"_qs, u"cmn"_qs, u"-w"_qs, m_dir.filePath(u"speech.wav"_qs),
                                    u"你好，这是一次比较长的录音测试，请继续说下去。"_qs}),
                 0);
    }

    void recordsTheMicrophone_data() {
        QTest::addColumn<bool>("speech");
        QTest::newRow("silence") << false;
        QTest::newRow("speech") << true;
    }
    void recordsTheMicrophone() {
        QFETCH(bool, speech);
        QProcess speaker;
        if (speech) {
            speaker.start(u"paplay"_qs, {u"-d"_qs, u"vsink"_qs, m_dir.filePath(u"speech.wav"_qs)});
            QVERIFY(speaker.waitForStarted());
        }
        const QString out = m_dir.filePath(u"out.m4a"_qs);
        const auto [exitCode, stdoutText, stderrText] = record(out, QProcessEnvironment::systemEnvironment());
        speaker.kill();
        speaker.waitForFinished();

        QVERIFY2(exitCode == 0, stderrText.constData());
        const QJsonObject printed = QJsonDocument::fromJson(stdoutText).object();
        QCOMPARE(printed.keys(),
                 (QStringList{u"bytes"_qs, u"duration_ms"_qs, u"mime_type"_qs, u"peak_level"_qs}));
        // The loudest sample it heard: nothing from the silent microphone, clearly something from speech.
        const double peak = printed[u"peak_level"_qs].toDouble();
        QVERIFY2(speech ? peak > 0.05 : peak < 0.01, stdoutText.constData());
        QVERIFY(stdoutText.startsWith(R"({"mime_type":"audio/mp4","duration_ms":)"));
        QCOMPARE(printed[u"bytes"_qs].toInteger(), QFileInfo(out).size());
        const qint64 durationMs = printed[u"duration_ms"_qs].toInteger();
        QVERIFY2(durationMs >= 1500 && durationMs < 1700, stdoutText.constData());

        const ProbedAudio probed = probeAudio(out);
        QCOMPARE(probed.codec, u"aac"_qs);
        QCOMPARE(probed.profile, u"LC"_qs);
        QCOMPARE(probed.sampleRate, 16000);
        QCOMPARE(probed.channels, 1);
        // The file holds what was reported (a loaded machine may record a little longer).
        QVERIFY2(std::abs(probed.durationMs - durationMs) <= 150, qPrintable(QString::number(probed.durationMs)));
    }

    void reportsAMissingMicrophone() {
        const QString out = m_dir.filePath(u"none.m4a"_qs);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"PULSE_SERVER"_qs, u"unix:/nonexistent/pelkora-no-sound-server"_qs);
        const auto [exitCode, stdoutText, stderrText] = record(out, environment);

        QCOMPARE(exitCode, 1);
        QCOMPARE(stdoutText, QByteArray());
        // Qt's audio backend may log its own line first.
        const QString expected = u"启动录音失败：没有找到麦克风：系统中没有可用的音频输入设备。"
                                 "请连接麦克风，或在系统的声音设置中启用输入设备。\n"_qs;
        QVERIFY2(QString::fromUtf8(stderrText).endsWith(expected), stderrText.constData());
        QVERIFY(!QFileInfo::exists(out));
    }
};

QTEST_GUILESS_MAIN(PelkoraRecordTest)
#include "pelkora_record_test.moc"

/*
 * Runs the built pelkora command-line program as a child process against a ScriptedHttpServer in
 * this process. Each test checks the exit code, standard output, error text and the request the
 * server recorded. commands() takes one row of commands_data() at a time: it queues the row's
 * response, points the CLI at the server or at a closed port, and waits with the event loop
 * running so the server can answer. badCommandLines() and helpPrintsUsage() check argument
 * handling. imeSetup() checks the ime subcommands against a temporary data directory.
 */
#include "support/scripted_http_server.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using Response = ScriptedHttpServer::Response;

// Lets Response travel through QTest's data columns, which hold their values as QVariant.
Q_DECLARE_METATYPE(Response)

namespace {

/// Stands for the scripted server's base URL in the argument tables.
constexpr auto kServer = "{server}";

// The probe listens on a port the system picks and is destroyed on return, which leaves that port
// with no listener. It serves the rows that expect an unreachable server.
QString closedPortUrl() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
}

// Builds the expected stderr bytes for a failed request: a fixed prefix, the error's text, then a
// fixed hint line, encoded as UTF-8.
QByteArray failedWith(const QString& textualForm) {
    return (QStringLiteral("请求失败：") + textualForm +
            QStringLiteral("\n若持续失败，请刷新页面或检查网络。\n"))
        .toUtf8();
}

} // namespace

class PelkoraCliTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void commands_data();
    void commands();
    void badCommandLines_data();
    void badCommandLines();
    void helpPrintsUsage_data();
    void helpPrintsUsage();
    void imeSetup();

private:
    // Holds the clip files for the whole run and is removed together with the test object.
    QTemporaryDir m_dir;
};

void PelkoraCliTest::initTestCase() {
    QVERIFY(m_dir.isValid());
    // Both files hold the same six bytes, so the transcribe rows differ only in MIME type. Six
    // bytes encode to eight Base64 characters with no padding, the audio_base64 value that the
    // rows expect.
    for (const char* name : {"clip.wav", "clip.m4a"}) {
        QFile file(m_dir.filePath(QLatin1String(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("RIFF\x01\x02");
    }
}

void PelkoraCliTest::commands_data() {
    QTest::addColumn<QStringList>("arguments"); // after --api-base-url
    QTest::addColumn<QString>("baseUrl");
    QTest::addColumn<Response>("response");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<QByteArray>("request"); // "METHOD target body" the server saw; empty = not checked

    const QString wav = m_dir.filePath(QStringLiteral("clip.wav"));
    const QString m4a = m_dir.filePath(QStringLiteral("clip.m4a"));
    Response midHeader;
    midHeader.ending = Response::Ending::CloseMidHeader;

    // The server's answer contains extra blanks, yet the expected output is compact one-line JSON
    // with a newline, so the CLI re-serialises the answer. The request check ends in "GET /health
    // " because a GET sends an empty body.
    QTest::newRow("health") << QStringList{"health"} << kServer
                            << Response::json(200, R"({"ok":true, "asr_provider" : "mock"})") << 0
                            << QByteArray("{\"ok\":true,\"asr_provider\":\"mock\"}\n") << QByteArray()
                            << QByteArray("GET /health ");
    // A 500 gives exit 1 and empty stdout. The message includes the status and the raw body.
    QTest::newRow("health failing") << QStringList{"health"} << kServer << Response::json(500, "{}") << 1
                                    << QByteArray() << failedWith(QStringLiteral("Exception: API 500: {}"))
                                    << QByteArray();
    // The URL comes from closedPortUrl, so no request reaches the scripted server. A failed
    // connection has its own exit code, 2, and its own message without the failedWith frame.
    QTest::newRow("health unreachable: exit 2")
        << QStringList{"health"} << closedPortUrl() << Response() << 2 << QByteArray()
        << QStringLiteral("本机识别服务（pelkora-server）没有运行，请启动它后重试。\n").toUtf8()
        << QByteArray();
    // With no options, the request carries language zh-CN, a MIME type taken from the .wav
    // extension, duration 0 and the simplified script.
    QTest::newRow("transcribe wav, defaults")
        << QStringList{"transcribe", wav} << kServer
        << Response::json(200, R"({"raw_text":"你好","provider":"x"})") << 0
        << QStringLiteral("{\"raw_text\":\"你好\",\"provider\":\"x\"}\n").toUtf8() << QByteArray()
        << QByteArray(R"(POST /v1/dictation/transcribe {"language":"zh-CN","mime_type":"audio/wav",)"
                      R"("duration_ms":0,"chinese_script":"simplified","audio_base64":"UklGRgEC"})");
    // Options may come before or after the file. Both "--name value" and "--name=value" forms are
    // accepted, and --mime overrides the extension.
    QTest::newRow("transcribe with options")
        << QStringList{"transcribe", "--duration-ms", "1500", m4a, "--mime=audio/ogg"} << kServer
        << Response::json(200, "{}") << 0 << QByteArray("{}\n") << QByteArray()
        << QByteArray(R"(POST /v1/dictation/transcribe {"language":"zh-CN","mime_type":"audio/ogg",)"
                      R"("duration_ms":1500,"chinese_script":"simplified","audio_base64":"UklGRgEC"})");
    // The .m4a extension maps to audio/mp4.
    QTest::newRow("transcribe m4a")
        << QStringList{"transcribe", m4a} << kServer << Response::json(200, "{}") << 0 << QByteArray("{}\n")
        << QByteArray()
        << QByteArray(R"(POST /v1/dictation/transcribe {"language":"zh-CN",)"
                      R"("mime_type":"audio/mp4","duration_ms":0,"chinese_script":"simplified",)"
                      R"("audio_base64":"UklGRgEC"})");
    // The answer lacks polished and provider, yet the output has both: an empty polished and
    // provider mock. The output therefore carries fields that the answer left out.
    QTest::newRow("polish reads the answer")
        << QStringList{"polish", "嗯我们走吧"} << kServer << Response::json(200, R"({"changes":["去掉嗯"]})")
        << 0
        << QStringLiteral("{\"polished\":\"\",\"changes\":[\"去掉嗯\"],\"provider\":\"mock\"}\n").toUtf8()
        << QByteArray()
        << QStringLiteral(
               R"(POST /v1/polish {"text":"嗯我们走吧","mode":"dictation","chinese_script":"simplified"})")
               .toUtf8();
    QTest::newRow("translate")
        << QStringList{"translate", "hello", "--from", "en", "--to", "zh"} << kServer
        << Response::json(200, R"({"translated":"你好","x":1})") << 0
        << QStringLiteral("{\"translated\":\"你好\",\"x\":1}\n").toUtf8() << QByteArray()
        << QByteArray(R"(POST /v1/translate {"text":"hello","source_lang":"en","target_lang":"zh"})");
    QTest::newRow("speak-edit")
        << QStringList{"speak-edit", "原文", "--instruction", "更短"} << kServer
        << Response::json(200, R"({"result":"短"})") << 0 << QStringLiteral("{\"result\":\"短\"}\n").toUtf8()
        << QByteArray()
        << QStringLiteral(R"(POST /v1/speak-edit {"selected_text":"原文","instruction":"更短"})").toUtf8();
    QTest::newRow("session") << QStringList{"session", "abc"} << kServer
                             << Response::json(200, R"({"status":"ready"})") << 0
                             << QByteArray("{\"status\":\"ready\"}\n") << QByteArray()
                             << QByteArray("GET /v1/recording/sessions/abc ");
    // Dates are printed in a fixed millisecond form. A Z timestamp keeps its Z, and a date alone
    // becomes 00:00:00.000 with no suffix. Missing mode and text fields get values, and the
    // unknown x is dropped.
    QTest::newRow("history") << QStringList{"history"} << kServer
                             << Response::json(200,
                                               R"([{"id":"r1","created_at":"2024-05-06T07:08:09Z","x":0},)"
                                               R"({"id":"r2","mode":"translate","created_at":"2024-05-06"}])")
                             << 0
                             << QByteArray(R"([{"id":"r1","mode":"dictation","raw_text":"","result_text":"",)"
                                           R"("created_at":"2024-05-06T07:08:09.000Z"},)"
                                           R"({"id":"r2","mode":"translate","raw_text":"","result_text":"",)"
                                           R"("created_at":"2024-05-06T00:00:00.000"}])"
                                           "\n")
                             << QByteArray() << QByteArray("GET /v1/history ");

    // A 503 that carries a detail gives a message that does not repeat the body, unlike the 500
    // rows.
    QTest::newRow("service error") << QStringList{"polish", "x"} << kServer
                                   << Response::json(503, R"({"detail":"busy"})") << 1 << QByteArray()
                                   << failedWith(QStringLiteral("Exception: 服务未配置")) << QByteArray();
    QTest::newRow("offline: exit 2")
        << QStringList{"polish", "x"} << closedPortUrl() << Response() << 2 << QByteArray()
        << QStringLiteral("本机识别服务（pelkora-server）没有运行，请启动它后重试。\n").toUtf8()
        << QByteArray();
    // CloseMidHeader makes the read of the header fail. This message has a different prefix from
    // failedWith and no hint line.
    QTest::newRow("closed mid-header")
        << QStringList{"session", "s"} << kServer << midHeader << 1 << QByteArray()
        << QByteArray("网络请求失败：Connection closed before full header was received\n") << QByteArray();
    // A JSON object where an array is expected fails with a type message instead of an empty list.
    QTest::newRow("type error") << QStringList{"history"} << kServer << Response::json(200, "{}") << 1
                                << QByteArray()
                                << failedWith(QStringLiteral("TypeException: the history answer is object, "
                                                             "expected an array"))
                                << QByteArray();
    // Hostile answers: nothing crashes, each says what went wrong.
    const QByteArray deep = QByteArray(100'000, '[') + QByteArray(100'000, ']');
    const QByteArray tooDeep = failedWith(QStringLiteral("FormatException: answer nests arrays and objects "
                                                         "deeper than 256 levels"));
    // deep is 200 000 bytes: 100 000 opening brackets, then as many closing ones. It is
    // well-formed JSON nested far past the 256-level limit the message names, and both health and
    // session must refuse it.
    QTest::newRow("health nested 100 000 deep")
        << QStringList{"health"} << kServer << Response::json(200, deep) << 1 << QByteArray() << tooDeep
        << QByteArray();
    QTest::newRow("session nested 100 000 deep")
        << QStringList{"session", "s"} << kServer << Response::json(200, deep) << 1 << QByteArray() << tooDeep
        << QByteArray();
    // 1e400 is beyond the range of a double. The error message repeats the body exactly as it was
    // received.
    QTest::newRow("1e400 in an error answer")
        << QStringList{"polish", "x"} << kServer << Response::json(500, R"({"detail":1e400})") << 1
        << QByteArray() << failedWith(QStringLiteral(R"(Exception: API 500: {"detail":1e400})"))
        << QByteArray();
    // An empty Endless body makes the server stream runs of '[' with no length. The expected
    // message names the size at which the client stops reading.
    Response endless = Response::json(200, {});
    endless.ending = Response::Ending::Endless;
    QTest::newRow("endless history") << QStringList{"history"} << kServer << endless << 1 << QByteArray()
                                     << QByteArray(
                                            "网络请求失败：Answer larger than 64 MiB, reading stopped\n")
                                     << QByteArray();
    // The unreadable file is reported with its path and the system's error text. The queued
    // Response is a default one.
    QTest::newRow("missing file") << QStringList{"transcribe", m_dir.filePath(QStringLiteral("none.wav"))}
                                  << kServer << Response() << 1 << QByteArray()
                                  << ("无法读取 " + m_dir.filePath(QStringLiteral("none.wav")) +
                                      QStringLiteral("：No such file or directory\n"))
                                         .toUtf8()
                                  << QByteArray();
}

void PelkoraCliTest::commands() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, baseUrl);
    QFETCH(Response, response);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(QByteArray, request);

    ScriptedHttpServer server;
    server.enqueue(response);
    QProcess process;
    process.start(
        QStringLiteral(PELKORA_CLI),
        QStringList{"--api-base-url", baseUrl == QLatin1String(kServer) ? server.baseUrl() : baseUrl} +
            arguments);
    QSignalSpy finished(&process, &QProcess::finished);
    QVERIFY(finished.wait(30000)); // the event loop keeps serving meanwhile

    const QByteArray stderrText = process.readAllStandardError();
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // The stderr text becomes the failure message, so a wrong exit code shows why it happened.
    QVERIFY2(process.exitCode() == exitCode, stderrText.constData());
    QCOMPARE(process.readAllStandardOutput(), out);
    // A failing row with an empty err leaves stderr unchecked. A successful row must leave stderr
    // empty.
    if (!err.isEmpty() || exitCode == 0) {
        QCOMPARE(stderrText, err);
    }
    if (!request.isEmpty()) {
        QCOMPARE(server.requests().size(), 1);
        const auto& seen = server.requests().first();
        // Method, target and body are joined with single blanks, so an empty GET body leaves a
        // trailing blank.
        QCOMPARE(seen.method + ' ' + seen.target + ' ' + seen.body, request);
    }
}

void PelkoraCliTest::badCommandLines_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no command") << QStringList{};
    QTest::newRow("unknown command") << QStringList{"dance"};
    QTest::newRow("unknown global option") << QStringList{"--verbose", "health"};
    QTest::newRow("extra argument") << QStringList{"health", "now"};
    QTest::newRow("missing text") << QStringList{"polish"};
    QTest::newRow("missing file") << QStringList{"transcribe"};
    QTest::newRow("duration not a number") << QStringList{"transcribe", "a.wav", "--duration-ms", "soon"};
    QTest::newRow("option without value") << QStringList{"transcribe", "a.wav", "--mime"};
    // fr is not one of the accepted language codes, so the command line is refused.
    QTest::newRow("unknown language") << QStringList{"translate", "hi", "--from", "fr", "--to", "zh"};
    QTest::newRow("missing target") << QStringList{"translate", "hi", "--from", "en"};
    QTest::newRow("missing instruction") << QStringList{"speak-edit", "text"};
    QTest::newRow("record without length") << QStringList{"record", "out.m4a"};
    QTest::newRow("record length not a number") << QStringList{"record", "--seconds", "soon", "out.m4a"};
    QTest::newRow("record without file") << QStringList{"record", "--seconds", "2"};
}

void PelkoraCliTest::badCommandLines() {
    QFETCH(QStringList, arguments);

    ScriptedHttpServer server;
    QProcess process;
    // A server is listening, so an empty requests() shows that the command line was refused before
    // any request was sent.
    process.start(QStringLiteral(PELKORA_CLI), QStringList{"--api-base-url", server.baseUrl()} + arguments);
    QSignalSpy finished(&process, &QProcess::finished);
    QVERIFY(finished.wait(30000));

    // Every malformed command line must give exit code 64, empty stdout and the usage line on
    // stderr.
    QCOMPARE(process.exitCode(), 64);
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
    QVERIFY(process.readAllStandardError().contains("usage: pelkora [--api-base-url URL] COMMAND"));
    QVERIFY(server.requests().isEmpty());
}

void PelkoraCliTest::helpPrintsUsage_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("--help") << QStringList{"--help"};
    QTest::newRow("-h") << QStringList{"-h"};
    QTest::newRow("help") << QStringList{"help"};
    // --help after --api-base-url exits before the port-1 URL is ever used.
    QTest::newRow("after a global option") << QStringList{"--api-base-url", "http://127.0.0.1:1", "--help"};
}

void PelkoraCliTest::helpPrintsUsage() {
    QFETCH(QStringList, arguments);

    QProcess process;
    // No server and no --api-base-url are given, because help needs neither.
    process.start(QStringLiteral(PELKORA_CLI), arguments);
    QSignalSpy finished(&process, &QProcess::finished);
    QVERIFY(finished.wait(30000));

    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    const QByteArray out = process.readAllStandardOutput();
    QVERIFY(out.startsWith("usage: pelkora [--api-base-url URL] COMMAND"));
    // The command list must include an indented health entry.
    QVERIFY(out.contains("\n  health"));
    QCOMPARE(process.readAllStandardError(), QByteArray());
}

/// pelkora ime install / status / uninstall for a user of their own (a
/// temporary data directory), with no Fcitx5 running: nothing may start one.
void PelkoraCliTest::imeSetup() {
#ifndef PELKORA_FCITX5_MODULE
    // Without the Fcitx5 module in the build there is nothing for ime install to register, so the
    // test is skipped.
    QSKIP("the Fcitx5 module is not built");
#else
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // XDG_DATA_HOME sends the CLI's user data, including the conf file it writes, into the
    // temporary directory.
    environment.insert(u"XDG_DATA_HOME"_qs, home.path());
    // Returns the exit code together with stdout followed by stderr as one string, so each
    // expectation covers both streams.
    const auto run = [&](const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(PELKORA_CLI), arguments);
        process.waitForFinished(30000);
        return std::pair{process.exitCode(),
                         QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError())};
    };
    const QString conf = home.filePath(u"fcitx5/addon/pelkora.conf"_qs);
    // The path is made absolute, as the conf file written elsewhere must name the module in full.
    const QString library = QFileInfo(QStringLiteral(PELKORA_FCITX5_MODULE)).absoluteFilePath();
    const QString notRunning = u"No Fcitx5 is running: the change takes effect when it starts.\n"_qs;

    // Before install, status exits 1 and reports no user setup and an inactive module.
    QCOMPARE(run({u"ime"_qs, u"status"_qs}), std::pair(1, u"user setup: none\nmodule: not active\n"_qs));

    QCOMPARE(run({u"ime"_qs, u"install"_qs}),
             std::pair(0, u"Installed %1 (module %2).\n"_qs.arg(conf, library) + notRunning));
    QFile written(conf);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // Fcitx5 adds ".so" itself; the path is absolute, so it loads from the build tree.
    const QByteArray expectedLine = "\nLibrary=" + library.chopped(3).toUtf8() + '\n';
    // The library path ends in ".so", and chopped(3) removes it: /b/libx.so becomes
    // "Library=/b/libx".
    QVERIFY2(written.readAll().contains(expectedLine), expectedLine.constData());
    QCOMPARE(run({u"ime"_qs, u"status"_qs}),
             std::pair(1, u"user setup: %1\nmodule: not active\n"_qs.arg(conf)));

    QCOMPARE(run({u"ime"_qs, u"uninstall"_qs}), std::pair(0, u"Removed %1.\n"_qs.arg(conf) + notRunning));
    QVERIFY(!QFileInfo::exists(conf));
    QCOMPARE(run({u"ime"_qs, u"status"_qs}), std::pair(1, u"user setup: none\nmodule: not active\n"_qs));

    // A --library path that does not exist gives exit 1, and no conf file is written.
    QCOMPARE(run({u"ime"_qs, u"install"_qs, u"--library"_qs, home.filePath(u"none.so"_qs)}).first, 1);
    QVERIFY(!QFileInfo::exists(conf));
    // Asking a running Fcitx5 to restart must not have started one.
    QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(u"org.fcitx.Fcitx5"_qs));
#endif
}

// A GUI-less main is enough because QProcess, QTemporaryDir and D-Bus need no window.
QTEST_GUILESS_MAIN(PelkoraCliTest)
#include "pelkora_cli_test.moc"

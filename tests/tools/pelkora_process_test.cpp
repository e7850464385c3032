// `pelkora process`: an audio file through the workbench's run, against the
// scripted backend at the production poll interval.

#include "models/json_members.h"
#include "support/scripted_http_server.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Response = ScriptedHttpServer::Response;
using Responses = QList<Response>;

// Each row starts the pelkora command line against a ScriptedHttpServer running in this process.
// It then checks the exit code and both output streams, and, when an upload happened, the JSON
// body of the first request.
class PelkoraProcessTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Talk.MP3 holds the three bytes ID3 and empty.wav holds none, so one file has content to
    // upload and the other fails before any request is made.
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        for (const auto& [name, content] :
             {std::pair{"Talk.MP3", QByteArray("ID3")}, {"empty.wav", QByteArray()}}) {
            QFile file(m_dir.filePath(QLatin1String(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
    }

    void process_data() {
        QTest::addColumn<QStringList>("arguments"); // file names are in m_dir
        QTest::addColumn<Responses>("answers");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<QString>("title"); // sent in the upload; empty = nothing uploaded

        // The first queued answer replies to the upload with session s1; the second, where
        // present, is the status the command gets when it polls.
        const Response id = Response::json(200, R"({"id":"s1"})");
        QTest::newRow("ready")
            << QStringList{"Talk.MP3"}
            << Responses{id,
                         Response::json(200, R"({"status":"ready","transcript":"全文","summary":"要点"})")}
            << 0 << R"({"status":"完成","error":null,"session_id":"s1","transcript":"全文","summary":"要点"})"
            << "正在上传 Talk.MP3…\n上传并排队转写…\n转写中…\n完成\n"
            << "Talk.MP3";
        QTest::newRow("partial, with a title")
            << QStringList{"--title", "周会", "Talk.MP3"}
            << Responses{id, Response::json(
                                 200, R"({"status":"partial_ready","transcript":"全文","error":"无纪要"})")}
            << 1
            << R"({"status":"转写完成（纪要部分失败）","error":"无纪要","session_id":"s1","transcript":"全文","summary":""})"
            << "正在上传 Talk.MP3…\n上传并排队转写…\n转写中…\n转写完成（纪要部分失败）\n"
            << "周会";
        // Only the upload answer is queued: with no id in it the command stops after the upload
        // step and never polls.
        QTest::newRow("no session id")
            << QStringList{"Talk.MP3"} << Responses{Response::json(200, "{}")} << 1
            << R"({"status":"导入失败","error":"请求失败：Exception: 服务器未返回会话 id\n若持续失败，请刷新页面或检查网络。",)"
               R"("session_id":null,"transcript":"","summary":""})"
            << "正在上传 Talk.MP3…\n上传并排队转写…\n导入失败\n"
            << "Talk.MP3";
        // No answers are queued and the expected title is empty, which makes process() assert that
        // the server saw no request at all.
        QTest::newRow("empty file")
            << QStringList{"empty.wav"} << Responses{} << 1
            << R"({"status":"导入失败","error":"无法读取文件内容（网页请允许读取文件，或换 Chrome）。",)"
               R"("session_id":null,"transcript":"","summary":""})"
            << "导入失败\n"
            << QString();
    }
    void process() {
        QFETCH(QStringList, arguments);
        QFETCH(Responses, answers);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(QString, title);

        ScriptedHttpServer server;
        for (const Response& answer : answers) {
            server.enqueue(answer);
        }
        // The file name is always the last argument, after any options such as --title, so only it
        // is turned into a path inside m_dir.
        arguments.last() = m_dir.filePath(arguments.last());
        QProcess cli;
        cli.start(QStringLiteral(PELKORA_CLI),
                  QStringList{"--api-base-url", server.baseUrl(), "process"} + arguments);
        QSignalSpy finished(&cli, &QProcess::finished);
        QVERIFY(finished.wait(30000)); // the event loop keeps serving meanwhile

        QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        QCOMPARE(QString::fromUtf8(cli.readAllStandardError()), err);
        // The command ends its JSON result with a newline that the rows leave out.
        QCOMPARE(QString::fromUtf8(cli.readAllStandardOutput()), out + QLatin1Char('\n'));
        QCOMPARE(cli.exitCode(), exitCode);
        // An empty title marks a row where reading the file failed, so the server must have
        // recorded no request.
        if (title.isEmpty()) {
            QVERIFY(server.requests().isEmpty());
            return;
        }
        const Json::Value upload = Json::parse(server.requests().first().body);
        // The upper-case .MP3 extension still yields audio/mpeg; with no --title, the title sent
        // is the file name itself.
        QCOMPARE(Json::readString(upload, "mime_type"), QStringLiteral("audio/mpeg"));
        QCOMPARE(Json::readString(upload, "source"), QStringLiteral("imported_file"));
        QCOMPARE(Json::readString(upload, "title"), title);
        // SUQz is the base64 of the three bytes ID3 that initTestCase wrote.
        QCOMPARE(Json::readString(upload, "audio_base64"), QStringLiteral("SUQz"));
    }

private:
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(PelkoraProcessTest)
#include "pelkora_process_test.moc"

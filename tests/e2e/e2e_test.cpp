// The whole system, nothing faked: pelkora-server on a free loopback port and
// the pelkora command line against it.

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

/// pelkora-server on a port the system picks, with its offline providers
/// whatever the caller's environment configures; stopped on destruction.
class LocalBackend {
public:
    LocalBackend() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString& name : environment.keys()) {
            if (name.startsWith(u"PELKORA_ASR_"_qs) || name.startsWith(u"PELKORA_LLM_"_qs)) {
                environment.remove(name);
            }
        }
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral(PELKORA_SERVER_BINARY), {u"--port"_qs, u"0"_qs});
    }
    ~LocalBackend() {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }

    /// Waits for the line that names the address; empty when the program ended
    /// or said nothing within 10 s (output() then tells why).
    QString waitForBaseUrl() {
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
    [[nodiscard]] QString output() const { return m_output; }

private:
    QProcess m_process;
    QString m_output;
};

/// Runs a program to its end (at most 60 s): exit code (-1 when it crashed or
/// hung), standard output, standard error.
struct Finished {
    int exitCode = -1;
    QString out;
    QString err;
};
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

} // namespace

class E2eTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_speech; ///< a WAV file of Mandarin speech
    std::unique_ptr<LocalBackend> m_backend;
    QString m_baseUrl;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());

        m_speech = m_dir.filePath(u"speech.wav"_qs);
        const Finished espeak = run(
            u"espeak-ng"_qs, {u"-v"_qs, u"cmn"_qs, u"-w"_qs, m_speech, u"明天下午三点开会，请准时参加。"_qs});
        QVERIFY2(espeak.exitCode == 0, qPrintable(espeak.err));

        m_backend = std::make_unique<LocalBackend>();
        m_baseUrl = m_backend->waitForBaseUrl();
        QVERIFY2(!m_baseUrl.isEmpty(), qPrintable(m_backend->output()));
    }

    void cleanupTestCase() { m_backend.reset(); }

    /// The command line against the same server. Patterns match the whole output.
    void commandLine_data() {
        QTest::addColumn<QStringList>("arguments"); // "{speech}" stands for the speech file
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");

        QTest::newRow("health") << QStringList{u"health"_qs} << 0
                                << R"(\{"status":"ok","asr_provider":"mock","llm_provider":"rules"\}\n)"
                                << "";
        QTest::newRow("transcribe")
            << QStringList{u"transcribe"_qs, u"{speech}"_qs} << 0
            << R"(\{"raw_text":"（模拟识别）收到 \d+\.\d 秒音频。","provider":"mock"\}\n)"
            << "";
        QTest::newRow("polish")
            << QStringList{u"polish"_qs, u"嗯，明天三点，不对，四点开会"_qs} << 0
            << R"(\{"polished":"明天四点开会。","changes":\["去掉语气词：嗯",)"
               R"("合并自我更正：三点 → 四点开会","句末补上句号"\],"provider":"rules"\}\n)"
            << "";
        QTest::newRow("translate needs a language model")
            << QStringList{u"translate"_qs, u"你好"_qs, u"--from"_qs, u"zh"_qs, u"--to"_qs, u"en"_qs} << 1
            << ""
            << "请求失败：Exception: 服务未配置：翻译需要语言模型。.*\n若持续失败，请刷新页面或检查网络。\n";
    }

    void commandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);

        arguments.replaceInStrings(u"{speech}"_qs, m_speech);
        const Finished cli =
            run(QStringLiteral(PELKORA_CLI), QStringList{u"--api-base-url"_qs, m_baseUrl} + arguments);
        QVERIFY2(cli.exitCode == exitCode, qPrintable(cli.err));
        const auto whole = [](const QString& pattern) {
            return QRegularExpression(QRegularExpression::anchoredPattern(pattern),
                                      QRegularExpression::DotMatchesEverythingOption);
        };
        QVERIFY2(whole(out).match(cli.out).hasMatch(), qPrintable(cli.out));
        QVERIFY2(whole(err).match(cli.err).hasMatch(), qPrintable(cli.err));
    }
};

QTEST_MAIN(E2eTest)
#include "e2e_test.moc"

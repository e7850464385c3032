// The whole system, nothing faked: pelkora-server on a free loopback port, the
// dictation screen with the real recorder on the virtual microphone of
// scripts/test-env, the history box in a temporary directory, and the pelkora
// command line against the same server.

#include "box_store/box_store.h"
#include "services/api_client.h"
#include "services/local_store.h"
#include "support/local_backend.h"
#include "support/qml_harness.h"
#include "support/wait_for_task.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString textOf(const QQuickItem* item) {
    return item ? item->property("text").toString() : QString();
}

/// Every non-empty "text" of the visible items from @p item down.
QStringList visibleTexts(const QQuickItem* item) {
    QStringList texts;
    if (!item || !item->isVisible()) {
        return texts;
    }
    if (const QString text = textOf(item); !text.isEmpty()) {
        texts << text;
    }
    for (const QQuickItem* child : item->childItems()) {
        texts << visibleTexts(child);
    }
    return texts;
}

const QRegularExpression kMockTranscript(u"^（模拟识别）收到 (\\d+\\.\\d) 秒音频。$"_qs);

} // namespace

class E2eTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_speech; ///< a WAV file of Mandarin speech
    qint64 m_speechMs = 0;
    std::unique_ptr<LocalBackend> m_backend;
    QString m_baseUrl;
    std::unique_ptr<BoxStore> m_boxes;
    std::unique_ptr<LocalStore> m_store;

    /// The app's production services, but with the client aimed at the local
    /// backend and the history in the temporary directory.
    ServiceRegistry::Overrides overrides() {
        ServiceRegistry::Overrides overrides;
        overrides.apiClient = [this] {
            return std::make_unique<ApiClient>(m_baseUrl);
        };
        overrides.localStore = [this]() -> LocalStore& {
            return *m_store;
        };
        return overrides;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QVERIFY2(hasVirtualMicrophone(),
                 "No virtual microphone \"vmic\": run this test through scripts/test or scripts/test-env.");

        m_speech = m_dir.filePath(u"speech.wav"_qs);
        m_speechMs = makeSpeech(m_speech, u"明天下午三点开会，请准时参加。"_qs);
        QVERIFY2(m_speechMs > 1000, "espeak-ng or soxi failed");

        m_backend = std::make_unique<LocalBackend>(QStringLiteral(PELKORA_SERVER_BINARY));
        m_baseUrl = m_backend->waitForBaseUrl();
        QVERIFY2(!m_baseUrl.isEmpty(), qPrintable(m_backend->output()));

        m_boxes = std::make_unique<BoxStore>(m_dir.filePath(u"data"_qs));
        m_store = std::make_unique<LocalStore>(*m_boxes);
        waitForTask(m_store->init());
    }

    void cleanupTestCase() {
        m_store.reset();
        m_boxes.reset();
        m_backend.reset();
    }

    /// Hold the microphone button while the speech plays, release, and find the
    /// result on the screen, in the history box and on the history tab.
    void dictation() {
        QmlHarness harness(overrides());
        QVERIFY2(harness.load(u"features/dictation/DictationPage.qml"_qs), qPrintable(harness.errors()));
        QQuickItem* status = harness.find(u"statusText"_qs);
        QQuickItem* mic = harness.find(u"micButton"_qs);
        QVERIFY(status && mic);
        QCOMPARE(textOf(status), u"按住下方按钮开始口述"_qs);

        const QPoint centre = mic->mapToScene(QPointF(mic->width() / 2, mic->height() / 2)).toPoint();
        QElapsedTimer held;
        held.start();
        QTest::mousePress(&harness.view(), Qt::LeftButton, {}, centre);
        QTRY_COMPARE_WITH_TIMEOUT(textOf(status), u"聆听中…松开结束"_qs, 10000);
        QProcess speaker;
        speaker.start(u"paplay"_qs, {u"-d"_qs, u"vsink"_qs, m_speech});
        QTRY_VERIFY_WITH_TIMEOUT(speaker.state() == QProcess::NotRunning, 20000);
        QCOMPARE(speaker.exitCode(), 0);
        QTest::qWait(300); // the sound server's latency: the last words are still on their way
        QTest::mouseRelease(&harness.view(), Qt::LeftButton, {}, centre);
        const qint64 heldMs = held.elapsed();

        // Every status while the pipeline runs begins with "正在".
        QTRY_VERIFY_WITH_TIMEOUT(!textOf(status).startsWith(u"正在"_qs), 30000);
        QVERIFY2(textOf(status) == u"完成 · 引擎 rules"_qs,
                 qPrintable(textOf(status) + u": "_qs + textOf(harness.find(u"errorText"_qs))));

        // The mock says how long the uploaded recording was: at least the speech
        // and at most the hold. It says it in tenths of a second, and the
        // encoder fills its last 64-ms frame, hence the room above the hold.
        const QString recognized = textOf(harness.find(u"recognizedText"_qs));
        const auto match = kMockTranscript.match(recognized);
        QVERIFY2(match.hasMatch(), qPrintable(recognized));
        const double recordedMs = match.captured(1).toDouble() * 1000;
        QVERIFY2(
            recordedMs >= m_speechMs - 100 && recordedMs <= heldMs + 200,
            qPrintable(
                u"recorded %1 ms, speech %2 ms, held %3 ms"_qs.arg(recordedMs).arg(m_speechMs).arg(heldMs)));
        const QString polished = textOf(harness.find(u"polishedText"_qs));
        QVERIFY(!polished.isEmpty());

        const QList<HistoryItem> items = m_store->loadHistory();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items[0].mode(), u"dictation"_qs);
        QCOMPARE(items[0].rawText(), recognized);
        QCOMPARE(items[0].resultText(), polished);

        QVERIFY2(harness.load(u"features/history/HistoryPage.qml"_qs), qPrintable(harness.errors()));
        QTRY_VERIFY_WITH_TIMEOUT(visibleTexts(harness.root()).contains(polished), 10000);
        QVERIFY(visibleTexts(harness.root()).contains(u"口述"_qs));
    }

    /// The command line against the same server. Patterns match the whole output.
    void commandLine_data() {
        QTest::addColumn<QStringList>("arguments"); // "{speech}" stands for the speech file
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");

        QTest::newRow("health") << QStringList{u"health"_qs} << 0
                                << R"(\{"status":"ok","asr_provider":"mock","llm_provider":"rules","asr_simulated":true,.*\}\n)"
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
        QTest::newRow("process") << QStringList{u"process"_qs, u"{speech}"_qs} << 0
                                 << R"(\{"status":"完成","error":null,"session_id":"[\w-]+",)"
                                    R"("transcript":"（模拟识别）收到 \d+\.\d 秒音频。","summary":".+"\}\n)"
                                 << "正在上传 speech\\.wav…\n(.+\n)*完成\n";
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

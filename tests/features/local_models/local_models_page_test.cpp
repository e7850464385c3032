// 设置 → 离线识别模型 inside the whole app, against the real backend with a
// catalogue whose mirror is a file server on loopback: the cards through
// their states (download, pause, continue, cancel, a model the engine
// refuses, use, remove),
// the mirror choice, the backend's refusals in its own words, and the screen
// without a backend. Also the card texts of states a live run passes too
// quickly to look at.

#include "app/router.h"
#include "features/local_models/local_models_page_state.h"
#include "local_asr/model_manifest.h"
#include "loopback_file_server.h"
#include "services/api_client.h"
#include "support/local_backend.h"
#include "support/qml_harness.h"
#include "support/wait_for_task.h"
#include "support/warning_guard.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kTiny = QStringLiteral("tiny-sensevoice");
const QString kKept = QStringLiteral("kept-paraformer");
// The archive's top folder; the catalogue names it under "folder" so the backend knows where the
// files sit after unpacking.
const std::string kFolder = "tiny-model-2026";

// Built once. 1200 × 1024 = 1,228,800 incompressible bytes keep the bz2 archive at about that
// size, which the card shows as 下载 1.2 MB.
const std::string& modelBytes() {
    static const std::string bytes = incompressibleBytes(1200 * 1024, 11);
    return bytes;
}

// A folder entry followed by the two files the catalogue lists under "files".
std::string archive() {
    return makeTarBz2({
        {kFolder, {}, ArchiveEntry::Type::Folder},
        {kFolder + "/model.int8.onnx", modelBytes()},
        {kFolder + "/tokens.txt", "<blk> 0\n"},
    });
}

// The family follows the name: sensevoice for kTiny, paraformer otherwise. The languages zh and en
// show on the card as 中文、英语. The single URL sits under "local", the id of the catalogue's only
// mirror, and both models share it.
QJsonObject catalogueModel(const QString& name, const QString& title, qint64 size, const QString& url) {
    return {{"name", name},
            {"family", name == kTiny ? "sensevoice" : "paraformer"},
            {"title", title},
            {"languages", QJsonArray{"zh", "en"}},
            {"archive", QJsonObject{{"size", size}, {"folder", QString::fromStdString(kFolder)}}},
            {"files", QJsonArray{"model.int8.onnx", "tokens.txt"}},
            {"urls", QJsonObject{{"local", url}}}};
}

// A model already in place, as an earlier install leaves it.
void placeInstalledModel(const QString& root, const QString& name, const QByteArray& content) {
    // Writes each file and records its size and SHA-256 hex digest in the manifest. The manifest
    // is written last, once every file it describes is in place.
    const QString folder = root + u'/' + name;
    QVERIFY(QDir().mkpath(folder));
    local_asr::ModelManifest manifest;
    manifest.name = name.toStdString();
    manifest.family = "paraformer";
    manifest.installedAt = "2026-12-01T10:00:00Z";
    for (const auto& [file, bytes] : {std::pair{QStringLiteral("model.int8.onnx"), content},
                                      std::pair{QStringLiteral("tokens.txt"), QByteArray("<blk> 0\n")}}) {
        QFile out(folder + u'/' + file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        manifest.files.push_back(
            {file.toStdString(), std::uint64_t(bytes.size()),
             QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString()});
    }
    local_asr::writeManifest(folder.toStdString(), manifest);
}

// A linear search by name; a model that is not listed gives an empty map, so stateOf then returns
// an empty string.
QVariantMap cardNamed(const LocalModelsPageState& state, const QString& name) {
    for (const QVariant& card : state.models()) {
        if (card.toMap().value("name") == name) {
            return card.toMap();
        }
    }
    return {};
}

QString stateOf(const LocalModelsPageState& state, const QString& name) {
    return cardNamed(state, name).value("state").toString();
}

// The item named @p name on the card of model @p model.
QQuickItem* onCard(QmlHarness& harness, const QString& model, const QString& name) {
    // Cards are found by the object name modelCard_ followed by the model name; nullptr if no such
    // card exists.
    auto* card = harness.find(u"modelCard_"_qs + model);
    return card ? qobject_cast<QQuickItem*>(QmlHarness::findObject(card, name)) : nullptr;
}

} // namespace

class LocalModelsPageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before every test function. cardTexts needs only the static cardOf, so it skips the
    // backend, the file server and the window.
    void init() {
        if (QByteArrayView(QTest::currentTestFunction()) == "cardTexts") {
            return; // texts only: no backend, no window
        }
        m_dir = std::make_unique<QTemporaryDir>();
        m_root = m_dir->path() + u"/models"_qs;
        QVERIFY(QDir().mkpath(m_root));
        // Kept in a member so later tests can re-script the server with the same archive.
        m_archive = archive();
        // Slow enough to be seen downloading and to be paused part-way.
        m_files = std::make_unique<LoopbackFileServer>(
            LoopbackFileServer::Script{.body = m_archive, .delayPerChunkMs = 120});

        const QString url = QString::fromStdString(m_files->url("tiny.tar.bz2"));
        // kKept is listed at 5,000,000 bytes, but its card must show the disk use of what is
        // placed below: 2,500,000 bytes of model plus 8 bytes of tokens, shown as 占用 2.5 MB.
        const QJsonObject catalogue{
            {"version", 1},
            {"mirrors", QJsonArray{QJsonObject{{"id", "local"}, {"label", "本机镜像"}}}},
            {"models", QJsonArray{catalogueModel(kTiny, "Tiny SenseVoice", qint64(m_archive.size()), url),
                                  catalogueModel(kKept, "Kept Paraformer", 5'000'000, url)}}};
        QFile file(m_dir->path() + u"/catalogue.json"_qs);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(catalogue).toJson());
        file.close();
        // Placed before the backend starts, so the backend finds it already installed.
        placeInstalledModel(m_root, kKept, QByteArray(2'500'000, 'k'));

        m_backend = std::make_unique<LocalBackend>(
            QStringLiteral(PELKORA_SERVER_BINARY),
            QStringList{u"--model-dir"_qs, m_root, u"--model-catalogue"_qs, file.fileName()});
        // An empty base URL means the backend did not come up; its output is printed with the
        // failure.
        const QString baseUrl = m_backend->waitForBaseUrl();
        QVERIFY2(!baseUrl.isEmpty(), qPrintable(m_backend->output()));
        // The engine first tries the installed model (shown as in use while
        // it loads); a fake one never loads, whether or not the library is here.
        const ApiClient probe(baseUrl);
        // A failed health call turns into an empty object, so the wait keeps polling until it runs
        // out at 20 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(Json::readString(waitForTask(probe.health()).value_or(Json::Value::object()),
                                                  "asr_model_state") != u"loading"_qs,
                                 20000);

        // Every ApiClient the app makes is pointed at this test's backend.
        ServiceRegistry::Overrides overrides;
        overrides.apiClient = [baseUrl] {
            return std::make_unique<ApiClient>(baseUrl);
        };
        m_harness = std::make_unique<QmlHarness>(overrides);
        QVERIFY2(m_harness->load("app/PelkoraApp.qml", {430, 1000}), qPrintable(m_harness->errors()));
        m_harness->router().push("/settings/models");
        // Waits until the page is pushed, its state has finished loading and both catalogue models
        // are listed.
        QTRY_VERIFY(state() && !state()->loading() && state()->models().size() == 2);
    }
    // The window goes first, so nothing still calls the backend. The backend and the file server
    // go next, and the temporary folder they read from goes last.
    void cleanup() {
        m_harness.reset();
        m_backend.reset();
        m_files.reset();
        m_dir.reset();
    }

    void listsTheCatalogueWithStatesAndMirrors() {
        WarningGuard guard;
        LocalModelsPageState& page = *state();
        const QVariantMap tiny = cardNamed(page, kTiny);
        // The fresh model shows 未安装 and can only be downloaded.
        QCOMPARE(tiny.value("stateText").toString(), u"未安装"_qs);
        QCOMPARE(tiny.value("languages").toString(), u"中文、英语"_qs);
        QVERIFY2(tiny.value("sizeText").toString().startsWith(u"下载 1.2 MB"_qs),
                 qPrintable(tiny.value("sizeText").toString()));
        QVERIFY(tiny.value("canDownload").toBool() && !tiny.value("canRemove").toBool());
        const QVariantMap kept = cardNamed(page, kKept);
        QCOMPARE(kept.value("stateText").toString(), u"已安装"_qs);
        QCOMPARE(kept.value("sizeText").toString(), u"占用 2.5 MB"_qs);
        QVERIFY(kept.value("canUse").toBool() && kept.value("canRemove").toBool());
        QVERIFY(!kept.value("canDownload").toBool());
        // A fake model cannot recognise anything: the screen says so.
        QVERIFY(page.simulated());
        QCOMPARE(m_harness->find("recognizerText")->property("text").toString(),
                 u"当前为模拟识别，下载离线识别模型后即可真实识别。"_qs);

        // The mirror: 自动 first; a choice is kept by the backend, so a new
        // screen shows it too.
        QCOMPARE(page.mirrors().size(), 2);
        // Two mirrors: the catalogue's only one, plus 自动 placed at index 0.
        QCOMPARE(page.mirrors()[0].toMap().value("label").toString(), u"自动"_qs);
        QCOMPARE(page.mirrorIndex(), 0);
        // Index 1 is the catalogue's local mirror. The choice is confirmed asynchronously, hence
        // the waits.
        page.chooseMirror(1);
        QTRY_COMPARE(page.mirrorIndex(), 1);
        QTRY_VERIFY(m_harness->find("mirror1")->property("primary").toBool());
        QVERIFY(!m_harness->find("mirror0")->property("primary").toBool());
        m_harness->router().pop();
        m_harness->router().push("/settings/models");
        // Popping and pushing again creates a new page state, which must differ from the old one.
        // It rereads the kept choice of index 1 from the backend.
        QTRY_VERIFY(state() && state() != &page && !state()->loading());
        QCOMPARE(state()->mirrorIndex(), 1);
        QCOMPARE(guard.warnings(), QStringList());
    }

    void downloadPauseContinueCancelThenRefused() {
        WarningGuard guard;
        LocalModelsPageState& page = *state();

        // Started from the keyboard: Tab reaches the card's 下载, Space presses it.
        QQuickItem* download = onCard(*m_harness, kTiny, "download");
        QVERIFY(download);
        // At most 40 Tabs to reach 下载; the comparison after the loop fails if it was never
        // reached.
        for (int i = 0; i < 40 && m_harness->view().activeFocusItem() != download; ++i) {
            QTest::keyClick(&m_harness->view(), Qt::Key_Tab);
        }
        QCOMPARE(m_harness->view().activeFocusItem(), download);
        QTest::keyClick(&m_harness->view(), Qt::Key_Space);
        QTRY_COMPARE(stateOf(page, kTiny), u"downloading"_qs);
        // The focus went on to 暂停, which took 下载's place.
        QQuickItem* pause = onCard(*m_harness, kTiny, "pause");
        QTRY_COMPARE(m_harness->view().activeFocusItem(), pause);
        // With a 120 ms delay per chunk, the first progress shows only after some chunks have
        // arrived.
        QTRY_VERIFY(cardNamed(page, kTiny).value("progress").toDouble() > 0);
        QVariantMap card = cardNamed(page, kTiny);
        QVERIFY2(card.value("progressText").toString().contains(u"% · "_qs),
                 qPrintable(card.value("progressText").toString()));
        QVERIFY(card.value("canPause").toBool() && card.value("canCancel").toBool());
        QVERIFY(!card.value("canDownload").toBool());
        QVERIFY(onCard(*m_harness, kTiny, "progressBar")->isVisible());

        // The progress moves on while 暂停 keeps the keyboard focus, and
        // Space pauses. The part stays; 继续下载 takes it up with a Range request.
        const double before = cardNamed(page, kTiny).value("progress").toDouble();
        QTRY_VERIFY(cardNamed(page, kTiny).value("progress").toDouble() > before);
        QCOMPARE(m_harness->view().activeFocusItem(), pause);
        QTest::keyClick(&m_harness->view(), Qt::Key_Space);
        QTRY_COMPARE(stateOf(page, kTiny), u"paused"_qs);
        card = cardNamed(page, kTiny);
        QCOMPARE(card.value("downloadText").toString(), u"继续下载"_qs);
        QTRY_COMPARE(m_harness->view().activeFocusItem(), download);
        QVERIFY(card.value("progress").toDouble() > 0 && card.value("canCancel").toBool());
        // Downloading a paused model resumes it. resumed() then looks for a Range request that
        // does not start at byte 0.
        page.download(kTiny);
        QTRY_COMPARE(stateOf(page, kTiny), u"downloading"_qs);
        QTRY_VERIFY(resumed());

        // Cancelled: nothing left of it.
        m_harness->click(onCard(*m_harness, kTiny, "cancel"));
        // Once cancelled, the card is back to not_installed with no progress text.
        QTRY_COMPARE(stateOf(page, kTiny), u"not_installed"_qs);
        QCOMPARE(cardNamed(page, kTiny).value("progressText").toString(), QString());

        // Downloaded whole, but the engine cannot load a model made of noise:
        // the card says why in the backend's words, and nothing is installed.
        m_files->setScript({.body = m_archive});
        page.download(kTiny);
        // The 30-second limit covers the download, the unpacking and the failed load. Afterwards
        // no folder for the model may remain.
        QTRY_VERIFY_WITH_TIMEOUT(
            cardNamed(page, kTiny).value("errorText").toString().startsWith(u"模型无法加载："_qs), 30000);
        QCOMPARE(stateOf(page, kTiny), u"not_installed"_qs);
        QVERIFY(!QDir(m_root + u'/' + kTiny).exists());

        // An installed model is chosen with 使用.
        QSignalSpy messages(&page, &LocalModelsPageState::message);
        m_harness->click(onCard(*m_harness, kKept, "use"));
        QTRY_COMPARE(messages.count(), 1);
        QCOMPARE(messages[0][0].toString(), u"已改用这个模型，之后的口述即用它识别。"_qs);
        // The choice is stored under the model root, where readActiveModelName finds the kept
        // model's name.
        QCOMPARE(local_asr::readActiveModelName(m_root.toStdString()), std::optional(kKept.toStdString()));
        QCOMPARE(guard.warnings(), QStringList());
    }

    void removeAsksFirstNamingTheSpace() {
        WarningGuard guard;
        LocalModelsPageState& page = *state();
        QQuickItem* remove = onCard(*m_harness, kKept, "remove");
        QVERIFY(remove && remove->isVisible());
        // The focus is given as if by Tab, so Return presses 删除 and opens the dialog.
        remove->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&m_harness->view(), Qt::Key_Return);
        auto* dialog = m_harness->find<QObject>("removeDialog");
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->property("opened").toBool());
        // The question names the model's title and the 2.5 MB its files take on disk.
        QCOMPARE(dialog->property("question").toString(),
                 u"删除“Kept Paraformer”？将释放 2.5 MB 磁盘空间，之后需要重新下载才能使用。"_qs);
        auto* confirm = qobject_cast<QQuickItem*>(dialog->findChild<QObject*>("removeConfirm"));
        QVERIFY(confirm);
        m_harness->click(confirm);
        // After confirming, the card shows not_installed and the model's folder is gone.
        QTRY_COMPARE(stateOf(page, kKept), u"not_installed"_qs);
        QVERIFY(!QDir(m_root + u'/' + kKept).exists());
        QCOMPARE(guard.warnings(), QStringList());
    }

    // What goes wrong is said in the backend's words or, for a download's
    // failure, in what to do next; never with a technical prefix.
    void failures() {
        LocalModelsPageState& page = *state();
        QSignalSpy messages(&page, &LocalModelsPageState::message);
        // A name that is not in the catalogue comes back as the backend's own sentence.
        page.download(u"no-such-model"_qs);
        QTRY_COMPARE(messages.count(), 1);
        QCOMPARE(messages[0][0].toString(), u"没有名为 no-such-model 的模型。"_qs);

        // A 403 from the mirror shows as advice to change the download source, and the error text
        // is visible on the card.
        m_files->setScript({.body = m_archive, .status = 403});
        page.download(kTiny);
        QTRY_COMPARE_WITH_TIMEOUT(cardNamed(page, kTiny).value("errorText").toString(),
                                  u"镜像无法提供这个模型，请换一个下载来源后再下载。"_qs, 20000);
        QVERIFY(onCard(*m_harness, kTiny, "errorText")->isVisible());

        // Without a backend: the list says why and offers to try again.
        m_backend.reset();
        page.refresh();
        QTRY_VERIFY(!page.errorText().isEmpty());
        QVERIFY(m_harness->find("retryList")->isVisible());
        QCOMPARE(page.models().size(), 2); // the last answer stays on screen
    }

    // Each row is a model JSON passed straight to cardOf, with no backend. Sizes use steps of
    // 1000: 1000 bytes show as 1.0 KB and 1500 as 1.5 KB.
    void cardTexts_data() {
        QTest::addColumn<QByteArray>("model");
        QTest::addColumn<QString>("stateText");
        QTest::addColumn<QString>("progressText");
        QTest::addColumn<QString>("buttons"); // the actions offered, in the card's order
        QTest::addColumn<QString>("errorText");

        // Verifying 500 of 1000 bytes gives 50% and offers no action.
        QTest::newRow("checking: no action but waiting")
            << QByteArray(R"({"state":"verifying","doneBytes":500,"totalBytes":1000})") << "校验中"
            << "50% · 500 B / 1.0 KB"
            << ""
            << "";
        QTest::newRow("in use: only removal")
            << QByteArray(R"({"state":"active","diskBytes":230000000})") << "使用中"
            << ""
            << "remove"
            << "";
        // totalBytes is 0, so the percentage comes from downloadBytes: 250 of 1000 gives 25%.
        QTest::newRow("paused before the size was announced: the catalogue's size")
            << QByteArray(R"({"state":"paused","doneBytes":250,"downloadBytes":1000,"totalBytes":0})")
            << "已暂停"
            << "25% · 250 B / 1.0 KB"
            << "download cancel"
            << "";
        // 1500 of 1000 bytes is capped at 100%, while both sizes are still shown as they are.
        QTest::newRow("more than announced: never past 100 %")
            << QByteArray(
                   R"({"state":"downloading","doneBytes":1500,"totalBytes":1000,"bytesPerSecond":2000000,"secondsLeft":75})")
            << "下载中"
            << "100% · 1.5 KB / 1.0 KB"
            << "pause cancel"
            << "";
        QTest::newRow("network lost: resumable")
            << QByteArray(
                   R"({"state":"paused","doneBytes":1,"totalBytes":2,"error":{"kind":"network","message":"x"}})")
            << "已暂停"
            << "50% · 1 B / 2 B"
            << "download cancel"
            << "网络中断，已下载的部分已保留，点“继续下载”接着下载。";
        QTest::newRow("disk full: the backend's figures")
            << QByteArray(
                   R"({"state":"not_installed","error":{"kind":"disk","message":"磁盘空间不足：还需要 1.2 GB"}})")
            << "未安装"
            << ""
            << "download"
            << "磁盘空间不足：还需要 1.2 GB";
        // An error with no message falls back to a fixed sentence for its kind.
        QTest::newRow("unknown failure without words")
            << QByteArray(R"({"state":"not_installed","error":{"kind":"load"}})") << "未安装"
            << ""
            << "download"
            << "模型无法加载，请重新下载。";
    }
    void cardTexts() {
        QFETCH(QByteArray, model);
        QFETCH(QString, stateText);
        QFETCH(QString, progressText);
        QFETCH(QString, buttons);
        QFETCH(QString, errorText);
        // cardOf is static, so the card is built from the JSON alone.
        const QVariantMap card = LocalModelsPageState::cardOf(Json::parse(model));
        QCOMPARE(card.value("stateText").toString(), stateText);
        QCOMPARE(card.value("progressText").toString(), progressText);
        QStringList offered;
        // Each action maps to a flag by capitalising its first letter, so pause reads canPause.
        // The fixed order matches the buttons column.
        for (const char* action : {"download", "pause", "use", "cancel", "remove"}) {
            const QString key = u"can"_qs + QChar(action[0]).toUpper() + QString::fromLatin1(action + 1);
            if (card.value(key).toBool()) {
                offered << QString::fromLatin1(action);
            }
        }
        QCOMPARE(offered.join(u' '), buttons);
        QCOMPARE(card.value("errorText").toString(), errorText);
        // Across every row, progress stays within 0 to 1, including the 1500-of-1000 case.
        QVERIFY(card.value("progress").toDouble() >= 0 && card.value("progress").toDouble() <= 1);
    }

private:
    // The file server was asked for the rest of the file, not all of it again.
    [[nodiscard]] bool resumed() const {
        // rfind with position 0 tests for the "bytes=" prefix. "bytes=0-" asks for the whole file
        // again, so only a later start such as "bytes=614400-" counts as a resume.
        for (const std::string& range : m_files->ranges()) {
            if (range.rfind("bytes=", 0) == 0 && range != "bytes=0-") {
                return true;
            }
        }
        return false;
    }

    // Finds the page by object name; nullptr until the page is pushed and carries its pageState,
    // which the QTRY in init relies on.
    [[nodiscard]] LocalModelsPageState* state() const {
        QObject* page = m_harness->find<QObject>("localModelsPage");
        return page ? page->property("pageState").value<LocalModelsPageState*>() : nullptr;
    }

    // Each of these is made per test in init and released in cleanup in the order set there.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_root;
    std::string m_archive;
    std::unique_ptr<LoopbackFileServer> m_files;
    std::unique_ptr<LocalBackend> m_backend;
    std::unique_ptr<QmlHarness> m_harness;
};

QTEST_MAIN(LocalModelsPageTest)
#include "local_models_page_test.moc"

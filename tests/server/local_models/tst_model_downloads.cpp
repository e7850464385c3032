// Installing a model from a scripted loopback mirror: every way a download
// and its archive can go, against real files in a temporary model root.
#include "archive_unpack.h"
#include "file_size_limit.h"
#include "local_asr/model_manifest.h"
#include "loopback_file_server.h"
#include "model_manager.h"

#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

const std::string kName = "tiny-sensevoice";
const std::string kFolder = "tiny-model-2026";

const std::string& modelBytes() {
    static const std::string bytes = incompressibleBytes(600 * 1024, 7);
    return bytes;
}

std::string goodArchive() {
    return makeTarBz2({
        {kFolder, {}, ArchiveEntry::Type::Folder},
        {kFolder + "/model.int8.onnx", modelBytes()},
        {kFolder + "/tokens.txt", "<blk> 0\n"},
        {kFolder + "/README.md", "not needed"},
    });
}

ModelCatalogue catalogueFor(const std::string& url, int64_t archiveBytes) {
    ModelCatalogue catalogue;
    catalogue.mirrors = {{"local", "本机"}};
    CatalogueModel model;
    model.name = kName;
    model.family = "sensevoice";
    model.title = "Tiny";
    model.languages = {"zh"};
    model.archiveBytes = archiveBytes;
    model.archiveFolder = kFolder;
    model.files = {"model.int8.onnx", "tokens.txt"};
    model.urls = {{"local", url}};
    catalogue.models.push_back(model);
    return catalogue;
}

// The engine as the manager sees it: records test loads and changes, and
// simulates once its model is gone.
struct FakeEngine {
    std::vector<std::string> loaded;
    int changes = 0;
    bool refuse = false;
    fs::path root;

    ModelEngineHooks hooks() {
        return {
            [this](const fs::path& folder, const local_asr::ModelManifest& manifest) {
                std::ifstream in(folder / "model.int8.onnx", std::ios::binary);
                const std::string content((std::istreambuf_iterator<char>(in)), {});
                if (refuse || content != modelBytes() || manifest.name != kName || manifest.files.size() != 2)
                    throw std::runtime_error("模型文件无法读取");
                loaded.push_back(folder.filename().string());
            },
            [this] { ++changes; },
            [this] {
                const auto chosen = local_asr::chooseActiveModel(root);
                return chosen ? chosen->name : std::string();
            },
            [this] {
                return local_asr::chooseActiveModel(root) ? std::string("local") : std::string("mock");
            },
        };
    }
};

QString text(const ordered_json& value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

ordered_json entryOf(const ModelManager& manager) {
    return manager.list()["models"][0];
}

// Everything below the root but the manager's own bookkeeping.
QStringList leftovers(const fs::path& root) {
    QStringList names;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto name = entry.path().filename().string();
        if (name != ".downloads" && name != "mirror")
            names << QString::fromStdString(fs::relative(entry.path(), root).string());
    }
    names.sort();
    return names;
}

} // namespace

class TestModelDownloads : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() {
        QVERIFY(m_dir.isValid());
        m_root = fs::path(m_dir.path().toStdString()) / "models";
        fs::remove_all(m_root);
        m_engine = FakeEngine{};
        m_engine.root = m_root;
    }

    // One download from start to end, and the outcomes a finished download can
    // have: installed whole, or refused with nothing left behind.
    void finishedDownload_data() {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<bool>("sizeFromCatalogueOff"); // the catalogue names another size
        QTest::addColumn<bool>("engineRefuses");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("errorKind");

        const auto good = QByteArray::fromStdString(goodArchive());
        QTest::newRow("complete") << good << false << false << "active"
                                  << "";
        QTest::newRow("announced size far from the catalogue's") << good << true << false << "not_installed"
                                                                 << "size";
        QTest::newRow("corrupt archive") << QByteArray::fromStdString(incompressibleBytes(good.size(), 3))
                                         << false << false << "not_installed"
                                         << "archive";
        QTest::newRow("a needed file missing")
            << QByteArray::fromStdString(makeTarBz2({{kFolder + "/model.int8.onnx", modelBytes()}})) << false
            << false << "not_installed"
            << "archive";
        QTest::newRow("engine cannot load it") << good << false << true << "not_installed"
                                               << "load";
    }
    void finishedDownload() {
        QFETCH(QByteArray, archive);
        QFETCH(bool, sizeFromCatalogueOff);
        QFETCH(bool, engineRefuses);
        QFETCH(QString, state);
        QFETCH(QString, errorKind);

        LoopbackFileServer server({archive.toStdString()});
        m_engine.refuse = engineRefuses;
        const int64_t size = sizeFromCatalogueOff ? archive.size() * 2 : archive.size();
        ModelManager manager(catalogueFor(server.url("model.tar.bz2"), size), m_root, m_engine.hooks());
        manager.install(kName);
        manager.waitForIdle(kName);

        const auto entry = entryOf(manager);
        QCOMPARE(text(entry["state"]), state);
        QCOMPARE(entry["error"].is_object() ? text(entry["error"]["kind"]) : QString(), errorKind);
        if (state == "active") {
            const auto manifest = local_asr::readInstalledModel(m_root / kName);
            QCOMPARE(manifest.files.size(), size_t(2));
            QCOMPARE(manifest.files[0].size, uint64_t(modelBytes().size()));
            QCOMPARE(manifest.files[0].sha256.size(), size_t(64));
            QCOMPARE(m_engine.loaded.size(), size_t(1));
            QCOMPARE(m_engine.changes, 1);
            QCOMPARE(leftovers(m_root), QStringList({QString::fromStdString(kName),
                                                     QString::fromStdString(kName + "/manifest.json"),
                                                     QString::fromStdString(kName + "/model.int8.onnx"),
                                                     QString::fromStdString(kName + "/tokens.txt")}));
            QVERIFY((fs::status(m_root / kName).permissions() & fs::perms::all) == fs::perms::owner_all);
        } else {
            QCOMPARE(leftovers(m_root), QStringList());
            QCOMPARE(m_engine.changes, 0);
        }
    }

    // A download cut off at 40 %: the manager goes away (a server restart),
    // a new one continues from the part file with a Range request, whether or
    // not the source honours it.
    void resumesAfterCutAndRestart_data() {
        QTest::addColumn<bool>("honourRange");
        QTest::newRow("source honours Range") << true;
        QTest::newRow("source ignores Range") << false;
    }
    void resumesAfterCutAndRestart() {
        QFETCH(bool, honourRange);
        const std::string archive = goodArchive();
        const long long cut = static_cast<long long>(archive.size()) * 4 / 10;
        LoopbackFileServer server({archive, honourRange, cut});
        const auto catalogue =
            catalogueFor(server.url("model.tar.bz2"), static_cast<int64_t>(archive.size()));
        {
            ModelManager first(catalogue, m_root, m_engine.hooks());
            first.install(kName);
            first.waitForIdle(kName);
            const auto entry = entryOf(first);
            QCOMPARE(text(entry["state"]), QStringLiteral("paused"));
            QCOMPARE(text(entry["error"]["kind"]), QStringLiteral("network"));
            QCOMPARE(entry["doneBytes"].get<long long>(), cut);
        }
        ModelManager second(catalogue, m_root, m_engine.hooks());
        QCOMPARE(text(entryOf(second)["state"]), QStringLiteral("paused"));
        QCOMPARE(entryOf(second)["doneBytes"].get<long long>(), cut);
        second.install(kName);
        second.waitForIdle(kName);
        QCOMPARE(text(entryOf(second)["state"]), QStringLiteral("active"));
        QCOMPARE(server.ranges(), std::vector<std::string>({"", "bytes=" + std::to_string(cut) + "-"}));
        QCOMPARE(local_asr::readInstalledModel(m_root / kName).files[0].size, uint64_t(modelBytes().size()));
        QVERIFY(!fs::exists(m_root / ".downloads" / (kName + ".part")));
    }

    // Entries that could write outside the model's folder refuse the archive
    // as a whole: nothing is written anywhere, the part file is dropped.
    void refusesHostileArchive_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("content");
        QTest::newRow("parent folder") << int(ArchiveEntry::Type::File) << "../x"
                                       << "escape";
        QTest::newRow("parent inside the path")
            << int(ArchiveEntry::Type::File) << (kFolder + "/../../x").c_str() << "escape";
        QTest::newRow("absolute path") << int(ArchiveEntry::Type::File) << "/tmp/pelkora-escape-x"
                                       << "escape";
        QTest::newRow("symbolic link")
            << int(ArchiveEntry::Type::Symlink) << (kFolder + "/link").c_str() << "/etc/passwd";
        QTest::newRow("hard link") << int(ArchiveEntry::Type::Hardlink) << (kFolder + "/hard").c_str()
                                   << "/etc/passwd";
        QTest::newRow("device") << int(ArchiveEntry::Type::Device) << (kFolder + "/null").c_str() << "";
    }
    void refusesHostileArchive() {
        QFETCH(int, type);
        QFETCH(QString, path);
        QFETCH(QString, content);
        // The hostile entry comes after the good ones, so that refusing has to
        // undo what was already written.
        const std::string archive = makeTarBz2({
            {kFolder + "/model.int8.onnx", modelBytes()},
            {kFolder + "/tokens.txt", "<blk> 0\n"},
            {path.toStdString(), content.toStdString(), ArchiveEntry::Type(type)},
        });
        LoopbackFileServer server({archive});
        ModelManager manager(catalogueFor(server.url("a.tar.bz2"), static_cast<int64_t>(archive.size())),
                             m_root, m_engine.hooks());
        manager.install(kName);
        manager.waitForIdle(kName);
        QCOMPARE(text(entryOf(manager)["error"]["kind"]), QStringLiteral("archive"));
        QCOMPARE(leftovers(m_root), QStringList());
        QVERIFY(!fs::exists(m_root.parent_path() / "x"));
        QVERIFY(!fs::exists("/tmp/pelkora-escape-x"));
        QVERIFY(m_engine.loaded.empty());
    }

    // Stopping a running download: cancel drops what arrived, pause keeps it;
    // a second install while one runs joins it (one request at the source).
    void stopsAndJoinsRunningDownload() {
        const std::string archive = goodArchive();
        LoopbackFileServer server({archive, true, -1, 20});
        ModelManager manager(catalogueFor(server.url("m.tar.bz2"), static_cast<int64_t>(archive.size())),
                             m_root, m_engine.hooks());
        manager.install(kName);
        QTRY_VERIFY(entryOf(manager).value("doneBytes", 0) > 0);
        manager.install(kName);
        QCOMPARE(text(entryOf(manager)["state"]), QStringLiteral("downloading"));
        manager.pause(kName);
        manager.waitForIdle(kName);
        QCOMPARE(text(entryOf(manager)["state"]), QStringLiteral("paused"));
        QVERIFY(entryOf(manager)["diskBytes"].get<int64_t>() > 0);
        QCOMPARE(server.ranges().size(), size_t(1));

        manager.install(kName);
        QTRY_VERIFY(server.ranges().size() == 2);
        manager.cancel(kName);
        QCOMPARE(text(entryOf(manager)["state"]), QStringLiteral("not_installed"));
        QCOMPARE(entryOf(manager)["diskBytes"].get<int64_t>(), 0);
        QCOMPARE(leftovers(m_root), QStringList());
        QVERIFY(!fs::exists(m_root / ".downloads" / (kName + ".part")));
    }

    // The disk: too little free space refuses before anything is fetched, with
    // the amount missing; a disk that fills up during the download stops it
    // with a disk error and nothing installed.
    void diskSpace() {
        const std::string archive = goodArchive();
        LoopbackFileServer server({archive});
        {
            ModelManager manager(catalogueFor(server.url("m"), int64_t{1} << 55), m_root, m_engine.hooks());
            try {
                manager.install(kName);
                QFAIL("installed without the disk space");
            } catch (const ModelRequestError& e) {
                QCOMPARE(e.status(), 507);
                QVERIFY2(std::string(e.what()).find("还需要") != std::string::npos, e.what());
            }
            QVERIFY(server.ranges().empty());
        }
        ModelManager manager(catalogueFor(server.url("m"), static_cast<int64_t>(archive.size())), m_root,
                             m_engine.hooks());
        {
            const FileSizeLimit full(static_cast<qint64>(archive.size() / 2));
            manager.install(kName);
            manager.waitForIdle(kName);
        }
        QCOMPARE(text(entryOf(manager)["error"]["kind"]), QStringLiteral("disk"));
        QVERIFY(!fs::exists(m_root / kName));
    }

    // Removing the model in use: its folder goes, the choice is dropped and
    // the engine is told (it then simulates).
    void removeAndUse() {
        const std::string archive = goodArchive();
        LoopbackFileServer server({archive});
        ModelManager manager(catalogueFor(server.url("m"), static_cast<int64_t>(archive.size())), m_root,
                             m_engine.hooks());
        manager.install(kName);
        manager.waitForIdle(kName);
        manager.use(kName);
        QCOMPARE(local_asr::readActiveModelName(m_root).value_or(""), kName);
        const int changes = m_engine.changes;
        manager.remove(kName);
        QCOMPARE(m_engine.changes, changes + 1);
        const auto list = manager.list();
        QCOMPARE(text(list["recognizer"]), QStringLiteral("mock"));
        QVERIFY(list["activeModel"].is_null());
        QCOMPARE(text(list["models"][0]["state"]), QStringLiteral("not_installed"));
        QCOMPARE(leftovers(m_root), QStringList());
        try {
            manager.use(kName);
            QFAIL("used a model that is not installed");
        } catch (const ModelRequestError& e) {
            QCOMPARE(e.status(), 409);
        }
    }

    // A mirror that refuses: the error says to try another one; a named
    // mirror choice persists for the next manager.
    void mirrorChoice() {
        LoopbackFileServer server({"", true, -1, 0, 403});
        {
            ModelManager manager(catalogueFor(server.url("m"), 1000), m_root, m_engine.hooks());
            QCOMPARE(manager.mirror(), std::string("auto"));
            manager.setMirror("local");
            QVERIFY_THROWS_EXCEPTION(ModelRequestError, manager.setMirror("elsewhere"));
            manager.install(kName);
            manager.waitForIdle(kName);
            QCOMPARE(text(entryOf(manager)["error"]["kind"]), QStringLiteral("mirror"));
        }
        ModelManager again(catalogueFor(server.url("m"), 1000), m_root, m_engine.hooks());
        QCOMPARE(again.mirror(), std::string("local"));
    }

private:
    QTemporaryDir m_dir;
    fs::path m_root;
    FakeEngine m_engine;
};

QTEST_GUILESS_MAIN(TestModelDownloads)
#include "tst_model_downloads.moc"

// Installed recognition models on disk: which folders count as installed, and
// which model is the one to load.
#include "local_asr/model_manifest.h"

#include <QTemporaryDir>
#include <QTest>
#include <fstream>

namespace fs = std::filesystem;
using namespace local_asr;

namespace {

// This is a well-formed 64-character lowercase hex digest. "whole" is still listed as installed
// with it, so listing is judged here by presence and sizes only.
const std::string kDigest(64, 'a');

// Parent folders are made first. The stream truncates any existing file, and it is closed at the
// end of the statement.
void writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A complete model folder: its files, then its manifest.
ModelManifest install(const fs::path& root, const std::string& name, const std::string& family) {
    // The manifest sizes 5 and 3 match "onnx!" and "a 0". The files are written before the
    // manifest.
    ModelManifest manifest{name, family, {{"model.int8.onnx", 5, kDigest}, {"tokens.txt", 3, kDigest}}, "t"};
    writeFile(root / name / "model.int8.onnx", "onnx!");
    writeFile(root / name / "tokens.txt", "a 0");
    writeManifest(root / name, manifest);
    return manifest;
}

} // namespace

class TestModelManifest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void roundTrip();
    void refusedManifests_data();
    void refusedManifests();
    void incompleteFoldersAreNotInstalled();
    void activeChoice();
};

// The size 12345678901 does not fit 32 bits, so this checks that 64-bit sizes survive the JSON
// round trip. A nested path and a zero size are accepted.
void TestModelManifest::roundTrip() {
    const ModelManifest written{"whisper-tiny",
                                "whisper",
                                {{"tiny-encoder.int8.onnx", 12345678901, kDigest}, {"sub/t.txt", 0, kDigest}},
                                "2026-12-17T10:00:00Z"};
    const ModelManifest read = parseManifest(manifestJson(written));
    QCOMPARE(read.name, written.name);
    QCOMPARE(read.family, written.family);
    QCOMPARE(read.installedAt, written.installedAt);
    QCOMPARE(read.files.size(), 2u);
    QCOMPARE(read.files[0].size, 12345678901u);
    QCOMPARE(read.files[1].path, std::string("sub/t.txt"));
}

void TestModelManifest::refusedManifests_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("reason");
    // This builds a version-1 manifest with one file, where only the name, family, path, size and
    // digest vary between rows.
    const auto manifest = [](const char* name, const char* family, const char* path, const char* size,
                             const std::string& digest) {
        return QByteArray::fromStdString(std::string(R"({"version":1,"name":")") + name + R"(","family":")" +
                                         family + R"(","files":[{"path":")" + path + R"(","size":)" + size +
                                         R"(,"sha256":")" + digest + R"("}]})");
    };
    QTest::newRow("not JSON") << QByteArray("{\"version\":1,") << "not a JSON object";
    QTest::newRow("other version") << QByteArray(
                                          R"({"version":2,"name":"a","family":"sensevoice","files":[]})")
                                   << "version is not 1";
    QTest::newRow("no files") << QByteArray(R"({"version":1,"name":"a","family":"sensevoice","files":[]})")
                              << "no files";
    QTest::newRow("unknown family") << manifest("a", "kaldi", "m.onnx", "1", kDigest) << "family";
    QTest::newRow("name climbs out") << manifest("../a", "sensevoice", "m.onnx", "1", kDigest) << "name";
    QTest::newRow("hidden name") << manifest(".a", "sensevoice", "m.onnx", "1", kDigest) << "name";
    // Absolute paths, paths climbing out through "..", and a file named like the manifest itself
    // are all refused.
    QTest::newRow("absolute file") << manifest("a", "sensevoice", "/etc/passwd", "1", kDigest) << "path";
    QTest::newRow("file climbs out") << manifest("a", "sensevoice", "x/../../b", "1", kDigest) << "path";
    QTest::newRow("the manifest itself")
        << manifest("a", "sensevoice", "manifest.json", "1", kDigest) << "path";
    QTest::newRow("negative size") << manifest("a", "sensevoice", "m.onnx", "-1", kDigest) << "size";
    // The digest must be 64 lowercase hex characters: a short one and an upper-case one both fail.
    QTest::newRow("short digest") << manifest("a", "sensevoice", "m.onnx", "1", "abc") << "sha256";
    QTest::newRow("upper-case digest")
        << manifest("a", "sensevoice", "m.onnx", "1", std::string(64, 'A')) << "sha256";
}

void TestModelManifest::refusedManifests() {
    QFETCH(QByteArray, json);
    QFETCH(QString, reason);
    try {
        parseManifest(json.toStdString());
        QFAIL("accepted");
    } catch (const ManifestError& e) {
        // Only a key word of the message is required, not its full wording.
        QVERIFY2(QString::fromUtf8(e.what()).contains(reason), e.what());
    }
}

void TestModelManifest::incompleteFoldersAreNotInstalled() {
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    install(root, "whole", "paraformer");

    // Damaged cases: "truncated" is 3 bytes against 5, "file-gone" lacks tokens.txt, "moved" no
    // longer matches its manifest name, "unpacking" has no manifest, and "corrupt" has a broken
    // manifest.
    install(root, "truncated", "sensevoice");
    writeFile(root / "truncated" / "model.int8.onnx", "onn");
    install(root, "file-gone", "sensevoice");
    fs::remove(root / "file-gone" / "tokens.txt");
    install(root, "renamed", "sensevoice");
    fs::rename(root / "renamed", root / "moved");
    writeFile(root / "unpacking" / "model.int8.onnx", "onnx!"); // no manifest yet
    install(root, "corrupt", "sensevoice");
    writeFile(root / "corrupt" / "manifest.json", "{");

    // Listing skips every damaged folder without throwing, leaving only "whole".
    const auto installed = listInstalledModels(root);
    QCOMPARE(installed.size(), 1u);
    QCOMPARE(installed[0].name, std::string("whole"));

    // Returns the refusal message, or an empty string if the folder was accepted.
    const auto refusal = [&root](const char* folder) {
        try {
            readInstalledModel(root / folder);
        } catch (const ManifestError& e) {
            return QString::fromUtf8(e.what());
        }
        return QString();
    };
    QVERIFY(refusal("truncated").contains("model.int8.onnx has 3 bytes, the manifest says 5"));
    QVERIFY(refusal("file-gone").contains("tokens.txt is missing"));
    QVERIFY(refusal("moved").contains("not the folder's name"));
    QVERIFY(refusal("unpacking").contains("manifest.json"));
    // Nothing but the model's files and its manifest: no temporary file left.
    QCOMPARE(std::distance(fs::directory_iterator(root / "whole"), fs::directory_iterator()), 3);
}

void TestModelManifest::activeChoice() {
    QTemporaryDir dir;
    const fs::path root = fs::path(dir.path().toStdString()) / "models";
    // A missing root gives an empty optional rather than an error.
    QVERIFY(!chooseActiveModel(root));               // no folder at all
    writeActiveModelName(root, "not-installed-yet"); // makes the root, private to the user
    // The root is created with mode 0700, owner only.
    QCOMPARE(fs::status(root).permissions() & fs::perms::all, fs::perms::owner_all);
    QVERIFY(!chooseActiveModel(root));

    install(root, "whisper-tiny", "whisper");
    install(root, "paraformer-zh", "paraformer");
    install(root, "sensevoice-b", "sensevoice");
    install(root, "sensevoice-a", "sensevoice");
    // With no usable active name, family order puts sensevoice before paraformer and whisper, and
    // within a family "sensevoice-a" comes before "sensevoice-b".
    QCOMPARE(chooseActiveModel(root)->name, std::string("sensevoice-a")); // family order, then name
    // In a preference list, the first installed name wins and unknown names are skipped.
    QCOMPARE(chooseActiveModel(root, {"nothing-like-it", "paraformer-zh"})->name,
             std::string("paraformer-zh"));

    writeActiveModelName(root, "whisper-tiny");
    QCOMPARE(readActiveModelName(root).value_or(""), std::string("whisper-tiny"));
    // A valid active name overrides the preference list.
    QCOMPARE(chooseActiveModel(root, {"paraformer-zh"})->name, std::string("whisper-tiny"));

    // An active name whose model is gone, or a damaged active file, falls back.
    writeActiveModelName(root, "removed-since");
    QCOMPARE(chooseActiveModel(root)->name, std::string("sensevoice-a"));
    // An active file holding a path-like name is read as no name, so the choice falls back to the
    // default order.
    writeFile(root / "active", "../../etc\n");
    QVERIFY(!readActiveModelName(root));
    QCOMPARE(chooseActiveModel(root)->name, std::string("sensevoice-a"));
    // Writing an active name that contains a slash is refused.
    QVERIFY_THROWS_EXCEPTION(ManifestError, writeActiveModelName(root, "a/b"));
}

QTEST_GUILESS_MAIN(TestModelManifest)
#include "model_manifest_test.moc"

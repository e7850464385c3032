// pelkora-server recognising on this machine: a generated model shaped like
// the real one, loaded and run by the real library; models and libraries that
// cannot be used; recordings without speech that no recogniser may see.
#include "local_asr/model_manifest.h"
#include "loopback_file_server.h"
#include "server_process.h"
#include "test_audio.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <fstream>
#include <httplib.h>
#include <random>
#include <thread>

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// This is the exact detail text expected with a 422 when a recording holds no speech, and it is
// compared in full.
const QString kNoSpeech = QString::fromUtf8("没有听到说话，请靠近麦克风再试一次。");

// The files of a generated model of `family` in `dir`; `says` is the sentence
// it always hears (empty: the script's own, in Traditional characters).
bool makeTinyModel(const fs::path& dir, const QString& family = "sensevoice", bool withMetadata = true,
                   const QString& says = {}) {
    // TINY_MODEL_SCRIPT and PYTHON_WITH_ONNX are build definitions. The model counts as made only
    // when the script exits with 0.
    QStringList args = {QStringLiteral(TINY_MODEL_SCRIPT), QString::fromStdString(dir.string()), "--family",
                        family};
    if (!withMetadata)
        args << "--without-metadata";
    if (!says.isEmpty())
        args << "--says" << says;
    return QProcess::execute(QStringLiteral(PYTHON_WITH_ONNX), args) == 0;
}

// A model folder as the model manager leaves it: the files, then the manifest.
bool installTinyModel(const fs::path& root, const std::string& name, const QString& family = "sensevoice",
                      bool withMetadata = true) {
    const fs::path dir = root / name;
    if (!makeTinyModel(dir, family, withMetadata))
        return false;
    // The manifest is built after the files exist, so the directory scan below records every
    // generated file with its actual size.
    local_asr::ModelManifest manifest{name, family.toStdString(), {}, "2026-12-17T00:00:00Z"};
    for (const auto& entry : fs::directory_iterator(dir))
        manifest.files.push_back(
            {entry.path().filename().string(), fs::file_size(entry.path()), std::string(64, '0')});
    // The manifest is written last, after all the files it lists.
    local_asr::writeManifest(dir, manifest);
    return true;
}

std::string transcribeBody(const QByteArray& wav, const std::string& script = {}) {
    // The language is always zh-CN, and the WAV travels as base64 inside the JSON body.
    ordered_json body = {
        {"language", "zh-CN"}, {"mime_type", "audio/wav"}, {"audio_base64", wav.toBase64().toStdString()}};
    // An empty script leaves the field out entirely, so the server's default applies. The first
    // case in recognisesWithTheLocalModel expects that default to give Simplified text.
    if (!script.empty())
        body["chinese_script"] = script;
    return body.dump();
}

// Waits until the model has loaded or failed to; the last /health.
ordered_json settledHealth(const ServerProcess& server) {
    // The loop polls every 20 ms for up to 60 s, with at least one request. On timeout it returns
    // the last answer anyway, so the caller's comparison fails showing the real state.
    QElapsedTimer timer;
    timer.start();
    ordered_json health;
    do {
        health = server.getJson("/health");
        // Any value other than "loading" ends the wait, including a missing field.
        if (health["asr_model_state"] != "loading")
            break;
        QTest::qWait(20);
    } while (timer.elapsed() < 60000);
    return health;
}

QString q(const ordered_json& value) {
    return QString::fromStdString(value.is_string() ? value.get<std::string>() : value.dump());
}

std::string fileBytes(const fs::path& file) {
    // The file is read in binary. A file that cannot be opened yields an empty string.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A generated model packed as the publisher packs one: a tar.bz2 with a folder.
// The generated model shrinks far more than a real one would (the manager
// refuses archives that grow too much when unpacked): a file of noise beside
// it, which the manager leaves out, keeps the archive a model's size.
std::string tinyModelArchive(const fs::path& scratch, const std::string& folder, bool withMetadata,
                             const QString& says) {
    const fs::path dir = scratch / folder;
    if (!makeTinyModel(dir, "sensevoice", withMetadata, says))
        return {};
    // Seed 1 gives the same 256 KiB on every run. Random bytes barely compress, so they keep the
    // archive near a model's size.
    std::mt19937 random(1);
    std::string noise(256 * 1024, '\0');
    for (auto& byte : noise)
        byte = static_cast<char>(random());
    // A folder entry comes first, then exactly three files under it. Anything else the script
    // wrote in dir stays out of the archive.
    return makeTarBz2({{folder, {}, ArchiveEntry::Type::Folder},
                       {folder + "/model.int8.onnx", fileBytes(dir / "model.int8.onnx")},
                       {folder + "/tokens.txt", fileBytes(dir / "tokens.txt")},
                       {folder + "/README.md", noise}});
}

// What the model list says of `name`: its entry once no download of it runs.
ordered_json settledModel(const ServerProcess& server, const std::string& name) {
    QElapsedTimer timer;
    timer.start();
    ordered_json entry;
    do {
        // The whole list is fetched on each pass, and the last entry with a matching name wins.
        const auto list = server.getJson("/v1/local/models");
        for (const auto& model : list["models"])
            if (model["name"] == name)
                entry = model;
        // If name is absent, entry stays null and its state is not a download state, so the loop
        // ends at once.
        if (entry["state"] != "downloading" && entry["state"] != "verifying")
            break;
        QTest::qWait(20);
    } while (timer.elapsed() < 60000);
    return entry;
}

// A remote recogniser that counts what reaches it.
class CountingEndpoint {
public:
    CountingEndpoint() {
        // The handler runs on the listener thread. It records the size of the multipart "file"
        // upload, or 0 without one, counts the call, and always answers with the same fixed text.
        m_server.Post(
            "/v1/audio/transcriptions", [this](const httplib::Request& request, httplib::Response& response) {
                m_bytes = request.has_file("file") ? request.get_file_value("file").content.size() : 0;
                ++m_calls;
                response.set_content(R"({"text":"你好"})", "application/json");
            });
        // A free loopback port is bound before the thread starts, so url() is usable as soon as
        // the constructor returns.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~CountingEndpoint() {
        // stop() has to come before join(), because listen_after_bind() only returns once the
        // server is stopped.
        m_server.stop();
        m_thread.join();
    }
    [[nodiscard]] QString url() const { return QString("http://127.0.0.1:%1/v1").arg(m_port); }
    [[nodiscard]] int calls() const { return m_calls; }
    [[nodiscard]] std::size_t lastBytes() const { return m_bytes; }

private:
    httplib::Server m_server;
    int m_port = 0;
    // These counters are atomic because the listener thread writes them while the test thread
    // reads them.
    std::atomic<int> m_calls{0};
    std::atomic<std::size_t> m_bytes{0};
    std::thread m_thread;
};

} // namespace

class TestLocalRecognitionServer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void recognisesWithTheLocalModel_data();
    void recognisesWithTheLocalModel();
    void longRecordingsComeInTimedParts();
    void unusableEngineStillServes_data();
    void unusableEngineStillServes();
    void noSpeechNeverReachesARecogniser_data();
    void noSpeechNeverReachesARecogniser();
    void modelsChangeWithoutRestart();

private:
    // This folder lives for the whole test case and holds the model that
    // longRecordingsComeInTimedParts uses.
    QTemporaryDir m_dir;
    fs::path m_models;
    QByteArray m_speech; // Chinese, with a second of silence on each side
};

void TestLocalRecognitionServer::initTestCase() {
    m_models = fs::path(m_dir.path().toStdString()) / "models";
    QVERIFY(installTinyModel(m_models, "tiny-sensevoice"));
    // This is Chinese speech with one second of silence before and after, shared by several tests.
    m_speech = test_audio::speech("明天下午三点开会，请准时参加。", "cmn", 1.0, 1.0);
    QVERIFY(!m_speech.isEmpty());
}

void TestLocalRecognitionServer::recognisesWithTheLocalModel_data() {
    QTest::addColumn<QString>("family");
    QTest::newRow("sensevoice") << "sensevoice";
    QTest::newRow("paraformer") << "paraformer";
    QTest::newRow("whisper") << "whisper";
}

void TestLocalRecognitionServer::recognisesWithTheLocalModel() {
    QFETCH(QString, family);
    QTemporaryDir dir;
    const fs::path root = fs::path(dir.path().toStdString()) / "models";
    const std::string name = "tiny-" + family.toStdString();
    // Each family gets its own temporary models folder, so rows do not see each other's models.
    QVERIFY(installTinyModel(root, name, family));
    ServerProcess server({"--model-dir", QString::fromStdString(root.string())});
    QVERIFY(server.waitUntilListening());
    const auto health = settledHealth(server);
    QCOMPARE(q(health["asr_provider"]), "local");
    // asr_simulated must be the boolean false, not just a falsy value.
    QVERIFY(health["asr_simulated"] == false);
    QCOMPARE(q(health["asr_model"]), QString::fromStdString(name));
    QCOMPARE(q(health["asr_model_state"]), "ready");
    // A ready model must produce no notice at all.
    QVERIFY2(!health.contains("asr_notice"), health.dump().c_str());

    // The model "hears" a Traditional sentence; the app gets the script it asks for.
    const struct {
        std::string script;
        const char* text;
    } cases[] = {{"", "这是测试。"},
                 {"simplified", "这是测试。"},
                 {"traditional", "這是測試。"},
                 {"unchanged", "這是測試。"}};
    for (const auto& c : cases) {
        const auto answer = server.post("/v1/dictation/transcribe", transcribeBody(m_speech, c.script));
        QVERIFY(answer);
        QCOMPARE(answer->status, 200);
        const auto body = ordered_json::parse(answer->body);
        QCOMPARE(q(body["raw_text"]), QString::fromUtf8(c.text));
        QCOMPARE(q(body["provider"]), "local");
    }
    // An unknown script is rejected with 422, and the body names the offending field.
    const auto wrong = server.post("/v1/dictation/transcribe", transcribeBody(m_speech, "klingon"));
    QVERIFY(wrong);
    QCOMPARE(wrong->status, 422);
    QVERIFY(QString::fromStdString(wrong->body).contains("chinese_script"));

    // The polisher's Chinese comes out in the same script.
    const auto polished = server.post("/v1/polish", R"({"text":"嗯，這個會議很重要","mode":"dictation"})");
    QVERIFY(polished);
    QCOMPARE(q(ordered_json::parse(polished->body)["polished"]), QString::fromUtf8("这个会议很重要。"));

    // The admin page must mention the active model by name.
    const auto admin = server.client().Get("/admin");
    QVERIFY(admin && QString::fromStdString(admin->body).contains(QString::fromStdString(name)));
}

void TestLocalRecognitionServer::longRecordingsComeInTimedParts() {
    // About 50 s of speech in sentences: more than one part of at most 30 s.
    QString text;
    // Nine repetitions of one sentence, plus one second of padding on each side.
    for (int i = 0; i < 9; ++i)
        text += "We will meet on Monday to plan the next release of the product. ";
    const QByteArray speech = test_audio::speech(text, "en", 1.0, 1.0);
    QVERIFY(!speech.isEmpty());
    ServerProcess server({"--model-dir", QString::fromStdString(m_models.string())});
    QVERIFY(server.waitUntilListening());
    QCOMPARE(q(settledHealth(server)["asr_model_state"]), "ready");

    // The request has source "file" and no summary, and the session is then polled until it
    // settles.
    const ordered_json request = {{"audio_base64", speech.toBase64().toStdString()},
                                  {"mime_type", "audio/wav"},
                                  {"source", "file"},
                                  {"want_summary", false}};
    const auto started = server.post("/v1/recording/process", request.dump());
    QVERIFY(started && started->status == 200);
    ordered_json last;
    // The last state the poll saw must be "ready", and last holds the final session JSON.
    QCOMPARE(server.pollSession(ordered_json::parse(started->body)["id"], last).back(), "ready");
    const auto& segments = last["segments"];
    QVERIFY2(segments.size() >= 2, last.dump().c_str());
    std::string joined;
    double previousEnd = 0;
    for (const auto& segment : segments) {
        const double start = segment["start"];
        const double end = segment["end"];
        // Parts must be in order, must not overlap, must have positive length and must be at most
        // 30 s each.
        QVERIFY2(start >= previousEnd && end > start && end - start <= 30.0, segment.dump().c_str());
        // The tiny model says its sentence, as much of it as a part's length allows.
        QVERIFY2(!q(segment["text"]).isEmpty() &&
                     QString::fromUtf8("这是测试。").startsWith(q(segment["text"])),
                 segment.dump().c_str());
        joined += segment["text"].get<std::string>();
        previousEnd = end;
    }
    // A first start of at least 0.7 s shows that most of the one-second lead-in was dropped.
    QVERIFY2(q(segments[0]["start"]).toDouble() >= 0.7,
             segments.dump().c_str()); // the leading silence is left out
    // The transcript must be the segment texts joined with no separator.
    QCOMPARE(q(last["transcript"]), QString::fromStdString(joined));
}

void TestLocalRecognitionServer::unusableEngineStillServes_data() {
    QTest::addColumn<QString>("breakage");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("notice"); // a part of /health's asr_notice
    QTest::newRow("library of another version") << "version"
                                                << "unavailable"
                                                << "is version 1.12.0, this server was built for 1.13.4";
    QTest::newRow("no library") << "no library"
                                << "unavailable"
                                << "no offline recognition library";
    QTest::newRow("model file missing") << "missing"
                                        << "no_model"
                                        << "尚未安装本地识别模型";
    QTest::newRow("model file damaged") << "damaged"
                                        << "failed"
                                        << "识别模型 broken 无法加载";
    QTest::newRow("model the library ends the process on") << "no metadata"
                                                           << "failed"
                                                           << "识别模型 broken 无法加载";
}

void TestLocalRecognitionServer::unusableEngineStillServes() {
    QFETCH(QString, breakage);
    QFETCH(QString, state);
    QFETCH(QString, notice);
    QTemporaryDir dir;
    const fs::path root = fs::path(dir.path().toStdString()) / "models";
    // Only the "no metadata" row generates its model without metadata.
    QVERIFY(installTinyModel(root, "broken", "sensevoice", breakage != "no metadata"));
    if (breakage == "missing")
        fs::remove(root / "broken" / "model.int8.onnx");
    if (breakage == "damaged") {
        QFile model(QString::fromStdString((root / "broken" / "model.int8.onnx").string()));
        QVERIFY(model.open(QIODevice::ReadWrite));
        // ReadWrite without Truncate overwrites the first 4096 bytes and keeps the file's length
        // whenever it was at least that long.
        model.write(QByteArray(4096, '\x5a')); // same size, not a model any more
    }
    QStringList args = {"--model-dir", QString::fromStdString(root.string())};
    if (breakage == "version")
        args << "--sherpa-onnx-dir" << QStringLiteral(FAKE_SHERPA_ONNX_DIR);
    if (breakage == "no library")
        args << "--sherpa-onnx-dir" << dir.path();

    ServerProcess server(args);
    QVERIFY(server.waitUntilListening());
    const auto health = settledHealth(server);
    QCOMPARE(q(health["asr_model_state"]), state);
    // Every breakage falls back to the mock provider, flagged as simulated.
    QCOMPARE(q(health["asr_provider"]), "mock");
    QVERIFY(health["asr_simulated"] == true);
    QVERIFY2(q(health["asr_notice"]).contains(notice), health.dump().c_str());

    const auto answer = server.post("/v1/dictation/transcribe", transcribeBody(m_speech));
    QVERIFY(answer);
    QCOMPARE(answer->status, 200);
    // Dictation still answers 200, with the simulated text.
    QVERIFY2(QString::fromStdString(answer->body).contains("（模拟识别）收到"), answer->body.c_str());
}

void TestLocalRecognitionServer::noSpeechNeverReachesARecogniser_data() {
    QTest::addColumn<QByteArray>("wav");
    QTest::addColumn<bool>("speech");
    // Each non-speech row lasts 4 s and must be rejected.
    QTest::newRow("silence") << test_audio::wav(test_audio::silence(4)) << false;
    QTest::newRow("mains hum") << test_audio::wav(test_audio::hum(4)) << false;
    QTest::newRow("keyboard clicks") << test_audio::wav(test_audio::clicks(4)) << false;
    // This row pads the speech with 2 s on each side, 4 s of silence in all.
    QTest::newRow("speech, with silence around it")
        << test_audio::speech("请把报告发给我。", "cmn", 2.0, 2.0) << true;
}

void TestLocalRecognitionServer::noSpeechNeverReachesARecogniser() {
    QFETCH(QByteArray, wav);
    QFETCH(bool, speech);
    CountingEndpoint endpoint;
    // No model folder is given. The environment points remote recognition at the counting
    // endpoint, so any forwarded audio is counted.
    ServerProcess server({}, {"PELKORA_ASR_URL=" + endpoint.url(), "PELKORA_ASR_MODEL=ear"});
    QVERIFY(server.waitUntilListening());

    const auto answer = server.post("/v1/dictation/transcribe", transcribeBody(wav));
    QVERIFY(answer);
    if (!speech) {
        QCOMPARE(answer->status, 422);
        QCOMPARE(q(ordered_json::parse(answer->body)["detail"]), kNoSpeech);
        // Zero calls means the audio was rejected before anything was sent on.
        QCOMPARE(endpoint.calls(), 0);
        return;
    }
    QCOMPARE(answer->status, 200);
    QCOMPARE(endpoint.calls(), 1);
    // The endpoint got the speech without the four seconds of silence (16 kHz, 16 bit).
    QVERIFY2(endpoint.lastBytes() < std::size_t(wav.size()) - 3 * 32000,
             std::to_string(endpoint.lastBytes()).c_str());
}

// Models installed, chosen and removed through the server's model endpoints
// are taken up by the running recogniser: a model the engine cannot load is
// never installed, and with none left recognition is simulated and says so.
void TestLocalRecognitionServer::modelsChangeWithoutRestart() {
    QTemporaryDir dir;
    const fs::path scratch(dir.path().toStdString());
    const struct {
        std::string name;
        bool withMetadata;
        QString says;
    } offered[] = {{"tiny-first", true, {}},
                   {"tiny-second", true, QString::fromUtf8("開會。")},
                   {"tiny-broken", false, {}}};
    std::vector<std::unique_ptr<LoopbackFileServer>> mirrors;
    ordered_json catalogue = {{"version", 1},
                              {"mirrors", {{{"id", "local"}, {"label", "本机"}}}},
                              {"models", ordered_json::array()}};
    for (const auto& model : offered) {
        // The archive's folder name must match the catalogue's archive.folder below.
        const std::string archive =
            tinyModelArchive(scratch / "made", model.name + "-2026", model.withMetadata, model.says);
        QVERIFY(!archive.empty());
        // Each model gets its own loopback server serving its archive. The servers stay alive in
        // mirrors until the test ends.
        mirrors.push_back(std::make_unique<LoopbackFileServer>(LoopbackFileServer::Script{archive}));
        catalogue["models"].push_back(
            {{"name", model.name},
             {"family", "sensevoice"},
             {"title", model.name},
             {"languages", {"zh"}},
             {"archive", {{"size", archive.size()}, {"folder", model.name + "-2026"}}},
             {"files", {"model.int8.onnx", "tokens.txt"}},
             {"urls", {{"local", mirrors.back()->url(model.name + ".tar.bz2")}}}});
    }
    const fs::path catalogueFile = scratch / "catalogue.json";
    // The temporary stream is flushed and closed at the end of this statement, before the server
    // starts and reads the file.
    std::ofstream(catalogueFile) << catalogue.dump();

    ServerProcess server({"--model-dir", QString::fromStdString((scratch / "models").string()),
                          "--model-catalogue", QString::fromStdString(catalogueFile.string())});
    QVERIFY(server.waitUntilListening());
    // The models folder starts empty, so there is nothing to load.
    QCOMPARE(q(settledHealth(server)["asr_model_state"]), "no_model");

    // Each step, then what the list, /health and a dictation say after it.
    const struct {
        const char* step;
        std::string name;
        const char* state; // of that model in the list afterwards
        const char* model; // the model /health names; "" for none
        const char* heard; // the start of a dictation's text
    } steps[] = {
        {"install", "tiny-first", "active", "tiny-first", "这是测试。"},
        {"install", "tiny-second", "installed", "tiny-first", "这是测试。"},
        {"use", "tiny-second", "active", "tiny-second", "开会。"},
        {"install", "tiny-broken", "not_installed", "tiny-second", "开会。"},
        {"remove", "tiny-second", "not_installed", "tiny-first", "这是测试。"},
        {"remove", "tiny-first", "not_installed", "", "（模拟识别）收到"},
    };
    for (const auto& step : steps) {
        const std::string what = std::string(step.step) + " " + step.name;
        // Every step is a POST with an empty body to the model's path followed by the step name.
        const auto answer = server.post("/v1/local/models/" + step.name + "/" + step.step, "");
        QVERIFY2(answer && answer->status == 200, what.c_str());
        // The check waits until download and verification have finished before reading the model's
        // state.
        const auto entry = settledModel(server, step.name);
        QVERIFY2(entry["state"] == step.state, (what + ": " + entry.dump()).c_str());
        if (step.name == "tiny-broken")
            QVERIFY2(entry["error"]["kind"] == "load", entry.dump().c_str());

        const auto health = settledHealth(server);
        // An empty model name in the table means simulated recognition is expected.
        const bool simulated = *step.model == '\0';
        QVERIFY2(health["asr_simulated"] == simulated, (what + ": " + health.dump()).c_str());
        QCOMPARE(q(health["asr_provider"]), simulated ? "mock" : "local");
        if (simulated) {
            QVERIFY(health["asr_model"].is_null());
            QVERIFY2(q(health["asr_notice"]).contains("尚未安装本地识别模型"), health.dump().c_str());
        } else {
            QCOMPARE(q(health["asr_model"]), step.model);
            QCOMPARE(q(health["asr_model_state"]), "ready");
        }
        const auto heard = server.post("/v1/dictation/transcribe", transcribeBody(m_speech));
        QVERIFY(heard && heard->status == 200);
        // tiny-second says a Traditional sentence, but dictation asks for no script, so the
        // expected start is the Simplified form.
        QVERIFY2(q(ordered_json::parse(heard->body)["raw_text"]).startsWith(QString::fromUtf8(step.heard)),
                 (what + ": " + heard->body).c_str());
    }
    const auto admin = server.client().Get("/admin");
    QVERIFY(admin && QString::fromStdString(admin->body).contains("尚未安装本地识别模型"));
    // The model that failed to load must leave no folder behind.
    QVERIFY(!fs::exists(scratch / "models" / "tiny-broken"));
}

QTEST_GUILESS_MAIN(TestLocalRecognitionServer)
#include "tst_local_recognition_server.moc"

// The offline recognition path on real speech (espeak-ng, Chinese and English,
// 2 s, 10 s and 60 s, with half a second of silence on each side), uploaded as
// the app records it (AAC in MP4, 16 kHz mono):
//  1. voice detection time per second of audio, and the share trimmed away;
//  2. the provider's own overhead around the recogniser per request: decoding
//     and resampling, voice detection, cutting into parts, Chinese conversion
//     and text clean-up (the recogniser itself answers at once here), as wall
//     time and as the processor time of the thread doing it (less subject to
//     what else the machine runs);
//  3. the recogniser's time with a generated tiny model: the library's real
//     feature extraction, but a model that does no work: not what a real
//     model costs;
//  4. pelkora-server's memory with the tiny model loaded, and while 4 requests
//     of 10 s run at once.
// Goal: overhead <= 20 ms for a 10-s sentence.

#include "audio_decoder.h"
#include "local_asr/model_manifest.h"
#include "local_asr/offline_model.h"
#include "speech_pipeline.h"
#include "test_audio.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <future>
#include <httplib.h>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const fs::path kPrefix = PELKORA_SHERPA_ONNX_DIR;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Speech of exactly `seconds`, framed by half a second of silence, as the app
// uploads a recording.
QByteArray speechOf(const QString& sentence, const QString& voice, double seconds) {
    QString text;
    while (text.size() < seconds * 20) // more than enough for either language; cut below
        text += sentence;
    QTemporaryDir dir;
    const QString long_ = dir.filePath("long.wav");
    QFile(long_).open(QIODevice::WriteOnly);
    const QByteArray full = test_audio::speech(text, voice);
    QFile file(long_);
    file.open(QIODevice::WriteOnly);
    file.write(full);
    file.close();
    const QString cut = dir.filePath("cut.wav");
    QProcess::execute("sox", {long_, cut, "trim", "0", QString::number(seconds), "pad", "0.5", "0.5"});
    const QString recorded = dir.filePath("recorded.m4a");
    QProcess::execute("ffmpeg", {"-loglevel", "error", "-i", cut, "-ac", "1", "-ar", "16000", "-c:a", "aac",
                                 "-b:a", "128k", recorded});
    QFile out(recorded);
    return out.open(QIODevice::ReadOnly) ? out.readAll() : QByteArray();
}

// Answers at once with a Traditional sentence, so that only the provider's own work is timed.
class InstantRecognizer final : public SpeechRecognizer {
public:
    [[nodiscard]] std::string name() const override { return "instant"; }
    [[nodiscard]] bool remote() const override { return false; }
    std::string transcribe(const AudioClip&, Deadline) override { return "  這是測試，請準時參加會議。 "; }
};

class ModelRecognizer final : public SpeechRecognizer {
public:
    explicit ModelRecognizer(std::shared_ptr<const local_asr::OfflineModel> model)
        : m_model(std::move(model)) {}
    [[nodiscard]] std::string name() const override { return "local"; }
    [[nodiscard]] bool remote() const override { return false; }
    std::string transcribe(const AudioClip& clip, Deadline) override {
        return m_model->recognize(clip.samples);
    }

private:
    std::shared_ptr<const local_asr::OfflineModel> m_model;
};

long statusKb(qint64 pid, const char* key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(std::strlen(key) + 1));
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const fs::path models = fs::path(dir.path().toStdString()) / "models";
    const fs::path tiny = models / "tiny-sensevoice";
    if (QProcess::execute("/usr/bin/python3", {TINY_MODEL_SCRIPT, QString::fromStdString(tiny.string())}) !=
        0) {
        std::fprintf(stderr, "cannot generate the tiny model (python3-onnx)\n");
        return 1;
    }
    local_asr::ModelManifest manifest{"tiny-sensevoice", "sensevoice", {}, "now"};
    for (const char* file : {"model.int8.onnx", "tokens.txt"})
        manifest.files.push_back({file, fs::file_size(tiny / file), std::string(64, '0')});
    local_asr::writeManifest(tiny, manifest);

    const auto library = local_asr::SherpaOnnxLibrary::load(kPrefix / "lib");
    auto detector =
        std::make_shared<local_asr::VoiceActivityDetector>(library, kPrefix / "share/silero_vad.onnx");
    InstantRecognizer instant;
    const SpeechPipeline overheadPipeline(instant, detector, local_asr::ChineseScript::Simplified);
    ModelRecognizer tinyModel(local_asr::OfflineModel::load(library, tiny, manifest, 2));
    const SpeechPipeline tinyPipeline(tinyModel, detector, local_asr::ChineseScript::Simplified);

    std::printf("%-9s %6s | %10s %8s %6s | %9s %9s %9s | %10s\n", "speech", "audio", "VAD ms/s", "trimmed",
                "parts", "decode ms", "overhead", "(CPU)", "tiny model");
    const struct {
        const char* name;
        QString voice;
        QString sentence;
    } languages[] = {{"Chinese", "cmn", "明天下午三点开会，请准时参加。我们讨论下一个版本的计划。"},
                     {"English", "en", "We will meet on Monday to plan the next release of the product. "}};
    for (const auto& language : languages)
        for (const double seconds : {2.0, 10.0, 60.0}) {
            const QByteArray wav = speechOf(language.sentence, language.voice, seconds);
            const std::string bytes = wav.toStdString();
            std::vector<double> decode, vad, overhead, overheadCpu, model;
            std::size_t parts = 0;
            double trimmed = 0;
            double audioSeconds = 0;
            for (int run = 0; run < 5; ++run) {
                auto start = Clock::now();
                DecodedAudio audio = decodeAudio(bytes);
                decode.push_back(msSince(start));
                audioSeconds = audio.seconds;
                start = Clock::now();
                const auto speech = detector->speech(audio.samples);
                vad.push_back(msSince(start) / audio.seconds);
                const auto cut =
                    local_asr::recognitionParts(speech, audio.samples.size(), 30 * 16000, 16000 / 5);
                std::size_t kept = 0;
                for (const auto& part : cut)
                    kept += part.end - part.begin;
                trimmed = 1.0 - static_cast<double>(kept) / static_cast<double>(audio.samples.size());
                parts = cut.size();

                AudioClip clip{.bytes = bytes, .mimeType = "audio/mp4", .language = "zh-CN"};
                start = Clock::now();
                const double cpuStart = threadCpuMs();
                DecodedAudio again = decodeAudio(clip.bytes);
                clip.seconds = again.seconds;
                clip.samples = std::move(again.samples);
                (void)overheadPipeline.transcribe(clip, Clock::now() + std::chrono::seconds(60),
                                                  std::nullopt);
                overhead.push_back(msSince(start));
                overheadCpu.push_back(threadCpuMs() - cpuStart);
                start = Clock::now();
                (void)tinyPipeline.transcribe(clip, Clock::now() + std::chrono::seconds(60), std::nullopt);
                model.push_back(msSince(start) - (overhead.back() - decode.back()));
            }
            std::printf("%-9s %5.1fs | %10.2f %7.0f%% %6zu | %9.1f %8.1fms %7.1fms | %8.1fms\n",
                        language.name, audioSeconds, median(vad), trimmed * 100, parts, median(decode),
                        median(overhead), median(overheadCpu), median(model));
        }

    // The server's memory: the tiny model loaded, then 4 requests of 10 s at once.
    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(PELKORA_SERVER_BINARY,
                 {"--port", "0", "--model-dir", QString::fromStdString(models.string())});
    QString output;
    int port = 0;
    QElapsedTimer timer;
    timer.start();
    while (!port && timer.elapsed() < 20000 && server.waitForReadyRead(1000)) {
        output += QString::fromUtf8(server.readAll());
        const auto match = QRegularExpression("listening on http://[^ ]+:(\\d+)").match(output);
        if (match.hasMatch())
            port = match.captured(1).toInt();
    }
    if (!port) {
        std::fprintf(stderr, "the server did not start: %s\n", qPrintable(output));
        return 1;
    }
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(120);
    while (timer.elapsed() < 60000) {
        const auto health = client.Get("/health");
        if (health && nlohmann::json::parse(health->body)["asr_model_state"] == "ready")
            break;
    }
    const long loaded = statusKb(server.processId(), "VmRSS:");
    const QByteArray ten = speechOf(languages[0].sentence, "cmn", 10.0);
    const std::string body =
        nlohmann::json{{"mime_type", "audio/mp4"}, {"audio_base64", ten.toBase64().toStdString()}}.dump();
    std::vector<std::future<int>> requests;
    const auto begin = Clock::now();
    for (int i = 0; i < 4; ++i)
        requests.push_back(std::async(std::launch::async, [&body, port] {
            httplib::Client c("127.0.0.1", port);
            c.set_read_timeout(120);
            const auto answer = c.Post("/v1/dictation/transcribe", body, "application/json");
            return answer ? answer->status : 0;
        }));
    int ok = 0;
    for (auto& request : requests)
        ok += request.get() == 200;
    const double elapsed = msSince(begin);
    const long peak = statusKb(server.processId(), "VmHWM:");
    server.terminate();
    server.waitForFinished(5000);
    std::printf(
        "\nserver memory: %ld MiB resident with the tiny model loaded; peak %ld MiB with 4 concurrent 10-s "
        "requests (%d/4 answered 200 in %.0f ms)\n",
        loaded / 1024, peak / 1024, ok, elapsed);
    std::printf(
        "The tiny model does no real work: a real SenseVoice-Small int8 model adds its own ~230 MB and "
        "its decoding time.\n");
    return 0;
}

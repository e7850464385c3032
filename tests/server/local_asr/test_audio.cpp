/*
 * Produces audio for the recognition tests. Speech comes from espeak-ng, and sox then converts it
 * into a 16 kHz mono 16-bit WAV with padding. Silence, hum and clicks are synthesised directly as
 * float samples at 16000 per second, so a duration in seconds times 16000 gives the sample count.
 * wav() turns any such vector into WAV bytes through encodeWav. Both random sources use fixed
 * seeds, so every run produces the same audio.
 */
#include "test_audio.h"

#include "audio_decoder.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <random>

namespace test_audio {

QByteArray speech(const QString& text, const QString& voice, double silenceBefore, double silenceAfter) {
    // The directory and both files are deleted when dir goes out of scope, so the shaped WAV has
    // to be read into memory before returning.
    QTemporaryDir dir;
    const QString spoken = dir.filePath("spoken.wav");
    const QString shaped = dir.filePath("shaped.wav");
    // sox runs only if espeak-ng exits with 0. Any other result, including a program that cannot
    // start, returns an empty array. The pad arguments add seconds of silence at the start and
    // end, so 1.0 and 1.0 give one second on each side.
    if (QProcess::execute("espeak-ng", {"-v", voice, "-w", spoken, text}) != 0 ||
        QProcess::execute("sox", {spoken, "-r", "16000", "-c", "1", "-b", "16", shaped, "pad",
                                  QString::number(silenceBefore), QString::number(silenceAfter)}) != 0)
        return {};
    QFile file(shaped);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::vector<float> silence(double seconds) {
    // The count is truncated, so 0.5 s gives 8000 samples.
    return std::vector<float>(static_cast<std::size_t>(seconds * 16000), 0.0f);
}

std::vector<float> hum(double seconds) {
    // Seed 7 makes the noise the same on every call.
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / 16000;
        samples[i] =
            static_cast<float>(0.3 * std::sin(2 * M_PI * 50 * t) + 0.15 * std::sin(2 * M_PI * 100 * t) +
                               0.08 * std::sin(2 * M_PI * 150 * t)) +
            noise(random);
    }
    return samples;
}

std::vector<float> clicks(double seconds) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000), 0.0f);
    // The first click is at sample 2000 and each later one is 4000 samples (0.25 s) on. The bound
    // keeps every 80-sample burst inside the vector, so 4 s (64000 samples) gives 16 clicks, from
    // 2000 to 62000.
    for (std::size_t at = 2000; at + 80 < samples.size(); at += 4000)
        for (std::size_t i = 0; i < 80; ++i) // a decaying 3 kHz burst of 5 ms
            samples[at + i] = static_cast<float>(0.8 * std::exp(-static_cast<double>(i) / 15) *
                                                 std::sin(2 * M_PI * 3000 * static_cast<double>(i) / 16000));
    return samples;
}

QByteArray wav(const std::vector<float>& samples) {
    return QByteArray::fromStdString(encodeWav(samples.data(), samples.size()));
}

} // namespace test_audio

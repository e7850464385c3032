// Writes the push-to-talk cues as small WAV files (16-bit mono, 48 kHz) at
// build time: a short rising two-note chirp for the microphone opening and a
// falling one for it closing, faded in and out so they do not click.
//
// usage: make_cue_sounds <start.wav> <stop.wav>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr double kNoteSeconds = 0.045;
constexpr double kFadeSeconds = 0.006;
/// Peak level of the samples; the player lowers it further.
constexpr double kAmplitude = 0.5;

std::vector<int16_t> chirp(double firstHz, double secondHz) {
    std::vector<int16_t> samples;
    const int perNote = int(kNoteSeconds * kRate);
    const int fade = int(kFadeSeconds * kRate);
    for (const double hz : {firstHz, secondHz}) {
        for (int i = 0; i < perNote; ++i) {
            const double envelope = std::min({1.0, double(i) / fade, double(perNote - 1 - i) / fade});
            const double value = kAmplitude * envelope * std::sin(2 * std::numbers::pi * hz * i / kRate);
            samples.push_back(int16_t(std::lround(value * 32767)));
        }
    }
    return samples;
}

void put(std::ofstream& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.put(char((value >> (8 * i)) & 0xff));
    }
}

bool writeWav(const char* path, const std::vector<int16_t>& samples) {
    std::ofstream out(path, std::ios::binary);
    const auto dataBytes = uint32_t(samples.size() * 2);
    out.write("RIFF", 4);
    put(out, 36 + dataBytes, 4);
    out.write("WAVEfmt ", 8);
    put(out, 16, 4);        // format chunk size
    put(out, 1, 2);         // PCM
    put(out, 1, 2);         // mono
    put(out, kRate, 4);     // sample rate
    put(out, kRate * 2, 4); // bytes per second
    put(out, 2, 2);         // bytes per frame
    put(out, 16, 2);        // bits per sample
    out.write("data", 4);
    put(out, dataBytes, 4);
    for (const int16_t sample : samples) {
        put(out, uint16_t(sample), 2);
    }
    return bool(out);
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fputs("usage: make_cue_sounds <start.wav> <stop.wav>\n", stderr);
        return 2;
    }
    // A fifth up for "open", a fifth down for "closed".
    const bool written = writeWav(argv[1], chirp(660, 990)) && writeWav(argv[2], chirp(990, 660));
    return written ? 0 : 1;
}

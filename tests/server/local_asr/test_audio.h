#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

/// Audio for the recognition tests: real speech from espeak-ng, and the
/// sounds that are not speech.
namespace test_audio {

/// `text` spoken by espeak-ng with `voice` ("cmn", "en"), with `silenceBefore`
/// and `silenceAfter` seconds of silence around it, as a 16 kHz mono WAV file.
/// Empty when espeak-ng or sox fails.
QByteArray speech(const QString& text, const QString& voice, double silenceBefore = 0,
                  double silenceAfter = 0);

/// Sounds without speech, as 16 kHz mono samples.
std::vector<float> silence(double seconds);
std::vector<float> hum(double seconds);    // mains hum: 50 Hz and its harmonics, with a little noise
std::vector<float> clicks(double seconds); // sharp clicks, four a second, as of a keyboard

/// 16 kHz mono samples as a WAV file.
QByteArray wav(const std::vector<float>& samples);

} // namespace test_audio

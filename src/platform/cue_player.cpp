#include "platform/cue_player.h"

#include <QSoundEffect>
#include <QUrl>
#include <array>

namespace {

/// Quiet beside speech and the desktop's own sounds.
constexpr float kVolume = 0.25F;

class SoundEffectCuePlayer final : public CuePlayer {
public:
    void play(Cue cue) override {
        auto& effect = m_effects[size_t(cue)];
        if (!effect) {
            // Made at the first cue rather than with the app: loading one
            // reaches for Qt's audio backend, which the recorder makes on its
            // own thread when it runs first (see MicrophoneRecorder).
            effect = std::make_unique<QSoundEffect>();
            effect->setSource(QUrl(cue == Cue::Start ? QStringLiteral("qrc:/sounds/cue_start.wav")
                                                     : QStringLiteral("qrc:/sounds/cue_stop.wav")));
            effect->setVolume(kVolume);
        }
        // Played as soon as it is loaded when it is not yet.
        effect->play();
    }

private:
    std::array<std::unique_ptr<QSoundEffect>, 2> m_effects;
};

} // namespace

namespace Platform {

std::unique_ptr<CuePlayer> makeCuePlayer() {
    return std::make_unique<SoundEffectCuePlayer>();
}

} // namespace Platform

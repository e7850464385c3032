/*
 * Drives push-to-talk dictation. A press from the input-method side or the app's own key starts a
 * RecordingSession. A release, a second press in the toggle mode, a pause after speech or the
 * limit timer then ends it through finish(), which runs the dictation pipeline and types the text
 * through deliver(). m_holding and m_toggled tell which of these endings still applies, while
 * discard() and drop() end a hold without processing it. Every change goes out through changed(),
 * which also drives forwardStatus() so the input method's panel mirrors the status line;
 * showOutcome() arms m_hideTimer to take the status down later.
 */
#include "features/push_to_talk/push_to_talk_state.h"

#include "app/service_registry.h"
#include "features/dictation/dictation_pipeline.h"
#include "platform/cue_player.h"
#include "services/audio_recorder_service.h"
#include "services/ime_channel.h"
#include "services/own_push_to_talk_key.h"
#include "services/settings_store.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <algorithm>
#include <cmath>

namespace {

Q_LOGGING_CATEGORY(lcPushToTalk, "pelkora.pushtotalk")

} // namespace

PushToTalkState::PushToTalkState(QObject* parent)
    : PageState(parent) {
    m_hideTimer.setSingleShot(true);
    connect(&m_hideTimer, &QTimer::timeout, this, [this] {
        // When the hide timer fires, the status comes down, whether it was an outcome, a failure
        // or the tap hint.
        m_shown = false;
        Q_EMIT changed();
    });
    m_limitTimer.setSingleShot(true);
    connect(&m_limitTimer, &QTimer::timeout, this, &PushToTalkState::limitReached);
    // Every change is offered to the input method's panel; forwardStatus() itself drops a status
    // equal to the last one sent.
    connect(this, &PushToTalkState::changed, this, &PushToTalkState::forwardStatus);
    connect(&m_nativeSide, &ImeNativeSide::pressed, this, [this] {
        // The press's origin is recorded before press(); runPress() takes it and resets it, so a
        // later press of the app's own key is not counted as native.
        m_pressFromNativeSide = true;
        press();
    });
    connect(&m_nativeSide, &ImeNativeSide::released, this, &PushToTalkState::release);
    connect(&m_nativeSide, &ImeNativeSide::dropped, this, &PushToTalkState::drop);
    connect(m_session, &RecordingSession::phaseChanged, this, &PushToTalkState::changed);
    setToggleSilence(kToggleSilence);
    connect(m_level, &InputLevelMeter::silentChanged, this, &PushToTalkState::silenceHeard);
    // The line changes when a cell lights or goes out, not at every reading.
    connect(m_level, &InputLevelMeter::levelChanged, this, [this] {
        // The level (0…1) is scaled to cells and rounded: 0.5 gives lround(2.5) = 3 cells, and
        // 0.05 gives 0.
        const int cells = int(std::lround(m_level->level() * kLevelCells));
        if (cells != m_levelCells) {
            m_levelCells = cells;
            Q_EMIT changed();
        }
    });
}

void PushToTalkState::componentComplete() {
    OwnPushToTalkKey& ownKey = registry().ownPushToTalkKeyProvider();
    connect(&ownKey, &OwnPushToTalkKey::pressed, this, [this] {
        m_pressFromNativeSide = false;
        press();
    });
    connect(&ownKey, &OwnPushToTalkKey::released, this, &PushToTalkState::release);
    connect(&ownKey, &OwnPushToTalkKey::dropped, this, &PushToTalkState::drop);
}

void PushToTalkState::press() {
    // In the toggle mode, release() has set m_toggled, so this second press ends the recording
    // instead of starting one.
    if (m_toggled) {
        stopRecording();
        return;
    }
    runPress();
}

void PushToTalkState::release() {
    if (!m_holding) {
        return;
    }
    // In the toggle mode, letting go keeps the recording running. The next press, a pause or the
    // limit then ends it.
    if (m_toggles) {
        m_holding = false;
        m_toggled = true;
        return;
    }
    // A release 120 ms after the press is a tap: nothing is processed, and a hint stays for 1500
    // ms.
    if (m_pressedAt.elapsed() < kMinimumHoldMs) {
        discard();
        showOutcome(QStringLiteral("按住说话"), false, kHintShownMs);
        return;
    }
    stopRecording();
}

void PushToTalkState::stopRecording() {
    m_holding = false;
    m_toggled = false;
    // While the recorder is still starting, requestStop() only remembers the stop and returns
    // false. runPress() later sees StopRequested and finishes.
    if (m_session->requestStop()) {
        finish();
    }
}

void PushToTalkState::silenceHeard() {
    // A silence before kSpeechHeard of sound has been heard does not end the recording. This keeps
    // a quiet start from cutting the recording short.
    if (m_toggles && m_level->silent() && m_level->heard() >= kSpeechHeard && listening()) {
        qCInfo(lcPushToTalk) << "a pause after speech: the recording ends";
        stopRecording();
    }
}

void PushToTalkState::drop() {
    // A drop while nothing is held is ignored, for example in a toggled recording whose key is
    // already up.
    if (!m_holding) {
        return;
    }
    discard();
    // Unlike a tap, a drop leaves no hint: the status goes down at once.
    m_hideTimer.stop();
    m_shown = false;
    Q_EMIT changed();
}

void PushToTalkState::discard() {
    m_holding = false;
    m_toggled = false;
    m_limitTimer.stop();
    m_level->stop();
    // A recorder still starting stays the session's until runPress() sees it
    // started and cancels it: a press meanwhile finds the session busy.
    if (m_session->phase() == RecordingSession::Phase::Recording) {
        m_session->cancel();
    }
}

void PushToTalkState::limitReached() {
    // The timer may fire after the hold has ended or while the recorder is still starting. Only a
    // running recording that is held or toggled is ended.
    if (!(m_holding || m_toggled) || !listening()) {
        return;
    }
    qCInfo(lcPushToTalk) << "no release within the limit: the recording ends by itself";
    m_holding = false;
    m_toggled = false;
    // finish() reads this flag to explain the automatic end instead of showing the plain status.
    m_endedByLimit = true;
    finish();
}

QCoro::Task<> PushToTalkState::runPress() {
    // Any phase other than Idle means a run is under way, so this press is ignored.
    if (m_session->phase() != RecordingSession::Phase::Idle) {
        co_return;
    }
    AudioRecorderService& recorder = registry().audioRecorderProvider();
    if (recorder.recording()) {
        qCInfo(lcPushToTalk) << "push-to-talk ignored: another recording runs";
        co_return;
    }
    m_holdFromNativeSide = std::exchange(m_pressFromNativeSide, false);
    // The settings are read once per recording, so a change made meanwhile applies only to the
    // next recording.
    m_toggles = registry().settingsProvider().pushToTalkToggles();
    m_sounds = registry().settingsProvider().pushToTalkSounds();
    m_pressedAt.start();
    m_hideTimer.stop();
    m_endedByLimit = false;
    m_holding = true;
    m_failed = false;
    m_shown = true;
    m_status = QStringLiteral("聆听中…");
    Q_EMIT changed();

    // Cancelled and Gone fall through both branches below and leave this state untouched.
    RecordingSession::Start started = RecordingSession::Start::Gone;
    try {
        started = co_await m_session->start(registry());
    } catch (...) {
        // start() throws only while its session, and so this state, lives.
        m_holding = false;
        showOutcome(DictationPipeline::startFailure(std::current_exception()).message, true);
        co_return;
    }
    if (started == RecordingSession::Start::StopRequested) {
        co_await finish();
    } else if (started == RecordingSession::Start::Recording) {
        if (!m_holding && !m_toggled) {
            // Dropped or tapped while the recorder started.
            co_await m_session->cancel();
            co_return;
        }
        // The limit is stored in seconds: 300 arms a single-shot timer of 300000 ms.
        m_limitTimer.start(registry().settingsProvider().pushToTalkLimitSeconds() * 1000);
        m_level->start(m_session->peakLevel());
        if (m_sounds) {
            // The microphone would hear the cue: what it hears meanwhile is
            // recorded as silence (the user starts speaking after the cue).
            registry().audioRecorderProvider().muteFor(CuePlayer::kAudibleFor);
            registry().cuePlayerProvider().play(CuePlayer::Cue::Start);
        }
    }
}

QCoro::Task<> PushToTalkState::finish() {
    // Release, the limit and a pause can each call finish(), but only the first finds Recording.
    // beginProcessing() moves the phase on before the first suspension.
    if (m_session->phase() != RecordingSession::Phase::Recording) {
        co_return;
    }
    // The pipeline waits on recognition and typing, and this state may be destroyed meanwhile;
    // that is checked once it resumes.
    QPointer<PushToTalkState> self(this);
    m_limitTimer.stop();
    m_level->stop();
    if (m_sounds) {
        // The recording ends at this moment: the cue is not part of it.
        registry().cuePlayerProvider().play(CuePlayer::Cue::Stop);
    }
    m_status = QStringLiteral("识别中…");
    m_session->beginProcessing();

    std::exception_ptr failure;
    DictationPipeline::Outcome outcome = DictationPipeline::Outcome::Abandoned;
    try {
        DictationPipeline::Hooks hooks;
        // The pipeline hands the polished text to deliver(), whose status in m_status becomes the
        // outcome shown at the end.
        hooks.deliver = [this](QString text) {
            return deliver(std::move(text));
        };
        const QPointer<const QObject> owner(this);
        outcome = co_await DictationPipeline::finish(owner, registry(), std::move(hooks));
    } catch (...) {
        failure = std::current_exception();
    }
    // If the state is gone, none of its members are touched.
    if (!self) {
        co_return;
    }
    m_session->finish();
    if (failure) {
        showOutcome(DictationPipeline::failure(failure).message, true);
    } else if (outcome == DictationPipeline::Outcome::Empty) {
        showOutcome(DictationPipeline::kEmptyMessage, true);
    } else if (std::exchange(m_endedByLimit, false)) {
        const int limit = registry().settingsProvider().pushToTalkLimitSeconds();
        const QString span =
            limit % 60 == 0 ? QStringLiteral("%1 分钟").arg(limit / 60) : QStringLiteral("%1 秒").arg(limit);
        const QString why = m_toggles ? QStringLiteral("录音已达 %1，已自动结束").arg(span)
                                      : QStringLiteral("按键 %1未松开，录音已自动结束").arg(span);
        // This is not a failure, but it stays up for kFailureShownMs so the longer sentence can be
        // read.
        showOutcome(QStringLiteral("%1（%2）").arg(m_status, why), false, kFailureShownMs);
    } else {
        showOutcome(m_status, false);
    }
}

QCoro::Task<> PushToTalkState::deliver(QString text) {
    QPointer<PushToTalkState> self(this);
    // A channel failure must not cost the dictation: the text is still saved
    // to the history after this step.
    QString status;
    try {
        const bool typed = co_await registry().imeChannelProvider().typeText(std::move(text));
        // A false result means the text was not typed, and the status says it was copied for
        // pasting.
        status = typed ? QStringLiteral("已输入") : QStringLiteral("已复制，可粘贴");
    } catch (const std::exception& error) {
        qCWarning(lcPushToTalk) << "typing the text failed:" << error.what();
        status = QStringLiteral("无法输入文字，请在历史中查看");
    }
    // If the state was destroyed while typing, it is left untouched.
    if (!self) {
        co_return;
    }
    m_status = status;
    Q_EMIT changed();
}

QString PushToTalkState::statusLine() const {
    if (!listening()) {
        return m_status;
    }
    // The clamp keeps the count between 0 and 5: with 3 cells lit, the line reads "聆听中… ■■■□□".
    const int lit = std::clamp(m_levelCells, 0, kLevelCells);
    return m_status + u' ' + QString(lit, u'■') + QString(kLevelCells - lit, u'□');
}

bool PushToTalkState::overlayShown() const {
    // The platform is checked once per process.
    static const bool wayland = QGuiApplication::platformName() == u"wayland";
    return m_shown && !m_statusAtCursor && !wayland;
}

void PushToTalkState::forwardStatus() {
    // Only a hold started by the input-method side shows at the cursor. Otherwise an empty status
    // is sent, asking the panel to clear.
    const QString status = m_shown && m_holdFromNativeSide ? statusLine() : QString();
    if (status == m_statusSent) {
        return;
    }
    m_statusSent = status;
    QPointer<PushToTalkState> self(this);
    m_nativeSide.showStatus(status, [self, status](bool shown) {
        // Only the answer to the latest status counts.
        if (!self || status != self->m_statusSent) {
            return;
        }
        // The status counts as shown at the cursor only if it is non-empty and the panel reports
        // it shown. overlayShown() then turns false.
        const bool atCursor = shown && !status.isEmpty();
        if (atCursor != self->m_statusAtCursor) {
            self->m_statusAtCursor = atCursor;
            Q_EMIT self->changed();
        }
    });
}

void PushToTalkState::showOutcome(const QString& status, bool failed, int shownMs) {
    m_status = status;
    m_failed = failed;
    // An explicit duration wins. Otherwise failures stay 6000 ms and other outcomes 2500 ms.
    m_hideTimer.start(shownMs > 0 ? shownMs : failed ? kFailureShownMs : kOutcomeShownMs);
    Q_EMIT changed();
}

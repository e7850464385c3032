#pragma once

#include "app/page_state.h"
#include "features/recording/recording_session.h"
#include "services/ime_native_side.h"
#include "services/input_level_meter.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

/// Dictation into other applications. While the input-method side (or, where
/// none runs, the app's own key) reports the push-to-talk key held, the app
/// records; on release the recording runs through the dictation pipeline and
/// the polished text is typed into the field where the key went down, or put
/// on the clipboard where it cannot be.
/// No window needs focus and none is raised: where the input-method side
/// started the hold, the status is shown at the text cursor by its own panel;
/// the overlay draws it only where that cannot be (the app's own key, or no
/// field to show it in), so the open microphone is always seen. Never on
/// Wayland, where a window of ours would be a toplevel that takes the focus
/// (and a tiling compositor tiles it); a hold there ends when no field is left.
///
/// Not every hold is a dictation: a hold that turned out to be a shortcut
/// (another key went down meanwhile) and a tap shorter than kMinimumHoldMs
/// are thrown away, nothing uploaded, typed or saved. A recording whose
/// release is never seen ends by itself after the user's limit and says so.
///
/// In the toggle mode of 设置 a press starts the recording and the next press
/// ends it; a pause of kToggleSilence in what the microphone hears after
/// speech ends it too. Unless turned off, a short sound says that the
/// microphone opened (kept out of the recording) and another that it closed.
///
/// Its recording session is the only guard against overlapping runs: a press
/// while it is not idle is ignored (in the toggle mode, one that ends the
/// recording is the exception).
class PushToTalkState : public PageState {
    Q_OBJECT
    QML_ELEMENT

    /// The status is up: from the press until a while after the outcome.
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    /// The overlay draws it (the input method's panel does not).
    Q_PROPERTY(bool overlayShown READ overlayShown NOTIFY changed)
    /// One short line: "聆听中…", "识别中…", "已输入", "已复制，可粘贴" or a failure.
    Q_PROPERTY(QString status READ status NOTIFY changed)
    /// The status as shown, at the cursor or in the overlay: while listening
    /// with the live level after it ("聆听中… ■■■□□").
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY changed)
    /// The recorder runs.
    Q_PROPERTY(bool listening READ listening NOTIFY changed)
    /// The recording is being recognised, polished and typed.
    Q_PROPERTY(bool processing READ processing NOTIFY changed)
    /// The status is a failure message.
    Q_PROPERTY(bool failed READ failed NOTIFY changed)

public:
    /// How long the outcome stays on screen.
    static constexpr int kOutcomeShownMs = 2500;
    /// How long a failure stays: long enough to read a sentence.
    static constexpr int kFailureShownMs = 6000;
    /// A hold shorter than this is a tap, not a dictation.
    static constexpr int kMinimumHoldMs = 300;
    /// How long the hint after a tap stays.
    static constexpr int kHintShownMs = 1500;
    /// In the toggle mode: this long without sound after speech ends the recording.
    static constexpr std::chrono::milliseconds kToggleSilence{2000};
    /// Quieter than this counts as no sound (−40 dBFS: above the noise of a
    /// quiet room, far below speech near the microphone).
    static constexpr float kToggleSilenceFloor = 0.01F;
    /// Sound this long counts as speech, so the cue's click or a bump does not.
    static constexpr std::chrono::milliseconds kSpeechHeard{300};
    /// The cells of the level shown after "聆听中…".
    static constexpr int kLevelCells = 5;

    explicit PushToTalkState(QObject* parent = nullptr);

    [[nodiscard]] bool shown() const { return m_shown; }
    [[nodiscard]] bool overlayShown() const;
    [[nodiscard]] QString status() const { return m_status; }
    [[nodiscard]] QString statusLine() const;
    [[nodiscard]] bool listening() const { return m_session->phase() == RecordingSession::Phase::Recording; }
    [[nodiscard]] bool processing() const {
        return m_session->phase() == RecordingSession::Phase::Processing;
    }
    [[nodiscard]] bool failed() const { return m_failed; }
    /// The input-method side whose key this follows (a press reported before
    /// it has been checked is not heard).
    [[nodiscard]] const ImeNativeSide& nativeSide() const { return m_nativeSide; }

    /// The key went down: start recording unless a dictation runs (in the
    /// toggle mode, end the recording it started).
    Q_INVOKABLE void press();
    /// The key was let go: recognise, polish and type what was recorded (in
    /// the toggle mode, go on recording).
    Q_INVOKABLE void release();
    /// The hold was a shortcut: what was recorded is thrown away unseen.
    Q_INVOKABLE void drop();

    /// Follows the app's own push-to-talk key too.
    void componentComplete() override;

    /// In the toggle mode, how long a pause after speech ends the recording:
    /// kToggleSilence unless a test passes a shorter one.
    void setToggleSilence(std::chrono::milliseconds silence) {
        m_level->setSilence(silence, kToggleSilenceFloor);
    }

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> runPress();
    QCoro::Task<> finish();
    /// Types @p text where the key went down, and says where it went.
    QCoro::Task<> deliver(QString text);
    /// Shows @p status as the outcome, then hides the overlay after a while.
    void showOutcome(const QString& status, bool failed, int shownMs = 0);
    /// Ends the hold and throws its recording away (a recorder still starting
    /// is cancelled once it has started).
    void discard();
    /// No release within the user's limit: the recording ends as if let go.
    void limitReached();
    /// The key's press or release, or a pause, ends the recording.
    void stopRecording();
    /// The meter heard a pause: after speech, in the toggle mode, the end.
    void silenceHeard();
    /// Passes the status on to the input method's panel when it changed.
    void forwardStatus();

    ImeNativeSide m_nativeSide;
    RecordingSession* m_session = new RecordingSession(this);
    bool m_shown = false;
    QString m_status;
    /// The key is down for the current hold: a drop or a tap ends the hold
    /// while its session may still be starting the recorder.
    bool m_holding = false;
    bool m_failed = false;
    /// Where the next press comes from, and where the current hold came from.
    bool m_pressFromNativeSide = false;
    bool m_holdFromNativeSide = false;
    /// The status last asked to be shown at the cursor, and whether it is.
    QString m_statusSent;
    bool m_statusAtCursor = false;
    /// The recording ended by the limit, not by a release.
    bool m_endedByLimit = false;
    /// The settings in effect for the current recording.
    bool m_toggles = false;
    bool m_sounds = false;
    /// In the toggle mode, the first press is let go: the next press ends it.
    bool m_toggled = false;
    /// What the microphone hears while recording: the level shown, and in
    /// the toggle mode the end by a pause.
    InputLevelMeter* m_level = new InputLevelMeter(this);
    /// The level's lit cells as last shown.
    int m_levelCells = 0;
    QElapsedTimer m_pressedAt;
    QTimer m_hideTimer;
    QTimer m_limitTimer;
};

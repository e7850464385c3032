#pragma once

#include "app/page_state.h"
#include "services/ime_native_side.h"

#include <QCoroTask>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

/// Dictation into other applications. While the input-method side (or, where
/// none runs, the app's own key) reports the push-to-talk key held, the app
/// records; on release the recording runs through the dictation pipeline and
/// the polished text is typed into the field where the key went down, or put
/// on the clipboard where it cannot be.
/// No window needs focus and none is raised: the overlay draws this state.
///
/// Like the dictation screen, the holding, listening and processing flags are
/// the only guard against overlapping runs; a press while busy is ignored.
class PushToTalkState : public PageState {
    Q_OBJECT
    QML_ELEMENT

    /// The overlay is up: from the press until a while after the outcome.
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    /// One short line: "聆听中…", "识别中…", "已输入", "已复制，可粘贴" or a failure.
    Q_PROPERTY(QString status READ status NOTIFY changed)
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

    explicit PushToTalkState(QObject* parent = nullptr);
    ~PushToTalkState() override;

    [[nodiscard]] bool shown() const { return m_shown; }
    [[nodiscard]] QString status() const { return m_status; }
    [[nodiscard]] bool listening() const { return m_listening; }
    [[nodiscard]] bool processing() const { return m_processing; }
    [[nodiscard]] bool failed() const { return m_failed; }

    /// The key went down: start recording unless a dictation runs.
    Q_INVOKABLE void press();
    /// The key was let go: recognise, polish and type what was recorded.
    Q_INVOKABLE void release();

    /// Follows the app's own push-to-talk key too.
    void componentComplete() override;

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> runPress();
    QCoro::Task<> finish();
    /// Types @p text where the key went down, and says where it went.
    QCoro::Task<> deliver(QString text);
    /// Shows @p status as the outcome, then hides the overlay after a while.
    void showOutcome(const QString& status, bool failed);

    ImeNativeSide m_nativeSide;
    bool m_shown = false;
    QString m_status;
    bool m_holding = false;
    bool m_listening = false;
    bool m_processing = false;
    bool m_releasePending = false;
    bool m_failed = false;
    QTimer m_hideTimer;
    /// The registry the current recording was started from; the recording is
    /// cancelled through it when this state goes away mid-recording.
    QPointer<ServiceRegistry> m_recordingRegistry;
};

#include "features/push_to_talk/push_to_talk_state.h"

#include "app/service_registry.h"
#include "features/dictation/dictation_pipeline.h"
#include "services/audio_recorder_service.h"
#include "services/ime_channel.h"
#include "services/own_push_to_talk_key.h"
#include "services/settings_store.h"

#include <QGuiApplication>
#include <QLoggingCategory>

namespace {

Q_LOGGING_CATEGORY(lcPushToTalk, "pelkora.pushtotalk")

} // namespace

PushToTalkState::PushToTalkState(QObject* parent)
    : PageState(parent) {
    m_hideTimer.setSingleShot(true);
    connect(&m_hideTimer, &QTimer::timeout, this, [this] {
        m_shown = false;
        Q_EMIT changed();
    });
    m_limitTimer.setSingleShot(true);
    connect(&m_limitTimer, &QTimer::timeout, this, &PushToTalkState::limitReached);
    connect(this, &PushToTalkState::changed, this, &PushToTalkState::forwardStatus);
    connect(&m_nativeSide, &ImeNativeSide::pressed, this, [this] {
        m_pressFromNativeSide = true;
        press();
    });
    connect(&m_nativeSide, &ImeNativeSide::released, this, &PushToTalkState::release);
    connect(&m_nativeSide, &ImeNativeSide::dropped, this, &PushToTalkState::drop);
}

PushToTalkState::~PushToTalkState() {
    // No microphone stays open once nobody will stop it.
    if (m_listening && m_recordingRegistry) {
        m_recordingRegistry->audioRecorderProvider().cancel();
    }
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
    runPress();
}

void PushToTalkState::release() {
    if (m_processing || !m_holding) {
        return;
    }
    if (m_pressedAt.elapsed() < kMinimumHoldMs) {
        discard();
        showOutcome(QStringLiteral("按住说话"), false, kHintShownMs);
        return;
    }
    m_holding = false;
    m_releasePending = true;
    if (m_listening) {
        finish();
    }
}

void PushToTalkState::drop() {
    if (m_processing || !m_holding) {
        return;
    }
    discard();
    m_hideTimer.stop();
    m_shown = false;
    Q_EMIT changed();
}

void PushToTalkState::discard() {
    m_holding = false;
    m_releasePending = false;
    m_limitTimer.stop();
    if (m_listening) {
        m_listening = false;
        Q_EMIT changed();
        m_recordingRegistry->audioRecorderProvider().cancel();
    }
}

void PushToTalkState::limitReached() {
    if (!m_holding || !m_listening) {
        return;
    }
    qCInfo(lcPushToTalk) << "no release within the limit: the recording ends by itself";
    m_holding = false;
    m_releasePending = true;
    m_endedByLimit = true;
    finish();
}

QCoro::Task<> PushToTalkState::runPress() {
    if (m_holding || m_starting || m_listening || m_processing) {
        co_return;
    }
    AudioRecorderService& recorder = registry().audioRecorderProvider();
    if (recorder.recording()) {
        qCInfo(lcPushToTalk) << "push-to-talk ignored: another recording runs";
        co_return;
    }
    QPointer<PushToTalkState> self(this);
    m_holdFromNativeSide = std::exchange(m_pressFromNativeSide, false);
    m_pressedAt.start();
    m_hideTimer.stop();
    m_endedByLimit = false;
    m_holding = true;
    m_releasePending = false;
    m_failed = false;
    m_shown = true;
    m_status = QStringLiteral("聆听中…");
    Q_EMIT changed();

    m_recordingRegistry = &registry();
    std::exception_ptr failure;
    m_starting = true;
    try {
        co_await recorder.start();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    m_starting = false;
    if (failure) {
        m_holding = false;
        m_releasePending = false;
        showOutcome(DictationPipeline::startFailure(failure).message, true);
        co_return;
    }
    if (!m_holding && !m_releasePending) {
        // Dropped or tapped while the recorder started.
        co_await recorder.cancel();
        co_return;
    }
    m_listening = true;
    Q_EMIT changed();
    if (m_releasePending) {
        co_await finish();
    } else {
        m_limitTimer.start(registry().settingsProvider().pushToTalkLimitSeconds() * 1000);
    }
}

QCoro::Task<> PushToTalkState::finish() {
    if (m_processing) {
        co_return;
    }
    QPointer<PushToTalkState> self(this);
    m_limitTimer.stop();
    m_processing = true;
    m_listening = false;
    m_releasePending = false;
    m_status = QStringLiteral("识别中…");
    Q_EMIT changed();

    std::exception_ptr failure;
    DictationPipeline::Outcome outcome = DictationPipeline::Outcome::Abandoned;
    try {
        DictationPipeline::Hooks hooks;
        hooks.deliver = [this](QString text) {
            return deliver(std::move(text));
        };
        const QPointer<const QObject> owner(this);
        outcome = co_await DictationPipeline::finish(owner, registry(), std::move(hooks));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    m_processing = false;
    if (failure) {
        showOutcome(DictationPipeline::failure(failure).message, true);
    } else if (outcome == DictationPipeline::Outcome::Empty) {
        showOutcome(DictationPipeline::kEmptyMessage, true);
    } else if (std::exchange(m_endedByLimit, false)) {
        const int limit = registry().settingsProvider().pushToTalkLimitSeconds();
        const QString span =
            limit % 60 == 0 ? QStringLiteral("%1 分钟").arg(limit / 60) : QStringLiteral("%1 秒").arg(limit);
        showOutcome(QStringLiteral("%1（按键 %2未松开，录音已自动结束）").arg(m_status, span), false,
                    kFailureShownMs);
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
        status = typed ? QStringLiteral("已输入") : QStringLiteral("已复制，可粘贴");
    } catch (const std::exception& error) {
        qCWarning(lcPushToTalk) << "typing the text failed:" << error.what();
        status = QStringLiteral("无法输入文字，请在历史中查看");
    }
    if (!self) {
        co_return;
    }
    m_status = status;
    Q_EMIT changed();
}

bool PushToTalkState::overlayShown() const {
    static const bool wayland = QGuiApplication::platformName() == u"wayland";
    return m_shown && !m_statusAtCursor && !wayland;
}

void PushToTalkState::forwardStatus() {
    const QString status = m_shown && m_holdFromNativeSide ? m_status : QString();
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
    m_hideTimer.start(shownMs > 0 ? shownMs : failed ? kFailureShownMs : kOutcomeShownMs);
    Q_EMIT changed();
}

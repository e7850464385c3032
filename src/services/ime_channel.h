#pragma once

#include "platform/text_paster.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QLoggingCategory>
#include <QString>
#include <memory>
#include <stdexcept>

Q_DECLARE_LOGGING_CATEGORY(lcIme)

/// Where a finished text leaves the app: offered to a native input-method side
/// when there is one, else put on the clipboard.
class ImeChannel {
public:
    virtual ~ImeChannel() = default;

    /// Completes once the text has been delivered, natively or to the clipboard.
    virtual QCoro::Task<> commitText(QString text) = 0;
    /// For texts meant for another application's field (push-to-talk): like
    /// commitText(), telling where the text went — true when it was typed
    /// into the focused field, false when it landed on the clipboard.
    /// A channel without a native side always uses the clipboard.
    virtual QCoro::Task<bool> typeText(QString text);
    /// True when the system's input-method settings were opened.
    virtual QCoro::Task<bool> openImeSettings() = 0;
    /// Makes the key named @p name (see PushToTalkKeys) the native side's
    /// push-to-talk key: true once it counts and is saved there. A channel
    /// without a native side has no key to change.
    virtual QCoro::Task<bool> setPushToTalkKey(QString name);
};

/// Puts texts on the system clipboard exactly as given (never trimmed).
class ClipboardImeChannel : public ImeChannel {
public:
    QCoro::Task<> commitText(QString text) override;
    QCoro::Task<bool> openImeSettings() override;
};

/// A failure of the native side that the caller has to handle: an error it
/// reported for openImeSettings or setPushToTalkKey, or an answer of the
/// wrong type.
class ImeChannelException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Talks to the native input-method side over D-Bus, as ime_contract.h says
/// (commitText, openImeSettings and setPushToTalkKey).
///
/// The app registers no native side itself: with no bus, no owner of the name,
/// an owner that is no native side (ImeNativeSide::isNativeSide) or no such
/// method, texts go to the clipboard and the settings request
/// answers false. typeText() then pastes through the platform's TextPaster
/// where there is one; a native side that answers false (no field has focus,
/// or the focus is on a control without text) is believed, and the text only
/// goes to the clipboard.
class PlatformImeChannel : public ImeChannel {
public:
    explicit PlatformImeChannel(QDBusConnection bus = QDBusConnection::sessionBus(),
                                std::unique_ptr<TextPaster> paster = nullptr);
    ~PlatformImeChannel() override;

    QCoro::Task<> commitText(QString text) override;
    QCoro::Task<bool> typeText(QString text) override;
    QCoro::Task<bool> openImeSettings() override;
    QCoro::Task<bool> setPushToTalkKey(QString name) override;

private:
    /// Calls @p method, whose answer is a boolean: false when no native side
    /// handles it or it answers nothing; its error, or an answer of another
    /// type, as ImeChannelException.
    QCoro::Task<bool> ask(QString method, QVariantList arguments);
    /// Offers @p text to the native side, else pastes it (when @p mayPaste)
    /// or copies it; true when it was typed.
    QCoro::Task<bool> deliver(QString text, bool mayPaste);

    QDBusConnection m_bus;
    std::unique_ptr<TextPaster> m_paster;
};

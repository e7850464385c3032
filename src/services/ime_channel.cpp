#include "services/ime_channel.h"

#include "ime_contract.h"
#include "platform/clipboard.h"
#include "platform/text_paster.h"
#include "services/ime_native_side.h"

#include <QCoroDBus>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariantMap>
#include <optional>

Q_LOGGING_CATEGORY(lcIme, "pelkora.ime")

namespace {

/// The outcome of one call on the native side.
struct NativeAnswer {
    /// No native side handles the call: no bus, nobody owns the name, its
    /// owner is no native side, or it does not implement the method.
    bool unhandled = false;
    /// Set when the native side answered with an error.
    QString error;
    /// The answer's value; empty when it sent none.
    std::optional<QVariant> value;
};

bool meansNoHandler(const QString& errorName) {
    static const QStringList kNoHandler = {
        QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
        QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"),
        QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
        QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
        QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
    };
    return kNoHandler.contains(errorName);
}

QCoro::Task<NativeAnswer> callNative(QDBusConnection bus, QString method, QVariantList arguments) {
    if (!bus.isConnected() || !bus.interface()) {
        co_return NativeAnswer{.unhandled = true};
    }
    // Texts go only to a native side, and to the very one that was checked:
    // any program may hold the name, or take it over on the way.
    const QDBusMessage ownerReply = co_await bus.interface()->asyncCall(
        QStringLiteral("GetNameOwner"), QString::fromLatin1(pelkora::ime::kService));
    if (ownerReply.type() != QDBusMessage::ReplyMessage) {
        co_return NativeAnswer{.unhandled = true};
    }
    const QString owner = ownerReply.arguments().value(0).toString();
    const bool trusted = co_await ImeNativeSide::isNativeSide(bus, owner);
    if (!trusted) {
        co_return NativeAnswer{.unhandled = true};
    }
    QDBusMessage call = QDBusMessage::createMethodCall(owner, QString::fromLatin1(pelkora::ime::kPath),
                                                       QString::fromLatin1(pelkora::ime::kInterface), method);
    call.setArguments(arguments);
    const QDBusMessage reply = co_await bus.asyncCall(call);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (meansNoHandler(reply.errorName())) {
            co_return NativeAnswer{.unhandled = true};
        }
        co_return NativeAnswer{.error = reply.errorName() + QLatin1String(": ") + reply.errorMessage()};
    }
    if (reply.arguments().isEmpty()) {
        co_return NativeAnswer{};
    }
    QVariant value = reply.arguments().constFirst();
    // A native side may wrap its answer in a D-Bus variant.
    if (value.canConvert<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    co_return NativeAnswer{.value = value};
}

bool isFalse(const QVariant& value) {
    return value.typeId() == QMetaType::Bool && !value.toBool();
}

} // namespace

QCoro::Task<bool> ImeChannel::typeText(QString text) {
    co_await commitText(std::move(text));
    co_return false;
}

QCoro::Task<bool> ImeChannel::setPushToTalkKey(QString) {
    co_return false;
}

QCoro::Task<> ClipboardImeChannel::commitText(QString text) {
    Platform::setClipboardText(text);
    co_return;
}

QCoro::Task<bool> ClipboardImeChannel::openImeSettings() {
    co_return false;
}

PlatformImeChannel::PlatformImeChannel(QDBusConnection bus, std::unique_ptr<TextPaster> paster)
    : m_bus(std::move(bus))
    , m_paster(std::move(paster)) {}

PlatformImeChannel::~PlatformImeChannel() = default;

QCoro::Task<> PlatformImeChannel::commitText(QString text) {
    // The app's own copy buttons: where no input method types it, the text is
    // only copied, never pasted.
    co_await deliver(std::move(text), false);
}

QCoro::Task<bool> PlatformImeChannel::typeText(QString text) {
    co_return co_await deliver(std::move(text), true);
}

QCoro::Task<bool> PlatformImeChannel::deliver(QString text, bool mayPaste) {
    QVariantMap argument;
    argument.insert(QString::fromLatin1(pelkora::ime::kTextKey), text);
    const NativeAnswer answer = co_await callNative(m_bus, QString::fromLatin1(pelkora::ime::kCommitText),
                                                    QVariantList() << argument);
    if (!answer.error.isNull()) {
        qCDebug(lcIme).noquote() << "ImeChannel.commitText: " + answer.error;
    } else if (!answer.unhandled && answer.value && !isFalse(*answer.value)) {
        co_return true; // the native side delivered it
    } else if (answer.unhandled && mayPaste && m_paster) {
        // No input method at all: paste it (this leaves the text on the
        // clipboard where that fails).
        co_return co_await m_paster->paste(std::move(text));
    }
    co_await ClipboardImeChannel().commitText(text);
    co_return false;
}

QCoro::Task<bool> PlatformImeChannel::openImeSettings() {
    co_return co_await ask(QString::fromLatin1(pelkora::ime::kOpenImeSettings), QVariantList());
}

QCoro::Task<bool> PlatformImeChannel::setPushToTalkKey(QString name) {
    // Named first: g++ 12 destroys a brace-built temporary inside co_await twice.
    const QVariantList arguments{name};
    co_return co_await ask(QString::fromLatin1(pelkora::ime::kSetPushToTalkKey), arguments);
}

QCoro::Task<bool> PlatformImeChannel::ask(QString method, QVariantList arguments) {
    const NativeAnswer answer = co_await callNative(m_bus, method, arguments);
    const std::string where = "ImeChannel." + method.toStdString() + ": ";
    if (!answer.error.isNull()) {
        throw ImeChannelException(where + answer.error.toStdString());
    }
    if (answer.unhandled || !answer.value) {
        co_return false;
    }
    if (answer.value->typeId() != QMetaType::Bool) {
        throw ImeChannelException(where + "expected a boolean answer, got " +
                                  QByteArray(answer.value->typeName()).toStdString());
    }
    co_return answer.value->toBool();
}

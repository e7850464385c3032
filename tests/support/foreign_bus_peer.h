#pragma once

#include <QProcess>
#include <QString>

/// A program on the session bus that is neither the app nor a native side
/// (support/foreign_bus_peer.py under the system's Python): what any other
/// program of the user's session can do with the contract's names.
class ForeignBusPeer {
public:
    /// On the bus at @p busAddress; the session bus when empty.
    explicit ForeignBusPeer(QString busAddress = {})
        : m_busAddress(std::move(busAddress)) {}
    ~ForeignBusPeer();
    ForeignBusPeer(const ForeignBusPeer&) = delete;
    ForeignBusPeer& operator=(const ForeignBusPeer&) = delete;

    /// Owns @p name until destroyed, answering true to every method of the
    /// native side's interface: true once it owns it. With @p pushToTalk it
    /// keeps sending the native side's pushToTalk(true) meanwhile.
    bool hold(const QString& name, bool pushToTalk = false);

    /// Calls @p method of the native side with @p arguments (GVariant text,
    /// "" for none), owning @p own first unless it is empty: the answer
    /// ("true", "false") or the error's name.
    static QString call(const QString& own, const QString& method, const QString& arguments);

private:
    QString m_busAddress;
    QProcess m_process;
};

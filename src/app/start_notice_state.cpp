/*
 * Builds one start-up text from notices: the local store's damage notice, taken when the component
 * completes, and a bus-name notice added once the bus query reports another holder.
 */
#include "app/start_notice_state.h"

#include "app/service_registry.h"
#include "platform/single_instance.h"
#include "services/local_store.h"

#include <QPointer>

StartNoticeState::StartNoticeState(QObject* parent)
    : PageState(parent) {}

void StartNoticeState::componentComplete() {
    add(registry().localStoreProvider().takeDamageNotice());
    tellForeignHolder();
}

QCoro::Task<> StartNoticeState::tellForeignHolder() {
    // The page may be destroyed while the bus query runs; the pointer is then null and add is
    // skipped.
    const QPointer<StartNoticeState> self(this);
    const bool heldByOther = co_await SingleInstance::heldByOther(QDBusConnection::sessionBus());
    if (!self || !heldByOther) {
        co_return;
    }
    add(SingleInstance::heldByOtherNotice());
}

void StartNoticeState::add(const QString& sentence) {
    if (sentence.isEmpty()) {
        return;
    }
    m_text += m_text.isEmpty() ? sentence : u'\n' + sentence;
    Q_EMIT changed();
}

#include "app/start_notice_state.h"

#include "app/service_registry.h"
#include "services/local_store.h"

StartNoticeState::StartNoticeState(QObject* parent)
    : PageState(parent) {}

void StartNoticeState::componentComplete() {
    m_text = registry().localStoreProvider().takeDamageNotice();
    if (!m_text.isEmpty()) {
        Q_EMIT changed();
    }
}

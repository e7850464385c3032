/*
 * Finds the registry a screen state uses: one set through setRegistry comes first, then the one
 * attached to the QML engine that created the state, else it throws std::logic_error.
 */
#include "app/page_state.h"

#include "app/service_registry.h"

#include <stdexcept>

PageState::PageState(QObject* parent)
    : QObject(parent) {}

void PageState::setRegistry(ServiceRegistry* registry) {
    m_registry = registry;
}

ServiceRegistry& PageState::registry() const {
    ServiceRegistry* registry = m_registry ? m_registry.data() : ServiceRegistry::of(this);
    if (!registry) {
        throw std::logic_error("no service registry is attached to this screen");
    }
    return *registry;
}

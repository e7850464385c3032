#include "status_panel.h"

#include <fcitx/inputpanel.h>
#include <fcitx/userinterface.h>

namespace pelkora {

StatusPanel::StatusPanel(TextCommitter& committer)
    : m_committer(committer) {}

bool StatusPanel::show(const std::string& text, fcitx::InputContext* preferred) {
    fcitx::InputContext* context = text.empty() ? nullptr : m_committer.target(preferred);
    if (m_shownIn.get() != context) {
        clear();
    }
    if (!context) {
        m_committer.flushDisplays();
        return text.empty();
    }
    context->inputPanel().setAuxUp(fcitx::Text(text));
    context->updateUserInterface(fcitx::UserInterfaceComponent::InputPanel, true);
    m_shownIn = context->watch();
    m_committer.flushDisplays();
    return true;
}

void StatusPanel::clear() {
    if (fcitx::InputContext* shown = m_shownIn.get()) {
        shown->inputPanel().setAuxUp(fcitx::Text());
        shown->updateUserInterface(fcitx::UserInterfaceComponent::InputPanel, true);
    }
    m_shownIn.unwatch();
}

} // namespace pelkora

#include "status_panel.h"

#include <fcitx/inputpanel.h>
#include <fcitx/userinterface.h>
#include <string_view>
#include <utility>

namespace pelkora {

namespace {

/// Whether @p context is a field on the Wayland input-method protocol, whose
/// compositor may not draw the panel (sway does not): only the preedit,
/// drawn by the field itself, is sure to be seen there.
bool panelMayBeUnseen(const fcitx::InputContext& context) {
    return std::string_view(context.frontend()) == "wayland_v2";
}

void setPreedit(fcitx::InputContext& context, const std::string& text) {
    context.inputPanel().setClientPreedit(fcitx::Text(text));
    context.updatePreedit();
}

} // namespace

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
    if (panelMayBeUnseen(*context)) {
        // Brackets set it apart from what the user typed around it.
        setPreedit(*context, "〔" + text + "〕");
        m_inPreedit = true;
    }
    m_shownIn = context->watch();
    m_committer.flushDisplays();
    return true;
}

void StatusPanel::leavePreedit() {
    fcitx::InputContext* shown = m_shownIn.get();
    if (shown && std::exchange(m_inPreedit, false)) {
        setPreedit(*shown, {});
        m_committer.flushDisplays();
    }
}

void StatusPanel::clear() {
    leavePreedit();
    if (fcitx::InputContext* shown = m_shownIn.get()) {
        shown->inputPanel().setAuxUp(fcitx::Text());
        shown->updateUserInterface(fcitx::UserInterfaceComponent::InputPanel, true);
    }
    m_shownIn.unwatch();
}

} // namespace pelkora

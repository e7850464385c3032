/*
 * Types text into the field Fcitx5 has focused, and flushes every display connection so that the
 * client gets it at once. The display addons report connections opening and closing through
 * callbacks; their names and handles are kept in m_xcb and m_wayland, and the handles to those
 * registrations are kept in m_callbacks. target decides the field, commit and StatusPanel::show
 * use it, and both flush afterwards.
 */
#include "text_committer.h"

#include "wayland_public.h"
#include "xcb_public.h"

#include <algorithm>
#include <fcitx-utils/capabilityflags.h>
#include <fcitx-utils/log.h>
#include <fcitx/inputcontextmanager.h>
#include <wayland-client.h>
#include <xcb/xcb.h>

namespace pelkora {

namespace {

/// Whether @p context is focused and its client accepts typed text there.
/// A client whose focus is on a control without text (a Qt button) keeps its
/// context focused but marks it: text committed there is silently dropped.
bool takesText(const fcitx::InputContext* context) {
    // A null context takes no text.
    return context && context->hasFocus() && !context->capabilityFlags().test(fcitx::CapabilityFlag::Disable);
}

// Removes every entry under @p name, duplicates included.
template <typename Handle>
void forget(std::vector<std::pair<std::string, Handle>>& list, const std::string& name) {
    list.erase(
        std::remove_if(list.begin(), list.end(), [&](const auto& entry) { return entry.first == name; }),
        list.end());
}

} // namespace

TextCommitter::TextCommitter(fcitx::Instance& instance, fcitx::AddonInstance* xcb,
                             fcitx::AddonInstance* wayland)
    : m_instance(instance) {
    // Without the addon no connections are tracked, so flushDisplays has nothing of that kind to
    // flush.
    if (xcb) {
        m_callbacks.push_back(xcb->call<fcitx::IXCBModule::addConnectionCreatedCallback>(
            [this](const std::string& name, xcb_connection_t* connection, int, fcitx::FocusGroup*) {
                m_xcb.emplace_back(name, connection);
            }));
        m_callbacks.push_back(xcb->call<fcitx::IXCBModule::addConnectionClosedCallback>(
            [this](const std::string& name, xcb_connection_t*) { forget(m_xcb, name); }));
    }
    if (wayland) {
        m_callbacks.push_back(wayland->call<fcitx::IWaylandModule::addConnectionCreatedCallback>(
            [this](const std::string& name, wl_display* display, fcitx::FocusGroup*) {
                m_wayland.emplace_back(name, display);
            }));
        m_callbacks.push_back(wayland->call<fcitx::IWaylandModule::addConnectionClosedCallback>(
            [this](const std::string& name, wl_display*) { forget(m_wayland, name); }));
    }
}

TextCommitter::~TextCommitter() = default;

fcitx::InputContext* TextCommitter::target(fcitx::InputContext* preferred) const {
    // A preferred field that still has focus but takes no text yields null; there is no fallback
    // to another field.
    if (preferred && preferred->hasFocus()) {
        return takesText(preferred) ? preferred : nullptr;
    }
    fcitx::InputContext* focused = m_instance.inputContextManager().lastFocusedInputContext();
    return takesText(focused) ? focused : nullptr;
}

bool TextCommitter::commit(const std::string& text, fcitx::InputContext* preferred) {
    fcitx::InputContext* context = target(preferred);
    if (!context || text.empty()) {
        return false;
    }
    context->commitString(text);
    // Without the flush the text would wait until the next event reached the client.
    flushDisplays();
    return true;
}

void TextCommitter::flushDisplays() {
    for (const auto& [name, connection] : m_xcb) {
        xcb_flush(connection);
    }
    for (const auto& [name, display] : m_wayland) {
        wl_display_flush(display);
    }
}

} // namespace pelkora

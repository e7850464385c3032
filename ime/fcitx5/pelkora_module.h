#pragma once

#include "bus_peer.h"
#include "push_to_talk_key.h"
#include "single_program.h"
#include "status_panel.h"
#include "text_committer.h"

#include <fcitx-config/configuration.h>
#include <fcitx-config/option.h>
#include <fcitx-utils/dbus/bus.h>
#include <fcitx/addoninstance.h>
#include <fcitx/instance.h>
#include <memory>

namespace pelkora {

// Right Control by default: nearly every keyboard has one (laptops included),
// it types nothing, shortcuts are mostly pressed with the left one, and unlike
// Right Alt it is not the third-level key of many layouts.
FCITX_CONFIGURATION(PelkoraConfig,
                    fcitx::KeyListOption pushToTalkKey{
                        this,
                        "PushToTalkKey",
                        "按住说话键",
                        {fcitx::Key("Control_R")},
                        fcitx::KeyListConstrain({fcitx::KeyConstrainFlag::AllowModifierOnly,
                                                 fcitx::KeyConstrainFlag::AllowModifierLess})};);

/// The app's native side inside Fcitx5: owns the contract's name on Fcitx5's
/// session-bus connection and serves every member of the contract
/// (ime_contract.h). setPushToTalkKey refuses a key that cannot serve or a
/// configuration not saved; pushToTalkKeyChanged follows a change from any
/// source. What types, shows, opens or changes anything is served only to the
/// app (bus_peer.h). It is a module, not an input method, so it works beside whichever
/// input method the user types with.
class PelkoraModule : public fcitx::AddonInstance {
public:
    explicit PelkoraModule(fcitx::Instance* instance);
    ~PelkoraModule() override;

    void reloadConfig() override;
    const fcitx::Configuration* getConfig() const override { return &m_config; }
    void setConfig(const fcitx::RawConfig& config) override;

private:
    /// Answers every call on /ime; false for messages that are not ours.
    bool onMessage(fcitx::dbus::Message& message);
    /// Whether the caller of @p message may call it (ime::AppCallers).
    bool admits(fcitx::dbus::Message& message);
    void answerCommitText(fcitx::dbus::Message& message);
    void answerOpenImeSettings(fcitx::dbus::Message& message);
    void answerShowStatus(fcitx::dbus::Message& message);
    void answerPushToTalkKey(fcitx::dbus::Message& message);
    void answerSetPushToTalkKey(fcitx::dbus::Message& message);
    void sendPushToTalk(PushToTalkHold::Event event);
    /// The first push-to-talk key's name, "" when none is set.
    [[nodiscard]] std::string keyName() const;
    void applyConfig();

    fcitx::Instance* m_instance;
    PelkoraConfig m_config;
    fcitx::dbus::Bus* m_bus = nullptr;
    std::unique_ptr<fcitx::dbus::Slot> m_object;
    std::unique_ptr<TextCommitter> m_committer;
    std::unique_ptr<StatusPanel> m_status;
    std::unique_ptr<PushToTalkKey> m_key;
    ime::AppCallers m_callers;
    ime::SingleProgram m_settingsTool;
};

} // namespace pelkora

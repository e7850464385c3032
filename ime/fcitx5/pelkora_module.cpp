#include "pelkora_module.h"

#include "commit_request.h"
#include "dbus_public.h"

#include <fcitx-config/iniparser.h>
#include <fcitx-utils/log.h>
#include <fcitx-utils/misc.h>
#include <fcitx-utils/standardpath.h>
#include <fcitx/addonfactory.h>
#include <fcitx/addonmanager.h>

namespace pelkora {

namespace {

FCITX_DEFINE_LOG_CATEGORY(pelkoraLog, "pelkora");
#define PELKORA_DEBUG() FCITX_LOGC(::pelkora::pelkoraLog, Debug)
#define PELKORA_WARN() FCITX_LOGC(::pelkora::pelkoraLog, Warn)

constexpr auto kConfigFile = "conf/pelkora.conf";
constexpr auto kSettingsTool = "fcitx5-config-qt";

constexpr auto kIntrospection =
    R"(<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
  <interface name="com.pelkora.pelkorakey.ime">
    <method name="commitText"><arg type="a{sv}" direction="in"/><arg type="b" direction="out"/></method>
    <method name="openImeSettings"><arg type="b" direction="out"/></method>
    <method name="showStatus"><arg type="s" direction="in"/><arg type="b" direction="out"/></method>
    <method name="pushToTalkKey"><arg type="s" direction="out"/></method>
    <method name="setPushToTalkKey"><arg type="s" direction="in"/><arg type="b" direction="out"/></method>
    <signal name="pushToTalk"><arg type="b"/></signal>
    <signal name="pushToTalkDropped"/>
    <signal name="pushToTalkKeyChanged"><arg type="s"/></signal>
  </interface>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect"><arg type="s" direction="out"/></method>
  </interface>
</node>
)";

} // namespace

PelkoraModule::PelkoraModule(fcitx::Instance* instance)
    : m_instance(instance) {
    fcitx::AddonManager& addons = instance->addonManager();
    m_committer =
        std::make_unique<TextCommitter>(*instance, addons.addon("xcb", true), addons.addon("wayland", true));
    m_status = std::make_unique<StatusPanel>(*m_committer);
    m_key = std::make_unique<PushToTalkKey>(*instance,
                                            [this](PushToTalkHold::Event event) { sendPushToTalk(event); });
    reloadConfig();

    fcitx::AddonInstance* dbus = addons.addon("dbus", true);
    m_bus = dbus ? dbus->call<fcitx::IDBusModule::bus>() : nullptr;
    if (!m_bus) {
        PELKORA_WARN() << "no D-Bus connection: the app cannot reach this module";
        return;
    }
    m_object = m_bus->addObject(kPath, [this](fcitx::dbus::Message& message) { return onMessage(message); });
    if (!m_bus->requestName(kService, fcitx::Flags<fcitx::dbus::RequestNameFlag>(0))) {
        PELKORA_WARN() << "could not own " << kService << " (another native side runs?)";
    }
}

PelkoraModule::~PelkoraModule() {
    if (m_bus) {
        m_bus->releaseName(kService);
    }
}

void PelkoraModule::reloadConfig() {
    fcitx::readAsIni(m_config, kConfigFile);
    applyConfig();
}

void PelkoraModule::setConfig(const fcitx::RawConfig& config) {
    m_config.load(config, true);
    fcitx::safeSaveAsIni(m_config, kConfigFile);
    applyConfig();
}

void PelkoraModule::applyConfig() {
    m_key->setKeys(*m_config.pushToTalkKey);
    if (m_bus) {
        auto signal = m_bus->createSignal(kPath, kInterface, "pushToTalkKeyChanged");
        signal << keyName();
        signal.send();
    }
}

std::string PelkoraModule::keyName() const {
    const fcitx::KeyList& keys = *m_config.pushToTalkKey;
    return keys.empty() ? std::string() : keys.front().toString(fcitx::KeyStringFormat::Portable);
}

bool PelkoraModule::onMessage(fcitx::dbus::Message& message) {
    if (message.type() != fcitx::dbus::MessageType::MethodCall) {
        return false;
    }
    const std::string interface = message.interface();
    const std::string member = message.member();
    if (interface == "org.freedesktop.DBus.Introspectable" && member == "Introspect") {
        auto reply = message.createReply();
        reply << kIntrospection;
        reply.send();
        return true;
    }
    if (!interface.empty() && interface != kInterface) {
        return false;
    }
    if (member == "commitText") {
        answerCommitText(message);
        return true;
    }
    if (member == "openImeSettings") {
        answerOpenImeSettings(message);
        return true;
    }
    if (member == "showStatus") {
        answerShowStatus(message);
        return true;
    }
    if (member == "pushToTalkKey") {
        answerPushToTalkKey(message);
        return true;
    }
    if (member == "setPushToTalkKey") {
        answerSetPushToTalkKey(message);
        return true;
    }
    return false;
}

void PelkoraModule::answerCommitText(fcitx::dbus::Message& message) {
    const std::optional<std::string> text = readCommitText(message);
    if (!text) {
        message
            .createError("org.freedesktop.DBus.Error.InvalidArgs",
                         "commitText takes a{sv} with a string \"text\" of at most 256 KiB")
            .send();
        return;
    }
    const bool delivered = m_committer->commit(*text, m_key->pressedIn());
    PELKORA_DEBUG() << "commitText of " << text->size() << " bytes: " << (delivered ? "typed" : "no field");
    auto reply = message.createReply();
    reply << delivered;
    reply.send();
}

void PelkoraModule::answerOpenImeSettings(fcitx::dbus::Message& message) {
    const std::string tool = fcitx::StandardPath::findExecutable(kSettingsTool);
    if (!tool.empty()) {
        fcitx::startProcess({tool});
    }
    auto reply = message.createReply();
    reply << !tool.empty();
    reply.send();
}

void PelkoraModule::answerShowStatus(fcitx::dbus::Message& message) {
    std::string text;
    if (message.signature() != "s" || !(message >> text) || text.size() > StatusPanel::kMaxBytes) {
        message.createError("org.freedesktop.DBus.Error.InvalidArgs", "showStatus takes one short line")
            .send();
        return;
    }
    auto reply = message.createReply();
    reply << m_status->show(text, m_key->pressedIn());
    reply.send();
}

void PelkoraModule::answerPushToTalkKey(fcitx::dbus::Message& message) {
    auto reply = message.createReply();
    reply << keyName();
    reply.send();
}

void PelkoraModule::answerSetPushToTalkKey(fcitx::dbus::Message& message) {
    std::string name;
    if (message.signature() != "s" || !(message >> name)) {
        message.createError("org.freedesktop.DBus.Error.InvalidArgs", "setPushToTalkKey takes a key name")
            .send();
        return;
    }
    bool changed = false;
    if (const std::optional<fcitx::Key> key = PushToTalkKey::fromName(name)) {
        const fcitx::KeyList previous = *m_config.pushToTalkKey;
        // Saved before it is used: a key that only lasts until Fcitx5 restarts
        // would surprise the user who chose it.
        changed = m_config.pushToTalkKey.setValue(fcitx::KeyList{*key}) &&
                  fcitx::safeSaveAsIni(m_config, kConfigFile);
        if (changed) {
            applyConfig();
        } else {
            m_config.pushToTalkKey.setValue(previous);
            PELKORA_WARN() << "could not save the push-to-talk key " << key->toString();
        }
    }
    PELKORA_DEBUG() << "setPushToTalkKey: " << (changed ? "changed" : "refused");
    auto reply = message.createReply();
    reply << changed;
    reply.send();
}

void PelkoraModule::sendPushToTalk(PushToTalkHold::Event event) {
    if (!m_bus) {
        return;
    }
    if (event == PushToTalkHold::Event::Dropped) {
        m_bus->createSignal(kPath, kInterface, "pushToTalkDropped").send();
    } else {
        auto signal = m_bus->createSignal(kPath, kInterface, "pushToTalk");
        signal << (event == PushToTalkHold::Event::Pressed);
        signal.send();
    }
    m_bus->flush();
}

class PelkoraModuleFactory : public fcitx::AddonFactory {
public:
    fcitx::AddonInstance* create(fcitx::AddonManager* manager) override {
        return new PelkoraModule(manager->instance());
    }
};

} // namespace pelkora

FCITX_ADDON_FACTORY(pelkora::PelkoraModuleFactory)

/*
 * Fcitx5 addon that puts the contract's object on the session bus and serves it. onMessage answers
 * Introspect to anyone and passes other calls through admits(). admits() asks the bus daemon for
 * the owner of the app's name and the caller's pid, and each admitted method then goes to its
 * answer function. The committer, status panel and key listener are built before the bus is looked
 * up. Hold events from the key become pushToTalk or pushToTalkDropped signals, and every change of
 * the configured key is saved to the module's ini file and announced with pushToTalkKeyChanged.
 */
#include "pelkora_module.h"

#include "commit_request.h"
#include "dbus_public.h"
#include "ime_contract.h"

#include <fcitx-config/iniparser.h>
#include <fcitx-utils/log.h>
#include <fcitx-utils/standardpath.h>
#include <fcitx/addonfactory.h>
#include <fcitx/addonmanager.h>

namespace pelkora {

namespace {

FCITX_DEFINE_LOG_CATEGORY(pelkoraLog, "pelkora");
#define PELKORA_DEBUG() FCITX_LOGC(::pelkora::pelkoraLog, Debug)
#define PELKORA_WARN() FCITX_LOGC(::pelkora::pelkoraLog, Warn)

// reloadConfig reads this relative path, while setConfig and answerSetPushToTalkKey write it, so
// all three share one file.
constexpr auto kConfigFile = "conf/pelkora.conf";
// Looked up each time settings are requested. When the tool is not found, the answer is false.
constexpr auto kSettingsTool = "fcitx5-config-qt";
/// How long the bus daemon may take to tell a caller's name and process.
constexpr uint64_t kBusDaemonTimeoutUs = 1'000'000;

/// The object's introspection: the whole contract, and Introspect itself.
std::string introspection() {
    // The XML names all eight members, the five methods onMessage answers and the three signals
    // this module sends.
    return R"(<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
)" +
           ime::introspectionXml({ime::kCommitText, ime::kOpenImeSettings, ime::kShowStatus,
                                  ime::kPushToTalkKey, ime::kSetPushToTalkKey, ime::kPushToTalk,
                                  ime::kPushToTalkDropped, ime::kPushToTalkKeyChanged}) +
           R"(<interface name="org.freedesktop.DBus.Introspectable">
  <method name="Introspect"><arg type="s" direction="out"/></method>
</interface>
</node>
)";
}

} // namespace

PelkoraModule::PelkoraModule(fcitx::Instance* instance)
    : m_instance(instance) {
    fcitx::AddonManager& addons = instance->addonManager();
    m_committer =
        std::make_unique<TextCommitter>(*instance, addons.addon("xcb", true), addons.addon("wayland", true));
    m_status = std::make_unique<StatusPanel>(*m_committer);
    // Hold events go straight to sendPushToTalk, which sends nothing until m_bus is set below.
    m_key = std::make_unique<PushToTalkKey>(*instance,
                                            [this](PushToTalkHold::Event event) { sendPushToTalk(event); });
    // Runs before m_bus is set, so at startup the keys are applied but no pushToTalkKeyChanged is
    // sent.
    reloadConfig();

    fcitx::AddonInstance* dbus = addons.addon("dbus", true);
    // Without the dbus addon or its bus, the module still handles the key but serves no object,
    // and sendPushToTalk drops every event.
    m_bus = dbus ? dbus->call<fcitx::IDBusModule::bus>() : nullptr;
    if (!m_bus) {
        PELKORA_WARN() << "no D-Bus connection: the app cannot reach this module";
        return;
    }
    m_object =
        m_bus->addObject(ime::kPath, [this](fcitx::dbus::Message& message) { return onMessage(message); });
    // Queued, so a program that took the name first cannot keep it from us:
    // the name comes to this module as soon as that program lets it go (the
    // app trusts no other holder meanwhile and tells the user).
    if (!m_bus->requestName(ime::kService, fcitx::dbus::RequestNameFlag::Queue)) {
        PELKORA_WARN() << "could not ask for " << ime::kService;
    } else if (m_bus->serviceOwner(ime::kService, kBusDaemonTimeoutUs) != m_bus->uniqueName()) {
        PELKORA_WARN() << ime::kService << " is held by another program; waiting for it to be free";
    }
}

PelkoraModule::~PelkoraModule() {
    if (m_bus) {
        // Giving the name back lets the next queued program take it.
        m_bus->releaseName(ime::kService);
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
    // The listener gets the whole key list, while the signal names only its first key, or "" when
    // the list is empty.
    m_key->setKeys(*m_config.pushToTalkKey);
    if (m_bus) {
        auto signal = m_bus->createSignal(ime::kPath, ime::kInterface, ime::kPushToTalkKeyChanged);
        signal << keyName();
        signal.send();
    }
}

std::string PelkoraModule::keyName() const {
    const fcitx::KeyList& keys = *m_config.pushToTalkKey;
    // For example, a list holding Control_R then Shift_R is answered as "Control_R".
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
        reply << introspection();
        reply.send();
        return true;
    }
    // An empty interface is taken as this one, since a call may omit it. Any other interface falls
    // through unhandled.
    if (!interface.empty() && interface != ime::kInterface) {
        return false;
    }
    // The check comes before arguments are read, so an app-only call from another caller gets
    // AccessDenied even when its arguments are malformed.
    if (!admits(message)) {
        message.createError(ime::kAccessDeniedError, ime::kNotTheApp).send();
        return true;
    }
    if (member == ime::kCommitText) {
        answerCommitText(message);
        return true;
    }
    if (member == ime::kOpenImeSettings) {
        answerOpenImeSettings(message);
        return true;
    }
    if (member == ime::kShowStatus) {
        answerShowStatus(message);
        return true;
    }
    if (member == ime::kPushToTalkKey) {
        answerPushToTalkKey(message);
        return true;
    }
    if (member == ime::kSetPushToTalkKey) {
        answerSetPushToTalkKey(message);
        return true;
    }
    // Members this object does not answer, and calls to them, are left unhandled by returning
    // false.
    return false;
}

bool PelkoraModule::admits(fcitx::dbus::Message& message) {
    const std::string member = message.member();
    // Only onlyForApp members pay for the bus round trips below; pushToTalkKey and unknown members
    // pass at once.
    if (!ime::onlyForApp(member)) {
        return true;
    }
    const std::string sender = message.sender();
    const std::string owner = m_bus->serviceOwner(ime::kAppService, kBusDaemonTimeoutUs);
    auto ask = m_bus->createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "GetConnectionUnixProcessID");
    ask << sender;
    fcitx::dbus::Message answer = ask.call(kBusDaemonTimeoutUs);
    uint32_t pid = 0;
    // An error reply, or a reply that holds no uint32, leaves pid at 0, which AppCallers takes as
    // "the bus daemon did not tell".
    if (answer.type() != fcitx::dbus::MessageType::Reply || !(answer >> pid)) {
        pid = 0;
    }
    std::string logLine;
    const bool admitted = m_callers.admits(member, sender, owner, pid, logLine);
    // AppCallers fills logLine only on a sender's first refusal, so each refused sender is logged
    // once.
    if (!logLine.empty()) {
        PELKORA_WARN() << logLine;
    }
    return admitted;
}

void PelkoraModule::answerCommitText(fcitx::dbus::Message& message) {
    const std::optional<std::string> text = readCommitText(message);
    if (!text) {
        message.createError(ime::kInvalidArgsError, ime::kInvalidCommitText).send();
        return;
    }
    // The status leaves the field's preedit before the text arrives: the
    // field then holds the text alone, and Fcitx5 keeps no stale preedit to
    // send it again later.
    m_status->leavePreedit();
    // The text goes to the field where the push-to-talk key went down, as m_key reports it.
    const bool delivered = m_committer->commit(*text, m_key->pressedIn());
    PELKORA_DEBUG() << "commitText of " << text->size() << " bytes: " << (delivered ? "typed" : "no field");
    auto reply = message.createReply();
    reply << delivered;
    reply.send();
}

void PelkoraModule::answerOpenImeSettings(fcitx::dbus::Message& message) {
    // One settings window at a time: a second request while it is open opens no other.
    const std::string tool = fcitx::StandardPath::findExecutable(kSettingsTool);
    auto reply = message.createReply();
    // The answer is false when the tool is missing or cannot be spawned. It is true when a window
    // started earlier is still open.
    reply << (!tool.empty() && m_settingsTool.start({tool}));
    reply.send();
}

void PelkoraModule::answerShowStatus(fcitx::dbus::Message& message) {
    std::string text;
    // The size limit is in bytes: a status of 1024 bytes passes, and one of 1025 is refused.
    if (message.signature() != "s" || !(message >> text) || text.size() > ime::kMaxStatusBytes) {
        message.createError(ime::kInvalidArgsError, ime::kInvalidStatus).send();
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
        message.createError(ime::kInvalidArgsError, "setPushToTalkKey takes a key name").send();
        return;
    }
    bool changed = false;
    // A name that fromName cannot turn into a key answers false and leaves the config untouched.
    if (const std::optional<fcitx::Key> key = PushToTalkKey::fromName(name)) {
        const fcitx::KeyList previous = *m_config.pushToTalkKey;
        // Saved before it is used: a key that only lasts until Fcitx5 restarts
        // would surprise the user who chose it.
        changed = m_config.pushToTalkKey.setValue(fcitx::KeyList{*key}) &&
                  fcitx::safeSaveAsIni(m_config, kConfigFile);
        if (changed) {
            applyConfig();
        } else {
            // When saving fails, the in-memory value is put back so it matches the file, and no
            // change is applied or announced.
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
    // Dropped has its own signal with no argument, while Pressed and Released share pushToTalk
    // with true or false.
    if (event == PushToTalkHold::Event::Dropped) {
        m_bus->createSignal(ime::kPath, ime::kInterface, ime::kPushToTalkDropped).send();
    } else {
        auto signal = m_bus->createSignal(ime::kPath, ime::kInterface, ime::kPushToTalk);
        signal << (event == PushToTalkHold::Event::Pressed);
        signal.send();
    }
    // Flushed here, so the signal leaves at once instead of waiting for the event loop.
    m_bus->flush();
}

class PelkoraModuleFactory : public fcitx::AddonFactory {
public:
    // Fcitx5 calls this through the factory exported below, creating one module for its instance.
    fcitx::AddonInstance* create(fcitx::AddonManager* manager) override {
        return new PelkoraModule(manager->instance());
    }
};

} // namespace pelkora

// Exports the factory that Fcitx5's addon loader looks up in this library.
FCITX_ADDON_FACTORY(pelkora::PelkoraModuleFactory)

#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

/// How the app and a native input-method side talk over the session bus: the
/// one place that names the service, the object, the interface, every method
/// and signal with its argument types, the keys of commitText's map and the
/// size limit of a text. The app, the Fcitx5 module and the IBus engine all
/// read it from here.
namespace pelkora::ime {

/// The native side owns this name and serves kPath with kInterface.
inline constexpr char kService[] = "com.pelkora.pelkorakey.ime";
/// The app owns this name (it is its desktop entry's name too): the methods
/// that type, change or open anything serve only its owner (onlyForApp()).
inline constexpr char kAppService[] = "com.pelkora.pelkorakey";
inline constexpr char kPath[] = "/ime";
inline constexpr char kInterface[] = "com.pelkora.pelkorakey.ime";

/// commitText(a{sv}) → b: types the map's kTextKey string into the focused
/// field; false when no field takes it.
inline constexpr char kCommitText[] = "commitText";
/// openImeSettings() → b: opens the input-method settings; false when none.
inline constexpr char kOpenImeSettings[] = "openImeSettings";
/// showStatus(s) → b: shows the push-to-talk status at the cursor of the field
/// being dictated into ("" hides it); false when no field can show it. A
/// status longer than kMaxStatusBytes is refused with kInvalidArgsError.
inline constexpr char kShowStatus[] = "showStatus";
/// pushToTalkKey() → s: the push-to-talk key's name ("Control_R"), or "" when
/// the side keeps no key of its own and waits for the app's choice through
/// setPushToTalkKey (it listens to the default key meanwhile).
inline constexpr char kPushToTalkKey[] = "pushToTalkKey";
/// setPushToTalkKey(s) → b: makes the named key the push-to-talk key and
/// saves it (a side that keeps no key keeps it while it runs); false,
/// changing nothing, when it cannot: the key types or edits text, or the
/// desktop holds it.
inline constexpr char kSetPushToTalkKey[] = "setPushToTalkKey";
/// signal pushToTalk(b): the push-to-talk key went down (true) or up.
inline constexpr char kPushToTalk[] = "pushToTalk";
/// signal pushToTalkDropped(): the hold was a shortcut (another key went down
/// meanwhile), so what it recorded is not wanted.
inline constexpr char kPushToTalkDropped[] = "pushToTalkDropped";
/// signal pushToTalkKeyChanged(s): the push-to-talk key is another now.
inline constexpr char kPushToTalkKeyChanged[] = "pushToTalkKeyChanged";

/// The entry of commitText's map that holds the text (a string); other
/// entries are ignored.
inline constexpr char kTextKey[] = "text";
/// The longest text commitText takes (UTF-8 bytes). Dictation, translation and
/// rewriting results stay far below it.
inline constexpr std::size_t kMaxCommitBytes = 256 * 1024;
/// The error a native side answers to a commitText it refuses, and why.
inline constexpr char kInvalidArgsError[] = "org.freedesktop.DBus.Error.InvalidArgs";
inline constexpr char kInvalidCommitText[] =
    "commitText takes a{sv} with a string \"text\" of at most 256 KiB";
/// The longest status showStatus takes (UTF-8 bytes): one short line.
inline constexpr std::size_t kMaxStatusBytes = 1024;
inline constexpr char kInvalidStatus[] = "showStatus takes one short line";

/// The error a native side answers to a caller that is not the app, and why.
inline constexpr char kAccessDeniedError[] = "org.freedesktop.DBus.Error.AccessDenied";
inline constexpr char kNotTheApp[] = "only the app that owns com.pelkora.pelkorakey may call this";

/// One method or signal with the D-Bus type of its argument and of its answer
/// ("" for none; every member has at most one of each). A signal's argument
/// is its "in"; it has no "out".
struct Member {
    std::string_view name;
    bool signal;
    std::string_view in;
    std::string_view out;
};

/// Every member of the interface. A native side may serve a part of them; the
/// app treats a method that is not served as no native side at all.
inline constexpr Member kMembers[] = {
    {kCommitText, false, "a{sv}", "b"},   {kOpenImeSettings, false, "", "b"},
    {kShowStatus, false, "s", "b"},       {kPushToTalkKey, false, "", "s"},
    {kSetPushToTalkKey, false, "s", "b"}, {kPushToTalk, true, "b", ""},
    {kPushToTalkDropped, true, "", ""},   {kPushToTalkKeyChanged, true, "s", ""},
};

/// The member called @p name; nullptr when the interface has none.
constexpr const Member* member(std::string_view name) {
    for (const Member& candidate : kMembers) {
        if (candidate.name == name) {
            return &candidate;
        }
    }
    return nullptr;
}

/// Whether only the app may call the method @p name: every method that types,
/// shows, opens or changes something. Reading the key is open to anyone.
constexpr bool onlyForApp(std::string_view name) {
    return name == kCommitText || name == kOpenImeSettings || name == kShowStatus ||
           name == kSetPushToTalkKey;
}

/// The introspection XML of kInterface with the members named @p served (the
/// ones a native side implements), in the order of kMembers.
std::string introspectionXml(std::initializer_list<std::string_view> served);

} // namespace pelkora::ime

#include "commit_request.h"

namespace pelkora {

using fcitx::dbus::Container;
using fcitx::dbus::ContainerEnd;
using fcitx::dbus::Signature;

// Fcitx5's D-Bus wrapper has no public variant type, so the dictionary is
// walked by hand: enter the array, then each entry and its variant, peeking
// at the variant's content type before reading it.
std::optional<std::string> readCommitText(fcitx::dbus::Message& message) {
    if (message.signature() != ime::member(ime::kCommitText)->in) {
        return std::nullopt;
    }
    if (!(message >> Container(Container::Type::Array, Signature("{sv}")))) {
        return std::nullopt;
    }
    std::optional<std::string> text;
    bool wrongType = false;
    while (message && !message.end()) {
        std::string key;
        message >> Container(Container::Type::DictEntry, Signature("sv"));
        message >> key;
        if (!message) {
            return std::nullopt;
        }
        const auto [type, content] = message.peekType();
        if (type != 'v') {
            return std::nullopt;
        }
        if (key == ime::kTextKey && content == "s") {
            std::string value;
            message >> Container(Container::Type::Variant, Signature("s"));
            message >> value;
            message >> ContainerEnd();
            text = std::move(value);
        } else {
            wrongType = wrongType || key == ime::kTextKey;
            message.skip();
        }
        message >> ContainerEnd();
    }
    message >> ContainerEnd();
    if (!message || wrongType || !text || text->size() > ime::kMaxCommitBytes) {
        return std::nullopt;
    }
    return text;
}

} // namespace pelkora

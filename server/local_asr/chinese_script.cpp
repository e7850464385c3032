/*
 * Converts Chinese text to Simplified or Traditional characters with OpenCC, and opens each
 * direction's table only when it is first needed. convert first passes over text without a Han
 * ideograph. Then, under one mutex shared by both tables, it opens the needed table once and
 * remembers a failure, so a failed open is neither retried nor reported twice. The destructor
 * closes whichever tables were opened.
 */
#include "chinese_script.h"

#include <cstdio>
#include <memory>
#include <opencc.h>

namespace local_asr {

namespace {

// A CJK ideograph (the basic block and extension A, where everything that has
// two written forms lives), read from UTF-8: conversion is skipped without one.
bool hasHanCharacter(const std::string& text) {
    // Needs three bytes from i on. Only a three-byte UTF-8 lead (1110xxxx) is decoded, so
    // continuation bytes and other sequence lengths are passed over. Example: E4 B8 AD gives
    // 0x4000 | 0xE00 | 0x2D = 0x4E2D, inside the basic block.
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if ((lead & 0xf0) != 0xe0)
            continue;
        const unsigned codePoint = ((lead & 0x0fu) << 12) |
                                   ((static_cast<unsigned char>(text[i + 1]) & 0x3fu) << 6) |
                                   (static_cast<unsigned char>(text[i + 2]) & 0x3fu);
        if ((codePoint >= 0x4e00 && codePoint <= 0x9fff) || (codePoint >= 0x3400 && codePoint <= 0x4dbf))
            return true;
    }
    return false;
}

} // namespace

std::optional<ChineseScript> chineseScriptFromName(const std::string& name) {
    if (name == "simplified")
        return ChineseScript::Simplified;
    if (name == "traditional")
        return ChineseScript::Traditional;
    if (name == "unchanged")
        return ChineseScript::Unchanged;
    return std::nullopt;
}

ChineseScriptConverter::~ChineseScriptConverter() {
    for (Table* table : {&m_toSimplified, &m_toTraditional})
        if (table->handle)
            opencc_close(static_cast<opencc_t>(table->handle));
}

std::string ChineseScriptConverter::convert(const std::string& text, ChineseScript script) const {
    if (script == ChineseScript::Unchanged || !hasHanCharacter(text))
        return text;
    const bool toSimplified = script == ChineseScript::Simplified;
    Table& table = toSimplified ? m_toSimplified : m_toTraditional;
    std::lock_guard lock(m_mutex);
    if (!table.handle && !table.failed) {
        const char* config = toSimplified ? "t2s.json" : "s2t.json";
        const opencc_t opened = opencc_open(config);
        // OpenCC reports a failed open as the handle value -1, not null. failed stays set, so
        // later calls return the text at once without a second message.
        if (opened == reinterpret_cast<opencc_t>(-1)) {
            table.failed = true;
            std::fprintf(stderr,
                         "pelkora-server: cannot open the Chinese conversion table %s (%s): text is left "
                         "as recognised\n",
                         config, opencc_error());
        } else {
            table.handle = opened;
        }
    }
    if (!table.handle)
        return text;
    // The result is freed with OpenCC's own function; a null result leaves the input as it was.
    const std::unique_ptr<char, void (*)(char*)> converted(
        opencc_convert_utf8(static_cast<opencc_t>(table.handle), text.data(), text.size()),
        &opencc_convert_utf8_free);
    return converted ? std::string(converted.get()) : text;
}

} // namespace local_asr

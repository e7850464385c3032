// Build-time generator: reads the Unihan readings file and writes the C++
// source of the compact pinyin table (pinyin_table.h describes it).
//
// Readings come from kMandarin (the customary reading) and from the two
// modern dictionaries' fields kXHC1983 and kTGHZ2013, which also list the
// other readings of polyphonic characters (重: zhòng and chóng). Tones are
// dropped; ü is written v.
//
// Usage: make_pinyin_table UNIHAN_READINGS_TXT OUTPUT_CPP

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

/// How many syllables count as "very common": those carried by the most characters.
constexpr std::size_t kCommonSyllables = 24;

/// Decodes one UTF-8 sequence at @p i (advancing it); 0 on malformed input.
char32_t nextCodePoint(const std::string& text, std::size_t& i) {
    const auto byte = [&](std::size_t k) {
        return static_cast<unsigned char>(text[k]);
    };
    const unsigned char lead = byte(i);
    int extra = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
        cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        cp = lead & 0x1F;
        extra = 1;
    } else if ((lead & 0xF0) == 0xE0) {
        cp = lead & 0x0F;
        extra = 2;
    } else if ((lead & 0xF8) == 0xF0) {
        cp = lead & 0x07;
        extra = 3;
    } else {
        ++i;
        return 0;
    }
    ++i;
    for (int k = 0; k < extra; ++k, ++i) {
        if (i >= text.size() || (byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    return cp;
}

/// The toneless form of one toned syllable ("zhòng" → "zhong", "lǜ" → "lv");
/// empty when it holds anything but pinyin letters.
std::string toneless(const std::string& syllable) {
    static const std::map<char32_t, char> kPlain{
        {U'ā', 'a'}, {U'á', 'a'}, {U'ǎ', 'a'}, {U'à', 'a'}, {U'ē', 'e'}, {U'é', 'e'}, {U'ě', 'e'},
        {U'è', 'e'}, {U'ê', 'e'}, {U'ế', 'e'}, {U'ề', 'e'}, {U'ī', 'i'}, {U'í', 'i'}, {U'ǐ', 'i'},
        {U'ì', 'i'}, {U'ō', 'o'}, {U'ó', 'o'}, {U'ǒ', 'o'}, {U'ò', 'o'}, {U'ū', 'u'}, {U'ú', 'u'},
        {U'ǔ', 'u'}, {U'ù', 'u'}, {U'ü', 'v'}, {U'ǖ', 'v'}, {U'ǘ', 'v'}, {U'ǚ', 'v'}, {U'ǜ', 'v'},
        {U'ń', 'n'}, {U'ň', 'n'}, {U'ǹ', 'n'}, {U'ḿ', 'm'},
    };
    std::string plain;
    for (std::size_t i = 0; i < syllable.size();) {
        const char32_t cp = nextCodePoint(syllable, i);
        if (cp >= U'a' && cp <= U'z') {
            plain += static_cast<char>(cp);
        } else if (cp == 0x0304 || cp == 0x030C) {
            // Combining tone marks (as on ê̄): the tone is dropped anyway.
        } else if (const auto it = kPlain.find(cp); it != kPlain.end()) {
            plain += it->second;
        } else {
            return {};
        }
    }
    return plain;
}

/// The syllables of one field value: "zhòng" (kMandarin) or
/// "0149.100:chóng 1502.040:zhòng" (dictionary fields, also "a,b" after the colon).
std::vector<std::string> syllablesOf(const std::string& value) {
    std::vector<std::string> found;
    std::istringstream words(value);
    std::string word;
    while (words >> word) {
        if (const auto colon = word.find(':'); colon != std::string::npos) {
            word = word.substr(colon + 1);
        }
        std::istringstream parts(word);
        std::string part;
        while (std::getline(parts, part, ',')) {
            if (std::string plain = toneless(part); !plain.empty()) {
                found.push_back(std::move(plain));
            }
        }
    }
    return found;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: make_pinyin_table UNIHAN_READINGS_TXT OUTPUT_CPP\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "make_pinyin_table: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::map<char32_t, std::set<std::string>> readings;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("U+", 0) != 0) {
            continue;
        }
        std::istringstream fields(line);
        std::string code;
        std::string field;
        std::string value;
        std::getline(fields, code, '\t');
        std::getline(fields, field, '\t');
        std::getline(fields, value);
        if (field != "kMandarin" && field != "kXHC1983" && field != "kTGHZ2013") {
            continue;
        }
        const auto cp = static_cast<char32_t>(std::stoul(code.substr(2), nullptr, 16));
        // Recognisers write characters of the basic plane; the rest would only
        // make the table larger.
        if (cp > 0xFFFF) {
            continue;
        }
        for (std::string& syllable : syllablesOf(value)) {
            readings[cp].insert(std::move(syllable));
        }
    }
    std::map<std::string, std::size_t> carriers;
    for (const auto& [cp, set] : readings) {
        for (const std::string& syllable : set) {
            ++carriers[syllable];
        }
    }
    if (readings.size() < 20000 || carriers.size() < 300) {
        std::cerr << "make_pinyin_table: " << argv[1] << " holds too few readings\n";
        return 1;
    }
    std::vector<std::string> syllables;
    for (const auto& [syllable, count] : carriers) {
        syllables.push_back(syllable);
    }
    std::vector<std::string> byCarriers = syllables;
    std::stable_sort(byCarriers.begin(), byCarriers.end(),
                     [&](const std::string& a, const std::string& b) { return carriers[a] > carriers[b]; });
    const std::set<std::string> common(byCarriers.begin(), byCarriers.begin() + kCommonSyllables);
    const auto idOf = [&](const std::string& syllable) {
        return std::lower_bound(syllables.begin(), syllables.end(), syllable) - syllables.begin();
    };

    std::ofstream out(argv[2]);
    out << "// Generated by make_pinyin_table from the Unihan readings; do not edit.\n"
           "#include \"dictionary/pinyin_table_data.h\"\n\n"
           "namespace PinyinTableData {\n\n"
           "const char* const kSyllables[] = {";
    for (std::size_t i = 0; i < syllables.size(); ++i) {
        out << (i % 12 == 0 ? "\n    " : " ") << '"' << syllables[i] << "\",";
    }
    out << "\n};\nconst std::size_t kSyllableCount = " << syllables.size() << ";\n\nconst bool kCommon[] = {";
    for (std::size_t i = 0; i < syllables.size(); ++i) {
        out << (i % 24 == 0 ? "\n    " : " ") << (common.count(syllables[i]) ? 1 : 0) << ',';
    }
    out << "\n};\n\nconst std::uint16_t kCodePoints[] = {";
    std::size_t n = 0;
    for (const auto& entry : readings) {
        out << (n++ % 16 == 0 ? "\n    " : " ") << static_cast<unsigned>(entry.first) << ',';
    }
    out << "\n};\nconst std::size_t kCharCount = " << readings.size()
        << ";\n\n// Character i reads kReadings[kFirst[i]] up to kReadings[kFirst[i + 1]].\n"
           "const std::uint16_t kFirst[] = {";
    std::size_t first = 0;
    n = 0;
    for (const auto& entry : readings) {
        out << (n++ % 16 == 0 ? "\n    " : " ") << first << ',';
        first += entry.second.size();
    }
    out << ' ' << first << ",\n};\n\nconst std::uint16_t kReadings[] = {";
    n = 0;
    for (const auto& entry : readings) {
        for (const std::string& syllable : entry.second) {
            out << (n++ % 24 == 0 ? "\n    " : " ") << idOf(syllable) << ',';
        }
    }
    out << "\n};\n\n} // namespace PinyinTableData\n";
    if (first > 0xFFFF || !out) {
        std::cerr << "make_pinyin_table: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}

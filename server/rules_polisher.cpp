/*
 * Cleans up recognised speech text by fixed rules and builds an extractive summary on top of that
 * cleanup. polishByRules converts the UTF-8 input to UTF-32 and runs one pipeline: blanks
 * collapsed, ASCII punctuation beside Han text made full-width, blanks settled into pause marks or
 * dropped, the text cut into clauses, filler clauses and words removed, self-corrections merged,
 * clauses rejoined, repeated punctuation dropped and the last sentence closed. One Notes object
 * passes through every step, records which kinds of change happened and becomes the change list.
 * The kPause, kGlue and kJoin delimiters live only between settleBlanks and joinClauses.
 * summarizeByRules polishes first, then ranks sentences by the terms they share with other
 * sentences.
 */
#include "rules_polisher.h"

#include "text_utf.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>

using text::isAsciiDigit;
using text::isCjk;
using text::isLatinLetter;
using text::isSpace;
using U32 = std::u32string;

namespace {

// A comma put where a blank separated two Han characters (a pause in the
// recognised speech). Kept apart from a spoken comma until the text is joined,
// then written as "，".
constexpr char32_t kPause = 0xE000;
// Delimiter of a clause whose following filler clause was removed between two
// Latin words: the clauses are joined with a blank.
constexpr char32_t kJoin = U' ';
// Delimiter of a clause whose following filler clause sat between two pauses
// ("我明天 那个 去开会"): the hesitation goes, and the clauses are joined as said.
constexpr char32_t kGlue = 0xE001;

bool isSentenceEnd(char32_t c) {
    return c == U'。' || c == U'！' || c == U'？' || c == U'.' || c == U'!' || c == U'?';
}

// Counts kPause as a comma, so a pause splits clauses and merges with neighbouring punctuation
// like a spoken comma.
bool isCommaLike(char32_t c) {
    return c == U'，' || c == U'、' || c == U'；' || c == U'：' || c == U',' || c == U';' || c == U':' ||
           c == kPause;
}

bool isAsciiPunct(char32_t c) {
    return c == U',' || c == U'.' || c == U'?' || c == U'!' || c == U':' || c == U';';
}

// Covers the CJK symbols block, full-width ASCII punctuation (the gap skips the full-width
// digits), curly quotes, ellipsis and em dash; kPause is included so a pause counts as full-width
// punctuation.
bool isFullWidthPunct(char32_t c) {
    return (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFF0F) || (c >= 0xFF1A && c <= 0xFF20) ||
           (c >= 0x2018 && c <= 0x201D) || c == 0x2026 || c == 0x2014 || c == kPause;
}

bool isClosingMark(char32_t c) {
    return c == U'”' || c == U'’' || c == U'」' || c == U'』' || c == U'）' || c == U'》' || c == U'"' ||
           c == U')';
}

bool isAlnum(char32_t c) {
    return isAsciiDigit(c) || isLatinLetter(c);
}

// Only called with a character that passed isAsciiPunct; the default branch is reached by ';' and
// maps it to '；', so any other input would also come back as '；'.
char32_t fullWidthOf(char32_t c) {
    switch (c) {
    case U',':
        return U'，';
    case U'.':
        return U'。';
    case U'?':
        return U'？';
    case U'!':
        return U'！';
    case U':':
        return U'：';
    default:
        return U'；';
    }
}

// Chooses between Han and Latin handling: the closing mark in closeLastSentence and the units a
// correction is aligned on in mergeCorrection.
bool hasCjk(const U32& s) {
    return std::any_of(s.begin(), s.end(), isCjk);
}

// Lowers ASCII letters only; other letters pass unchanged, which is all the Latin filler and
// marker tables need.
U32 lowered(U32 s) {
    for (auto& c : s)
        if (c >= U'A' && c <= U'Z')
            c = c - U'A' + U'a';
    return s;
}

// `at` must not exceed s.size(), or compare throws; at the very end of s it compares an empty rest
// and yields false for any non-empty prefix.
bool startsWith(const U32& s, size_t at, std::u32string_view prefix) {
    return s.compare(at, prefix.size(), prefix) == 0;
}

// ---------------------------------------------------------------- notes

struct Notes {
    bool blanks = false;
    bool pauses = false;
    bool fullWidth = false;
    bool duplicates = false;
    // The mark closeLastSentence added, set only when it changed the end.
    std::optional<char32_t> ending;
    // Lower-cased, each once, in the order first met.
    std::vector<U32> fillers;
    std::vector<std::string> corrections;

    // Lowers before the duplicate check, so "Um" and "um" give one entry.
    void filler(const U32& word) {
        const U32 key = lowered(word);
        if (std::find(fillers.begin(), fillers.end(), key) == fillers.end())
            fillers.push_back(key);
    }

    // Notes come out in this fixed order whatever order the steps ran in; fillers 嗯 then Um give
    // the one line "去掉语气词：嗯、um".
    [[nodiscard]] std::vector<std::string> list() const {
        std::vector<std::string> out;
        if (blanks)
            out.emplace_back("整理空格");
        if (pauses)
            out.emplace_back("停顿处补上逗号");
        if (fullWidth)
            out.emplace_back("标点统一为全角");
        if (!fillers.empty()) {
            U32 joined = U"去掉语气词：";
            for (size_t i = 0; i < fillers.size(); ++i)
                joined += (i ? U"、" : U"") + fillers[i];
            out.push_back(text::toUtf8(joined));
        }
        out.insert(out.end(), corrections.begin(), corrections.end());
        if (duplicates)
            out.emplace_back("去掉重复标点");
        // Any added mark other than '？' ('。' or '.') is reported as a full stop.
        if (ending)
            out.push_back(*ending == U'？' ? "句末补上问号" : "句末补上句号");
        return out;
    }
};

// ---------------------------------------------------------------- blanks and punctuation

U32 collapseBlanks(const U32& in) {
    // Any run of isSpace characters becomes one ' ', and leading and trailing blanks go: "  a \n b
    // " gives "a b".
    U32 out;
    for (char32_t c : in) {
        if (isSpace(c)) {
            if (!out.empty() && out.back() != U' ')
                out.push_back(U' ');
        } else {
            out.push_back(c);
        }
    }
    if (!out.empty() && out.back() == U' ')
        out.pop_back();
    return out;
}

// "3.5", "1,000" and "10:30" keep their ASCII marks.
bool isNumberMark(const U32& s, size_t i) {
    // Needs a digit on both sides, so "3." at the end or "3, 4" is treated as punctuation.
    const char32_t c = s[i];
    return (c == U'.' || c == U',' || c == U':') && i > 0 && i + 1 < s.size() && isAsciiDigit(s[i - 1]) &&
           isAsciiDigit(s[i + 1]);
}

// Looks past blanks to the nearest character on each side; the mark is converted if either
// neighbour is Han or the one before is full-width punctuation. Scanning left to right lets one
// conversion enable the next: in "好?!" the '?' becomes '？' because of 好, then '!' follows '？' and
// becomes '！'. Blanks are left for settleBlanks.
U32 makePunctuationFullWidth(U32 s, Notes& notes) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (!isAsciiPunct(s[i]) || isNumberMark(s, i))
            continue;
        size_t p = i;
        while (p > 0 && s[p - 1] == U' ')
            --p;
        size_t n = i + 1;
        while (n < s.size() && s[n] == U' ')
            ++n;
        const char32_t before = p > 0 ? s[p - 1] : 0;
        const char32_t after = n < s.size() ? s[n] : 0;
        if (isCjk(before) || isCjk(after) || (isFullWidthPunct(before) && before != 0)) {
            s[i] = fullWidthOf(s[i]);
            notes.fullWidth = true;
        }
    }
    return s;
}

// `before` is read from the output, `after` from the input. A blank between two Han characters
// becomes kPause ("我明天 去" gives 我明天, kPause, 去); a blank touching full-width punctuation or
// standing before ASCII punctuation is dropped and noted; any other blank stays, so "a, b" keeps
// its blank.
U32 settleBlanks(const U32& s, Notes& notes) {
    U32 out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != U' ') {
            out.push_back(s[i]);
            continue;
        }
        const char32_t before = out.empty() ? 0 : out.back();
        const char32_t after = i + 1 < s.size() ? s[i + 1] : 0;
        if (isCjk(before) && isCjk(after)) {
            out.push_back(kPause);
        } else if (isFullWidthPunct(before) || isFullWidthPunct(after) || isAsciiPunct(after)) {
            notes.blanks = true;
        } else {
            out.push_back(U' ');
        }
    }
    return out;
}

// ---------------------------------------------------------------- clauses

struct Clause {
    U32 text;
    char32_t delim = 0; // 0: the text ends here
};

bool isDelimiterAt(const U32& s, size_t i) {
    const char32_t c = s[i];
    if (!isSentenceEnd(c) && !isCommaLike(c))
        return false;
    if (isNumberMark(s, i))
        return false;
    // "e.g", "example.com": an ASCII full stop inside a word is not a sentence end.
    return !(c == U'.' && i + 1 < s.size() && isAlnum(s[i + 1]));
}

// Each delimiter closes a clause, even an empty one, so "好，，走" gives an empty middle clause; the
// delimiter is kept in delim, not in text, and trailing text gets delim 0 only when it holds more
// than blanks.
std::vector<Clause> splitClauses(const U32& s) {
    std::vector<Clause> clauses;
    U32 current;
    for (size_t i = 0; i < s.size(); ++i) {
        if (isDelimiterAt(s, i)) {
            clauses.push_back({text::trimmed(current), s[i]});
            current.clear();
        } else {
            current.push_back(s[i]);
        }
    }
    if (!text::trimmed(current).empty())
        clauses.push_back({text::trimmed(current), 0});
    return clauses;
}

// kGlue writes nothing between clauses, kJoin writes its blank, and kPause is written as '，' and
// noted. An ASCII mark gets back the blank that trimming took away, but only before a clause with
// text: ("a", ',') then ("b", 0) gives "a, b".
U32 joinClauses(const std::vector<Clause>& clauses, Notes& notes) {
    U32 out;
    for (size_t i = 0; i < clauses.size(); ++i) {
        out += clauses[i].text;
        const char32_t d = clauses[i].delim;
        if (d == 0 || d == kGlue)
            continue;
        notes.pauses = notes.pauses || d == kPause;
        out.push_back(d == kPause ? U'，' : d);
        const bool nextHasText = i + 1 < clauses.size() && !clauses[i + 1].text.empty();
        if (isAsciiPunct(d) && nextHasText)
            out.push_back(U' ');
    }
    return out;
}

// ---------------------------------------------------------------- fillers

// Sounds that are never words of their own: removed wherever they stand.
constexpr std::u32string_view kAlwaysFillers[] = {U"嗯", U"呃"};
// Removed at the start of a clause.
constexpr std::u32string_view kLeadingFillers[] = {U"就是说", U"嗯", U"呃", U"啊"};
// Fillers only when a clause holds nothing else ("那个人" keeps its "那个").
constexpr std::u32string_view kStandaloneFillers[] = {U"就是说", U"就是", U"那个", U"这个",
                                                      U"嗯",     U"呃",   U"啊"};
// Matched after lowering, so "Um" and "UH" count.
const std::set<U32> kLatinFillers = {U"um", U"umm", U"uh", U"uhh", U"uhm", U"er", U"erm", U"hmm"};

// The Latin word at `at` (letters only), or empty.
U32 latinWordAt(const U32& s, size_t at) {
    // Stops at the first non-letter: "um2" gives "um".
    size_t end = at;
    while (end < s.size() && isLatinLetter(s[end]))
        ++end;
    return s.substr(at, end - at);
}

// A filler must start a word, so the "um" in "drum" is not one; "umbrella" is read as a whole word
// and is not in the set.
bool isLatinFillerAt(const U32& s, size_t at) {
    if (at > 0 && isLatinLetter(s[at - 1]))
        return false;
    const U32 word = latinWordAt(s, at);
    return !word.empty() && kLatinFillers.count(lowered(word)) > 0;
}

// Length of the filler from `table` (or a Latin filler word) at `at`, 0 if none.
template <size_t N>
size_t fillerAt(const U32& s, size_t at, const std::u32string_view (&table)[N]) {
    // The first table entry that matches wins, so a longer entry must stand before any entry that
    // is its prefix, as "就是说" before "就是".
    for (auto word : table)
        if (startsWith(s, at, word))
            return word.size();
    return isLatinFillerAt(s, at) ? latinWordAt(s, at).size() : 0;
}

// True only if the clause is fillers and blanks alone, as "嗯 那个"; fillers are noted only then, so
// "那个人" leaves no note. An empty or blank clause gives false and is kept.
bool isFillerOnly(const U32& clause, Notes& notes) {
    std::vector<U32> seen;
    size_t i = 0;
    while (i < clause.size()) {
        if (clause[i] == U' ') {
            ++i;
            continue;
        }
        const size_t len = fillerAt(clause, i, kStandaloneFillers);
        if (len == 0)
            return false;
        seen.push_back(clause.substr(i, len));
        i += len;
    }
    if (seen.empty())
        return false;
    for (const auto& word : seen)
        notes.filler(word);
    return true;
}

// Strips fillers and repeated demonstratives from the front, one after another: "嗯嗯就是说我们走" loses
// 嗯, 嗯 and 就是说 and gives "我们走". A single "那个" stays, as it may begin "那个人"; two or more in a row
// go, "那个那个方案" giving "方案", noted once as "那个".
U32 stripLeadingFillers(const U32& clause, Notes& notes) {
    // Where the rest of the clause starts: moved on past each filler, never
    // copied, so a clause of thousands of fillers costs no more than its length.
    size_t at = 0;
    while (true) {
        size_t len = fillerAt(clause, at, kLeadingFillers);
        U32 word = clause.substr(at, len);
        // "那个那个…": a demonstrative said twice over or more is a stall, not a word.
        for (std::u32string_view stall : {std::u32string_view(U"那个"), std::u32string_view(U"这个")}) {
            if (len == 0 && startsWith(clause, at, stall) && startsWith(clause, at + stall.size(), stall)) {
                word = stall;
                while (startsWith(clause, at + len, stall))
                    len += stall.size();
            }
        }
        const bool latin = len > 0 && isLatinLetter(clause[at]);
        // A Latin filler is stripped only when a blank or the clause end follows it, so stripping
        // stops before "Um's"; with nothing stripped the clause comes back unchanged.
        if (len == 0 || (latin && at + len < clause.size() && clause[at + len] != U' '))
            return at == 0 ? clause : text::trimmed(std::u32string_view(clause).substr(at));
        notes.filler(word);
        at += len;
        while (at < clause.size() && text::isSpace(clause[at]))
            ++at;
    }
}

// Mid-clause only the sounds in kAlwaysFillers and Latin filler words go; 啊 and 那个 stay, as they
// can be part of words.
U32 stripInnerFillers(const U32& clause, Notes& notes) {
    U32 out;
    size_t i = 0;
    while (i < clause.size()) {
        size_t len = 0;
        for (auto word : kAlwaysFillers)
            if (startsWith(clause, i, word))
                len = word.size();
        if (len == 0 && isLatinFillerAt(clause, i))
            len = latinWordAt(clause, i).size();
        if (len == 0) {
            out.push_back(clause[i++]);
            continue;
        }
        notes.filler(clause.substr(i, len));
        i += len;
        // "we, um so" → "we so": the blank before a removed word goes with it.
        if (!out.empty() && out.back() == U' ' && (i >= clause.size() || clause[i] == U' '))
            out.pop_back();
    }
    return text::trimmed(out);
}

// A clause of fillers alone is dropped, but its delimiter may move to the clause kept before it: a
// sentence end replaces a comma ("好的，嗯。" gives "好的。"), two pauses become kGlue, and commas around
// a filler between an alphanumeric and a Latin word become kJoin. Otherwise the delimiter goes
// with it: "好，嗯，走" gives "好，走".
std::vector<Clause> removeFillers(const std::vector<Clause>& clauses, Notes& notes) {
    std::vector<Clause> kept;
    for (size_t i = 0; i < clauses.size(); ++i) {
        const Clause& c = clauses[i];
        if (!isFillerOnly(c.text, notes)) {
            U32 cleaned = stripInnerFillers(stripLeadingFillers(c.text, notes), notes);
            kept.push_back({cleaned, c.delim});
            continue;
        }
        // A filler-only clause at the very start is dropped together with its delimiter.
        if (kept.empty())
            continue;
        Clause& prev = kept.back();
        const bool nextStartsLatin = i + 1 < clauses.size() && !clauses[i + 1].text.empty() &&
                                     isLatinLetter(clauses[i + 1].text.front());
        if (isSentenceEnd(c.delim) && (prev.delim == 0 || isCommaLike(prev.delim))) {
            prev.delim = c.delim;
        } else if (prev.delim == kPause && c.delim == kPause) {
            prev.delim = kGlue;
        } else if (isCommaLike(prev.delim) && isCommaLike(c.delim) && !prev.text.empty() &&
                   isAlnum(prev.text.back()) && nextStartsLatin) {
            // "we should, uh, ship it": the commas belonged to the filler.
            prev.delim = kJoin;
        }
    }
    return kept;
}

// ---------------------------------------------------------------- self-corrections

constexpr std::u32string_view kStandaloneMarkers[] = {
    U"不对", U"不对不对", U"不是", U"不是不是", U"说错了", U"sorry", U"no wait", U"i mean", U"i meant"};
// The Latin markers end in a blank so they match only as whole words before the correction; the
// clause is lowered before comparing.
constexpr std::u32string_view kPrefixMarkers[] = {U"我的意思是", U"我是说", U"i mean ", U"i meant "};

// The whole clause, ASCII-lowered, must equal a marker: "No wait" matches, "不对吧" does not.
bool isStandaloneMarker(const U32& clause) {
    const U32 key = lowered(clause);
    return std::any_of(std::begin(kStandaloneMarkers), std::end(kStandaloneMarkers),
                       [&](std::u32string_view m) { return key == m; });
}

// The correction after a leading marker ("我是说李四" → "李四"), or empty.
U32 afterPrefixMarker(const U32& clause) {
    const U32 key = lowered(clause);
    for (auto marker : kPrefixMarkers)
        if (startsWith(key, 0, marker))
            return text::trimmed(std::u32string_view(clause).substr(marker.size()));
    return {};
}

// Only ' ' separates words; punctuation stays attached to them.
std::vector<U32> splitWords(const U32& s) {
    std::vector<U32> words;
    U32 current;
    for (char32_t c : s) {
        if (c == U' ') {
            if (!current.empty())
                words.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty())
        words.push_back(current);
    return words;
}

// Where in `said` the correction starts to apply: the correction restates the end
// of what was said, so align one of its first units with the same unit near the
// end of `said` ("明天三点" + "四点开会" align on "点"); with nothing to align on,
// it replaces as many units as it has ("发给张三" + "李四").
template <typename Unit, typename Same>
size_t correctionStart(const std::vector<Unit>& said, const std::vector<Unit>& fix, size_t lookAhead,
                       size_t window, Same same) {
    // Tries the first `lookAhead` units of the fix against the last `window` units of said,
    // scanning said from its end. i never drops below j, so i - j never wraps. Traced on "明天三点" +
    // "四点开会": '四' matches nothing, '点' matches said[3], start is 3 - 1 = 2 and "三点" is replaced.
    // With no match, "发给张三" + "李四" gives 4 - 2 = 2.
    for (size_t j = 0; j < std::min(lookAhead, fix.size()); ++j) {
        const size_t lowest = said.size() > window ? said.size() - window : 0;
        for (size_t i = said.size(); i-- > std::max(lowest, j);)
            if (same(said[i], fix[j]))
                return i - j;
    }
    // A fix as long as said or longer replaces all of it.
    return fix.size() < said.size() ? said.size() - fix.size() : 0;
}

// A fix holding any Han character is aligned by characters (3 tried, over the last 10), matching
// on Han characters only so punctuation or digits never anchor it; otherwise by blank-separated
// words, case-insensitive (2 tried, over the last 6). "send it to Bob" + "to Alice" aligns "to" at
// word 2 and gives "send it to Alice"; the word path keeps a blank after each kept word.
U32 mergeCorrection(const U32& said, const U32& fix, Notes& notes) {
    U32 kept;
    U32 replaced;
    if (hasCjk(fix)) {
        const std::vector<char32_t> a(said.begin(), said.end());
        const std::vector<char32_t> b(fix.begin(), fix.end());
        const size_t start =
            correctionStart(a, b, 3, 10, [](char32_t x, char32_t y) { return isCjk(y) && x == y; });
        kept = said.substr(0, start);
        replaced = said.substr(start);
    } else {
        const auto a = splitWords(said);
        const auto b = splitWords(fix);
        const size_t start =
            correctionStart(a, b, 2, 6, [](const U32& x, const U32& y) { return lowered(x) == lowered(y); });
        for (size_t i = 0; i < start; ++i)
            kept += a[i] + U" ";
        for (size_t i = start; i < a.size(); ++i)
            replaced += (replaced.empty() ? U"" : U" ") + a[i];
    }
    notes.corrections.push_back(text::toUtf8(U"合并自我更正：" + replaced + U" → " + fix));
    return kept + fix;
}

// A marker counts only after a clause with text; a marker at the start stays as text. A standalone
// marker consumes the clause after it, whose delimiter the merged clause takes; a prefix marker
// carries its correction itself. "我明天去开会，不对，后天去开会": '后' matches nothing, '天' matches at 2, start
// is 1, giving "我后天去开会".
std::vector<Clause> mergeCorrections(const std::vector<Clause>& clauses, Notes& notes) {
    std::vector<Clause> out;
    // Clauses split only by pauses were said in one go: a correction may restate
    // any part of them ("我明天 去开会，不对，后天去开会").
    const auto joinPausedClauses = [&out] {
        while (out.size() >= 2 &&
               (out[out.size() - 2].delim == kPause || out[out.size() - 2].delim == kGlue)) {
            // The pause between joined clauses is not written back, so "我明天 去开会" is merged as
            // "我明天去开会".
            out[out.size() - 2].text += out.back().text;
            out[out.size() - 2].delim = out.back().delim;
            out.pop_back();
        }
    };
    for (size_t i = 0; i < clauses.size(); ++i) {
        const Clause& c = clauses[i];
        if (!out.empty() && !out.back().text.empty()) {
            if (isStandaloneMarker(c.text) && i + 1 < clauses.size() && !clauses[i + 1].text.empty()) {
                joinPausedClauses();
                out.back().text = mergeCorrection(out.back().text, clauses[i + 1].text, notes);
                out.back().delim = clauses[i + 1].delim;
                ++i;
                continue;
            }
            if (const U32 fix = afterPrefixMarker(c.text); !fix.empty()) {
                joinPausedClauses();
                out.back().text = mergeCorrection(out.back().text, fix, notes);
                out.back().delim = c.delim;
                continue;
            }
        }
        out.push_back(c);
    }
    return out;
}

// ---------------------------------------------------------------- finishing

U32 dropRepeatedPunctuation(const U32& s, Notes& notes) {
    // Punctuation before any text is dropped. A comma-like mark followed by another mark gives way
    // to it, and "。。" collapses; other repeats such as "?!", "..." or "！！" stay.
    U32 out;
    for (char32_t c : s) {
        const bool punct = isCommaLike(c) || isSentenceEnd(c);
        if (punct && out.empty()) {
            notes.duplicates = true;
            continue;
        }
        if (punct && !out.empty()) {
            const char32_t prev = out.back();
            // "，，" → "，"; "，。" → "。"; "。。" → "。" ("?!" and "..." are left as said).
            if (isCommaLike(prev) && (isCommaLike(c) || isSentenceEnd(c))) {
                out.back() = c;
                notes.duplicates = true;
                continue;
            }
            if (prev == c && c == U'。') {
                notes.duplicates = true;
                continue;
            }
        }
        out.push_back(c);
    }
    return out;
}

// The stop is '。' when the text holds any Han character anywhere, else '.'. "好的，" gives "好的。",
// "你来吗" gives "你来吗？", "ok" gives "ok.", "他说“好”" gives "他说“好”。"; an end already there, or a closing
// mark right after one, is left and not noted.
U32 closeLastSentence(U32 s, Notes& notes) {
    if (s.empty())
        return s;
    const bool chinese = hasCjk(s);
    const char32_t last = s.back();
    const char32_t stop = chinese ? U'。' : U'.';
    if (isCommaLike(last)) {
        s.back() = stop;
    } else if (last == U'.' && chinese) {
        s.back() = U'。';
    } else if (isSentenceEnd(last) || last == U'…' || last == U'—') {
        return s;
    } else if (isClosingMark(last)) {
        // A lone closing mark is left as it is.
        if (s.size() < 2 || isSentenceEnd(s[s.size() - 2]))
            return s;
        s.push_back(stop);
    } else {
        s.push_back(last == U'吗' ? U'？' : stop);
    }
    notes.ending = s.back();
    return s;
}

// ---------------------------------------------------------------- summary

std::vector<U32> splitSentences(const U32& s) {
    // A mark ends a sentence only where isDelimiterAt agrees, so "3.5" and "e.g" do not split, and
    // a run of end marks and closing marks stays with its sentence: "真的?!" is one sentence.
    std::vector<U32> sentences;
    U32 current;
    for (size_t i = 0; i < s.size(); ++i) {
        current.push_back(s[i]);
        const bool end = isSentenceEnd(s[i]) && isDelimiterAt(s, i);
        const bool moreMarks = i + 1 < s.size() && (isSentenceEnd(s[i + 1]) || isClosingMark(s[i + 1]));
        if (end && !moreMarks) {
            if (auto t = text::trimmed(current); !t.empty())
                sentences.push_back(t);
            current.clear();
        }
    }
    if (auto t = text::trimmed(current); !t.empty())
        sentences.push_back(t);
    return sentences;
}

// Terms of a sentence: pairs of adjacent Han characters and Latin words of three
// letters or more.
std::set<U32> termsOf(const U32& sentence) {
    // Han bigrams overlap: "开会时间" gives 开会, 会时 and 时间. Latin words keep only their letters,
    // lowered, so "API," gives "api". As a set, a term repeated within one sentence counts once.
    std::set<U32> terms;
    for (size_t i = 0; i + 1 < sentence.size(); ++i)
        if (isCjk(sentence[i]) && isCjk(sentence[i + 1]))
            terms.insert(sentence.substr(i, 2));
    for (const auto& word : splitWords(sentence)) {
        U32 letters;
        for (char32_t c : word)
            if (isLatinLetter(c))
                letters.push_back(c);
        if (letters.size() >= 3)
            terms.insert(lowered(letters));
    }
    return terms;
}

} // namespace

// Full-width conversion runs before settleBlanks so blanks next to a converted mark are dropped
// there; fillers go before corrections are merged, so a filler clause between a clause and its
// marker does not stop the merge.
PolishOutcome polishByRules(std::string_view input) {
    Notes notes;
    const U32 original = text::toU32(input);
    U32 s = collapseBlanks(original);
    // Set when collapsing changed anything; settleBlanks may set it later too.
    notes.blanks = s != original && !(s.empty() && original.empty());
    s = makePunctuationFullWidth(s, notes);
    s = settleBlanks(s, notes);
    auto clauses = splitClauses(s);
    clauses = removeFillers(clauses, notes);
    clauses = mergeCorrections(clauses, notes);
    s = dropRepeatedPunctuation(joinClauses(clauses, notes), notes);
    s = closeLastSentence(s, notes);
    return {text::toUtf8(s), notes.list()};
}

std::string summarizeByRules(std::string_view input) {
    // Works on the polished text, so fillers and corrections are gone and the last sentence is
    // closed before splitting.
    const auto sentences = splitSentences(text::toU32(polishByRules(input).polished));
    if (sentences.empty())
        return {};
    // Up to three sentences are all kept; beyond that, (n + 3) / 4 + 2 capped at 5: 4 sentences
    // keep 3, 5 to 8 keep 4, 9 or more keep 5.
    const size_t keep =
        sentences.size() <= 3 ? sentences.size() : std::min<size_t>(5, (sentences.size() + 3) / 4 + 2);

    std::vector<std::set<U32>> terms;
    // Counts sentences, not occurrences, as each term set holds a term once.
    std::map<U32, int> sentencesWith;
    for (const auto& sentence : sentences) {
        terms.push_back(termsOf(sentence));
        for (const auto& term : terms.back())
            ++sentencesWith[term];
    }
    // A sentence scores by how many other sentences share its terms: the ones
    // that restate the text's subject rank first, asides rank last.
    std::vector<std::pair<double, size_t>> ranked;
    for (size_t i = 0; i < sentences.size(); ++i) {
        double shared = 0;
        for (const auto& term : terms[i])
            shared += sentencesWith[term] - 1;
        // Summing sentencesWith - 1 counts the other sentences sharing each term; dividing by the
        // square root of the term count damps long sentences. 4 terms each found in 2 other
        // sentences: 8 / 2 = 4. A sentence with no terms scores 0.
        const double score = terms[i].empty() ? 0 : shared / std::sqrt(static_cast<double>(terms[i].size()));
        // Negated so the ascending sort puts the highest score first; equal scores fall back to
        // the lower index.
        ranked.emplace_back(-score, i);
    }
    std::sort(ranked.begin(), ranked.end());
    std::vector<size_t> chosen;
    for (size_t k = 0; k < keep; ++k)
        chosen.push_back(ranked[k].second);
    // Restores text order for the output lines.
    std::sort(chosen.begin(), chosen.end());

    U32 summary;
    for (size_t index : chosen)
        summary += (summary.empty() ? U"- " : U"\n- ") + sentences[index];
    return text::toUtf8(summary);
}

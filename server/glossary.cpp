/*
 * Reads the request's glossary, builds a recogniser prompt from it and polishes text without
 * touching its terms. glossaryOf checks the term count and each term's length before dropping
 * blank terms. recognizerPrompt packs terms greedily under a character cap. polishKeepingTerms
 * swaps each term for a single mark character, runs polishByRules on the marked text, then swaps
 * the marks back.
 */
#include "glossary.h"

#include "request_body.h"
#include "text_utf.h"

#include <algorithm>

Glossary glossaryOf(const RequestBody& body) {
    const std::vector<std::string> terms = body.optionalStrings("glossary");
    if (terms.size() > kMaxGlossaryTerms)
        failOnField("glossary", "词条过多（最多 500 个）。");
    Glossary glossary;
    for (const std::string& term : terms) {
        if (term.size() > kMaxGlossaryTermBytes)
            failOnField("glossary", "中的词条过长。");
        // A blank term is dropped only after the length check, so an overlong blank term still
        // fails.
        if (term.find_first_not_of(" \t\r\n") != std::string::npos)
            glossary.push_back(term);
    }
    return glossary;
}

std::string recognizerPrompt(const Glossary& glossary) {
    std::u32string prompt;
    for (const std::string& term : glossary) {
        const std::u32string next = text::toU32(term);
        // Counts code points, plus one for the separator: a 98-character prompt and a
        // two-character term give 101, so that term is skipped.
        const std::size_t joined = prompt.size() + (prompt.empty() ? 0 : 1) + next.size();
        if (joined > kMaxPromptChars)
            continue; // a shorter term further down may still fit
        if (!prompt.empty())
            prompt += U'、';
        prompt += next;
    }
    return text::toUtf8(prompt);
}

PolishOutcome polishKeepingTerms(std::string_view input, const Glossary& glossary) {
    // Each term becomes one rare Chinese character (from CJK extension C)
    // while the rules run: the rules treat it as an ordinary word and see
    // nothing inside it. A text that already holds such characters is
    // polished as it is.
    constexpr char32_t kFirstMark = 0x2A700;
    constexpr char32_t kLastMark = 0x2B73F;
    std::u32string text = text::toU32(input);
    const bool hasMarks =
        std::any_of(text.begin(), text.end(), [](char32_t c) { return c >= kFirstMark && c <= kLastMark; });
    std::vector<std::u32string> terms;
    for (const std::string& term : glossary)
        terms.push_back(text::toU32(term));
    // Longest first, so "ab" is marked before "a" can break it apart; the stable sort keeps equal
    // lengths in glossary order.
    std::stable_sort(terms.begin(), terms.end(),
                     [](const auto& a, const auto& b) { return a.size() > b.size(); });
    if (hasMarks || terms.size() > kLastMark - kFirstMark)
        return polishByRules(input);

    std::vector<std::u32string> marked; // mark index → term
    for (const std::u32string& term : terms) {
        if (term.empty())
            continue;
        const char32_t mark = kFirstMark + char32_t(marked.size());
        bool used = false;
        // The search resumes one past the mark just written, which is a single character.
        for (std::size_t at = text.find(term); at != std::u32string::npos; at = text.find(term, at + 1)) {
            text.replace(at, term.size(), 1, mark);
            used = true;
        }
        // Only terms that occur get a mark, so the mark's offset from kFirstMark is the term's
        // index in marked.
        if (used)
            marked.push_back(term);
    }
    PolishOutcome outcome = polishByRules(text::toUtf8(text));
    std::u32string polished = text::toU32(outcome.polished);
    std::u32string restored;
    for (char32_t c : polished) {
        if (c >= kFirstMark && c < kFirstMark + marked.size())
            restored += marked[c - kFirstMark];
        else
            restored += c;
    }
    outcome.polished = text::toUtf8(restored);
    return outcome;
}

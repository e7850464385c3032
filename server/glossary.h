#pragma once

#include "rules_polisher.h"

#include <string>
#include <string_view>
#include <vector>

class RequestBody;

/// The user's personal dictionary as a request carries it: terms that must
/// come out as written, most recently used first.
using Glossary = std::vector<std::string>;

/// Most terms and longest term a request may carry.
constexpr std::size_t kMaxGlossaryTerms = 500;
constexpr std::size_t kMaxGlossaryTermBytes = 256;

/// The optional member "glossary": an array of strings. Anything else, or
/// more or longer terms than allowed, fails with 422. Blank terms are dropped.
[[nodiscard]] Glossary glossaryOf(const RequestBody& body);

/// The recogniser hint for an OpenAI-compatible endpoint: the first terms
/// that fit within kMaxPromptChars characters, joined by "、". The endpoint
/// reads at most 224 tokens of prompt and a Chinese character may take two.
constexpr std::size_t kMaxPromptChars = 100;
[[nodiscard]] std::string recognizerPrompt(const Glossary& glossary);

/// polishByRules() that leaves each glossary term exactly as written (no
/// filler removal or punctuation change inside one); longer terms first.
[[nodiscard]] PolishOutcome polishKeepingTerms(std::string_view text, const Glossary& glossary);

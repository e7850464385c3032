#pragma once

#include <string>
#include <string_view>
#include <vector>

/// What the offline polisher made of a text, and a note per kind of change.
struct PolishOutcome {
    std::string polished;
    std::vector<std::string> changes;
};

/// Offline, rule-based polishing of a recognised text: blanks tidied, half-width
/// punctuation in Chinese text made full-width, pauses between Han characters
/// turned into commas, fillers removed (嗯、呃、啊、那个、就是说, um, uh …),
/// self-corrections ("…，不对，…", "…，我是说…", "…, I mean …") merged, repeated
/// punctuation dropped, and the last sentence closed. `changes` lists what was done.
PolishOutcome polishByRules(std::string_view text);

/// Extractive summary: the text's key sentences (those sharing the most terms with
/// the rest of the text), in their original order, as lines "- …". An empty or
/// blank text gives an empty summary.
std::string summarizeByRules(std::string_view text);

#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace local_asr {

/// Which characters Chinese text is given in.
enum class ChineseScript { Simplified, Traditional, Unchanged };

/// "simplified", "traditional" or "unchanged"; nullopt for anything else.
std::optional<ChineseScript> chineseScriptFromName(const std::string& name);

/// Converts Chinese text between Traditional and Simplified characters with
/// the standard phrase-aware tables; everything that is not Chinese stays as
/// it is. Safe to use from several threads.
class ChineseScriptConverter {
public:
    ChineseScriptConverter() = default;
    ~ChineseScriptConverter();
    ChineseScriptConverter(const ChineseScriptConverter&) = delete;
    ChineseScriptConverter& operator=(const ChineseScriptConverter&) = delete;

    /// `text` in `script`. Text without Chinese characters, and every text when
    /// the tables cannot be read (said once on standard error), comes back as it is.
    [[nodiscard]] std::string convert(const std::string& text, ChineseScript script) const;

private:
    struct Table {
        void* handle = nullptr; // opened on first use
        bool failed = false;
    };

    mutable std::mutex m_mutex;
    mutable Table m_toSimplified;
    mutable Table m_toTraditional;
};

} // namespace local_asr

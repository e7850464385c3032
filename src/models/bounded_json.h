#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

/// Reading JSON that comes from outside (the backend's answers, request bodies,
/// a provider's answers) into objects that keep their member order, in time
/// linear in the text and with bounded nesting and object size. Plain C++: the
/// app and the server both use it.
namespace BoundedJson {

using Value = nlohmann::ordered_json;

/// How deep arrays and objects may nest: far beyond any real document, far
/// below what a walk of the tree could not afford on the stack.
inline constexpr std::size_t kMaxDepth = 256;
/// How many members one object may have: far beyond any object of the
/// protocol, which has a handful.
inline constexpr std::size_t kMaxMembers = 10000;

/// The bounds of one document.
struct Limits {
    std::size_t maxDepth = kMaxDepth;
    std::size_t maxMembers = kMaxMembers;
    /// Values of any kind in the whole document (each costs far more memory
    /// than its text); with an element sink, in one element.
    std::size_t maxValues = 4'000'000;
};

/// Why a text was not read.
enum class Refusal {
    None,
    /// Not JSON (or not UTF-8); syntaxError() says where.
    Syntax,
    TooDeep,
    TooManyMembers,
    TooManyValues,
};

/// Builds a document from the parser's events, as the library's own builder
/// does, with three differences: an object's members are found by name through
/// a hash index while it is built (an ordered object looks names up one by
/// one, so a text of many members took time growing with their square); depth
/// and members are bounded, refused as soon as the parser passes a bound; and
/// each string is taken from the parser instead of copied, so a document of
/// one large string is held twice at most while it is parsed.
///
/// A repeated name keeps its first place and its last value, as the library's
/// builder does. With an element sink, the elements of a top-level array are
/// handed on one by one as each completes, so only one element's tree exists
/// at a time.
class Builder {
public:
    using Sink = std::function<void(Value&&)>;

    explicit Builder(Limits limits = {}, Sink elementSink = {})
        : m_limits(limits)
        , m_sink(std::move(elementSink)) {}

    bool null() { return put(Value(nullptr)); }
    bool boolean(bool value) { return put(Value(value)); }
    bool number_integer(Value::number_integer_t value) { return put(Value(value)); }
    bool number_unsigned(Value::number_unsigned_t value) { return put(Value(value)); }
    bool number_float(Value::number_float_t value, const Value::string_t& /*text*/) {
        return put(Value(value));
    }
    bool string(Value::string_t& value) { return put(Value(std::move(value))); }
    bool binary(Value::binary_t& value) { return put(Value::binary(std::move(value))); }
    bool key(Value::string_t& name) {
        m_key = std::move(name);
        return true;
    }
    bool start_object(std::size_t /*size*/) { return open(Value::object()); }
    bool start_array(std::size_t /*size*/) { return open(Value::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t /*position*/, const std::string& /*lastToken*/,
                     const nlohmann::detail::exception& error) {
        m_refusal = Refusal::Syntax;
        m_syntaxError = error.what();
        return false;
    }

    [[nodiscard]] Refusal refusal() const { return m_refusal; }
    /// The parser's message for a Syntax refusal.
    [[nodiscard]] const std::string& syntaxError() const { return m_syntaxError; }
    /// The document (with a sink: the top level, an empty array when it was one).
    [[nodiscard]] Value& root() { return m_root; }

    /// Parses the UTF-8 text from @p first to @p last with @p builder; returns
    /// whether all of it was read.
    static bool parse(const char* first, const char* last, Builder& builder) {
        return Value::sax_parse(first, last, &builder) && builder.m_refusal == Refusal::None;
    }

private:
    /// Names of an open object's members and where each is, in its member list.
    using MemberIndex = std::unordered_map<std::string, std::size_t>;

    bool put(Value&& value) {
        if (!place(std::move(value))) {
            return false;
        }
        handOnCompleteElement();
        return true;
    }

    bool open(Value&& container) {
        if (m_open.size() >= m_limits.maxDepth) {
            m_refusal = Refusal::TooDeep;
            return false;
        }
        const bool isObject = container.is_object();
        Value* placed = place(std::move(container));
        if (!placed) {
            return false;
        }
        // A container's place stays put while it is open: only the innermost one grows.
        m_open.push_back(placed);
        m_indexes.push_back(isObject ? std::optional<MemberIndex>(std::in_place) : std::nullopt);
        return true;
    }

    bool close() {
        m_open.pop_back();
        m_indexes.pop_back();
        handOnCompleteElement();
        return true;
    }

    /// Puts @p value where the parser is; null when a bound refuses it.
    Value* place(Value&& value) {
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Value& parent = *m_open.back();
        if (parent.is_array()) {
            if (!countNewValue()) {
                return nullptr;
            }
            parent.push_back(std::move(value));
            return &parent.back();
        }
        auto& members = static_cast<std::vector<std::pair<const std::string, Value>>&>(
            parent.get_ref<Value::object_t&>());
        MemberIndex& index = *m_indexes.back();
        const auto [at, added] = index.try_emplace(m_key, members.size());
        if (!added) {
            members[at->second].second = std::move(value);
            return &members[at->second].second;
        }
        if (members.size() >= m_limits.maxMembers) {
            index.erase(at);
            m_refusal = Refusal::TooManyMembers;
            return nullptr;
        }
        if (!countNewValue()) {
            index.erase(at);
            return nullptr;
        }
        members.emplace_back(std::move(m_key), std::move(value));
        return &members.back().second;
    }

    /// A value that takes a new place (a repeated name only replaces one).
    bool countNewValue() {
        if (++m_values > m_limits.maxValues) {
            m_refusal = Refusal::TooManyValues;
            return false;
        }
        return true;
    }

    /// With a sink: an element of the top-level array that just completed goes on.
    void handOnCompleteElement() {
        if (m_sink && m_open.size() == 1 && m_root.is_array() && !m_root.empty()) {
            Value element = std::move(m_root.back());
            m_root.erase(m_root.size() - 1);
            m_values = 0;
            m_sink(std::move(element));
        }
    }

    Limits m_limits;
    Sink m_sink;
    std::size_t m_values = 0;
    Value m_root;
    std::vector<Value*> m_open;
    /// One per open container: the member index of an object, none for an array.
    std::vector<std::optional<MemberIndex>> m_indexes;
    Value::string_t m_key;
    Refusal m_refusal = Refusal::None;
    std::string m_syntaxError;
};

} // namespace BoundedJson

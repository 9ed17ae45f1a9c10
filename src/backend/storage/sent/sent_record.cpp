/*
 * Turns one sent post into compact JSON and back, with a reader that accepts nothing the writer
 * could not have meant. Writing checks texts and nanoseconds first, then builds the object in a
 * fixed key order. Reading parses the text while watching for repeated keys, checks each object
 * for its exact key set and each value for its type, and only then builds the record. One bad
 * source makes the whole record unreadable. No state is kept between calls.
 */
#include "backend/storage/sent/sent_record.hpp"

#include <set>

#include <nlohmann/json.hpp>

#include "backend/storage/receives.hpp"
#include "base/utf8.hpp"

namespace brindlecap::storage::sent {

namespace {

using nlohmann::json;

constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

// Parses JSON and reports whether any object repeated a key (the library keeps the last).
std::optional<json> parse_without_repeated_keys(std::string_view text) {
    // One key set for each object still open, innermost last. The key "size" may thus appear in
    // two sources, but not twice in one.
    std::vector<std::set<std::string>> open_objects;
    bool repeated = false;
    json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case json::parse_event_t::object_end:
                if (!open_objects.empty())
                    open_objects.pop_back();
                break;
            case json::parse_event_t::key:
                if (!open_objects.empty() &&
                    !open_objects.back().insert(parsed.get<std::string>()).second) {
                    repeated = true;
                }
                break;
            default:
                break;
        }
        // Keeps every parsed value; the callback only observes, and a repeat is judged after the
        // parse.
        return true;
    };
    // With exceptions off, malformed text yields a discarded value instead of a throw, so both
    // kinds of refusal end in the same test below.
    json value = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
    if (value.is_discarded() || repeated)
        return std::nullopt;
    return value;
}

// Equal size plus every key present means no foreign key, provided the listed keys differ. A
// repeated key would slip through, since the library merges it into one member;
// parse_without_repeated_keys has refused it before.
bool has_exactly(const json& object, std::initializer_list<const char*> keys) {
    if (!object.is_object() || object.size() != keys.size())
        return false;
    for (const char* key : keys) {
        if (!object.contains(key))
            return false;
    }
    return true;
}

// The parser marks only integers from 0 to the 64-bit maximum as unsigned, so -1, 1.0 and larger
// numbers are refused rather than converted.
std::optional<std::uint64_t> read_unsigned(const json& value) {
    if (!value.is_number_unsigned())
        return std::nullopt;
    return value.get<std::uint64_t>();
}

std::optional<Source> read_source(const json& value) {
    if (!has_exactly(value, {"path", "size", "modified"}))
        return std::nullopt;
    const json& modified = value["modified"];
    if (!has_exactly(modified, {"secs_since_epoch", "nanos_since_epoch"}))
        return std::nullopt;
    if (!value["path"].is_string())
        return std::nullopt;
    auto size = read_unsigned(value["size"]);
    auto secs = read_unsigned(modified["secs_since_epoch"]);
    auto nanos = read_unsigned(modified["nanos_since_epoch"]);
    // The range check also makes the narrowing to 32 bits below lossless.
    if (!size || !secs || !nanos || *nanos >= kNanosPerSecond)
        return std::nullopt;
    return Source{value["path"].get<std::string>(), *size, *secs,
                  static_cast<std::uint32_t>(*nanos)};
}

}  // namespace

bool valid_utf8(std::string_view text) {
    return is_valid_utf8(text);
}

// Counts every byte that is not a continuation byte (binary 10xxxxxx). "é€" has 2 + 3 bytes, of
// which two are lead bytes, so the result is 2.
std::size_t count_scalar_values(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80)
            ++count;
    }
    return count;
}

Result<std::string> write_sent_json(const Sent& sent) {
    // dump() throws on invalid UTF-8; checking each text beforehand turns that into an ordinary
    // failure.
    if (!valid_utf8(sent.profile) || !valid_utf8(sent.peer) || !valid_utf8(sent.caption)) {
        return fail(kStorageMessage);
    }
    // The ordered variant keeps insertion order, while plain json would sort the keys by name.
    auto sources = nlohmann::ordered_json::array();
    for (const auto& source : sent.sources) {
        if (!valid_utf8(source.path) || source.nanos_since_epoch >= kNanosPerSecond) {
            return fail(kStorageMessage);
        }
        sources.push_back(nlohmann::ordered_json{
            {"path", source.path},
            {"size", source.size},
            {"modified", nlohmann::ordered_json{{"secs_since_epoch", source.secs_since_epoch},
                                                {"nanos_since_epoch", source.nanos_since_epoch}}}});
    }
    nlohmann::ordered_json record{{"profile", sent.profile},
                                  {"peer", sent.peer},
                                  {"at", sent.at},
                                  {"caption", sent.caption},
                                  {"sources", std::move(sources)}};
    return record.dump();
}

std::optional<Sent> parse_sent_json(std::string_view text) {
    auto parsed = parse_without_repeated_keys(text);
    if (!parsed)
        return std::nullopt;
    const json& value = *parsed;
    if (!has_exactly(value, {"profile", "peer", "at", "caption", "sources"}))
        return std::nullopt;
    if (!value["profile"].is_string() || !value["peer"].is_string() ||
        !value["caption"].is_string() || !value["sources"].is_array()) {
        return std::nullopt;
    }
    auto at = read_unsigned(value["at"]);
    if (!at)
        return std::nullopt;
    Sent sent{value["profile"].get<std::string>(),
              value["peer"].get<std::string>(),
              *at,
              value["caption"].get<std::string>(),
              {}};
    for (const auto& item : value["sources"]) {
        auto source = read_source(item);
        if (!source)
            return std::nullopt;
        sent.sources.push_back(std::move(*source));
    }
    return sent;
}

}  // namespace brindlecap::storage::sent

#include "base/args.hpp"

#include <sodium.h>

#include <limits>

namespace brindlecap {

namespace {

std::string describe_value(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return "boolean `" + value.dump() + "`";
        case nlohmann::json::value_t::number_integer:
            return "integer `" + value.dump() + "`";
        case nlohmann::json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case nlohmann::json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case nlohmann::json::value_t::string:
            return "string " + value.dump();
        case nlohmann::json::value_t::array:
            return "sequence";
        case nlohmann::json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

std::optional<std::uint64_t> as_unsigned(const nlohmann::json& value) {
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        if (v >= 0)
            return static_cast<std::uint64_t>(v);
    }
    return std::nullopt;
}

// The bridge's binary-safe form of a byte array: {"$bytes": "<base64>"}, or, from the byte lane,
// {"$bytes": <the raw bytes>} (a binary value, which no JSON text can make).
std::optional<std::vector<std::uint8_t>> decode_binary_form(const nlohmann::json& value) {
    if (!value.is_object() || value.size() != 1)
        return std::nullopt;
    auto it = value.find("$bytes");
    if (it != value.end() && it->is_binary())
        return std::vector<std::uint8_t>(it->get_binary().begin(), it->get_binary().end());
    if (it == value.end() || !it->is_string())
        return std::nullopt;
    const auto& text = it->get_ref<const std::string&>();
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t len = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    out.resize(len);
    return out;
}

}  // namespace

nlohmann::json parse_command_args(std::string_view text) {
    auto args = nlohmann::json::parse(text, nullptr, false);
    if (args.is_discarded())
        return nullptr;
    return args;
}

std::string describe_type_fault(const nlohmann::json& value, std::string_view expected) {
    return "invalid type: " + describe_value(value) + ", expected " + std::string(expected);
}

ArgReader::ArgReader(std::string command, const nlohmann::json& args)
    : command_(std::move(command)), args_(args) {}

void ArgReader::refuse(std::string_view key, const std::string& description) {
    if (refusal_)
        return;
    refusal_ =
        "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + description;
}

const nlohmann::json* ArgReader::find(std::string_view key, bool required) {
    if (refusal_)
        return nullptr;
    const nlohmann::json* found = nullptr;
    if (args_.is_object()) {
        auto it = args_.find(key);
        if (it != args_.end())
            found = &*it;
    }
    if (!found && required) {
        refuse(key, "command " + command_ + " missing required key " + std::string(key));
    }
    return found;
}

std::string ArgReader::text(std::string_view key) {
    const auto* v = find(key, true);
    if (!v)
        return {};
    if (!v->is_string()) {
        refuse(key, describe_type_fault(*v, "a string"));
        return {};
    }
    return v->get<std::string>();
}

std::uint64_t ArgReader::unsigned_int(std::string_view key) {
    const auto* v = find(key, true);
    if (!v)
        return 0;
    auto n = as_unsigned(*v);
    if (!n) {
        refuse(key, describe_type_fault(*v, "u64"));
        return 0;
    }
    return *n;
}

bool ArgReader::boolean(std::string_view key) {
    const auto* v = find(key, true);
    if (!v)
        return false;
    if (!v->is_boolean()) {
        refuse(key, describe_type_fault(*v, "a boolean"));
        return false;
    }
    return v->get<bool>();
}

std::vector<std::uint8_t> ArgReader::bytes(std::string_view key) {
    const auto* v = find(key, true);
    if (!v)
        return {};
    if (auto binary = decode_binary_form(*v))
        return std::move(*binary);
    if (!v->is_array()) {
        refuse(key, describe_type_fault(*v, "a sequence of u8"));
        return {};
    }
    std::vector<std::uint8_t> out;
    out.reserve(v->size());
    for (const auto& item : *v) {
        auto n = as_unsigned(item);
        if (!n || *n > 255) {
            refuse(key, describe_type_fault(item, "u8"));
            return {};
        }
        out.push_back(static_cast<std::uint8_t>(*n));
    }
    return out;
}

std::vector<std::string> ArgReader::text_list(std::string_view key) {
    const auto* v = find(key, true);
    if (!v)
        return {};
    if (!v->is_array()) {
        refuse(key, describe_type_fault(*v, "a sequence of strings"));
        return {};
    }
    std::vector<std::string> out;
    out.reserve(v->size());
    for (const auto& item : *v) {
        if (!item.is_string()) {
            refuse(key, describe_type_fault(item, "a string"));
            return {};
        }
        out.push_back(item.get<std::string>());
    }
    return out;
}

std::optional<std::string> ArgReader::optional_text(std::string_view key) {
    const auto* v = find(key, false);
    if (!v || v->is_null())
        return std::nullopt;
    if (!v->is_string()) {
        refuse(key, describe_type_fault(*v, "a string"));
        return std::nullopt;
    }
    return v->get<std::string>();
}

std::optional<std::uint64_t> ArgReader::optional_unsigned(std::string_view key) {
    const auto* v = find(key, false);
    if (!v || v->is_null())
        return std::nullopt;
    auto n = as_unsigned(*v);
    if (!n) {
        refuse(key, describe_type_fault(*v, "u64"));
        return std::nullopt;
    }
    return n;
}

std::optional<bool> ArgReader::optional_boolean(std::string_view key) {
    const auto* v = find(key, false);
    if (!v || v->is_null())
        return std::nullopt;
    if (!v->is_boolean()) {
        refuse(key, describe_type_fault(*v, "a boolean"));
        return std::nullopt;
    }
    return v->get<bool>();
}

PreviewMode ArgReader::preview_mode(std::string_view key) {
    const auto* v = find(key, true);
    if (!v)
        return PreviewMode::image;
    if (v->is_string()) {
        const auto& s = v->get_ref<const std::string&>();
        if (s == "image")
            return PreviewMode::image;
        if (s == "videoThumbnail")
            return PreviewMode::video_thumbnail;
        if (s == "videoPlayback")
            return PreviewMode::video_playback;
        refuse(key, "unknown variant `" + s +
                        "`, expected one of `image`, `videoThumbnail`, `videoPlayback`");
        return PreviewMode::image;
    }
    refuse(key, describe_type_fault(*v, "a preview mode"));
    return PreviewMode::image;
}

}  // namespace brindlecap

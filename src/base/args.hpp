#pragma once
// Readers of a command's named arguments. The first argument that fails decides the refusal:
// "invalid args `{key}` for command `{command}`: {description}"; later reads answer defaults.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace brindlecap {

enum class PreviewMode { image, video_thumbnail, video_playback };

class ArgReader {
  public:
    ArgReader(std::string command, const nlohmann::json& args);

    std::string text(std::string_view key);
    std::uint64_t unsigned_int(std::string_view key);
    bool boolean(std::string_view key);
    std::vector<std::uint8_t> bytes(std::string_view key);
    std::vector<std::string> text_list(std::string_view key);
    std::optional<std::string> optional_text(std::string_view key);
    std::optional<std::uint64_t> optional_unsigned(std::string_view key);
    std::optional<bool> optional_boolean(std::string_view key);
    PreviewMode preview_mode(std::string_view key);

    // The refusal text once a read has failed.
    const std::optional<std::string>& refusal() const { return refusal_; }

  private:
    const nlohmann::json* find(std::string_view key, bool required);
    void refuse(std::string_view key, const std::string& description);

    std::string command_;
    const nlohmann::json& args_;
    std::optional<std::string> refusal_;
};

// A call's arguments as the page sends them: one JSON text. Text that is not JSON reads as no
// arguments (`null`), so every required key is then missing.
nlohmann::json parse_command_args(std::string_view text);

// "invalid type: {what the value is}, expected {expected}"
std::string describe_type_fault(const nlohmann::json& value, std::string_view expected);

}  // namespace brindlecap

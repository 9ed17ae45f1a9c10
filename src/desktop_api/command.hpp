#pragma once
// What a command answers: JSON text, a raw byte body, or a rejection value.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace brindlecap::fw {

class CommandReply {
  public:
    enum class Kind { json, bytes, rejection };

    // A JSON result (`null` when the command has nothing to return).
    static CommandReply json(const nlohmann::json& value) { return {Kind::json, value.dump(), {}}; }
    static CommandReply json_text(std::string text) { return {Kind::json, std::move(text), {}}; }
    static CommandReply null() { return {Kind::json, "null", {}}; }
    static CommandReply bytes(std::vector<std::uint8_t> body) {
        return {Kind::bytes, {}, std::move(body)};
    }
    // A failure whose rejection value is one user-facing sentence (a JSON string).
    static CommandReply reject(const std::string& sentence) {
        return {Kind::rejection, nlohmann::json(sentence).dump(), {}};
    }
    // A failure whose rejection value is `null` (the update commands).
    static CommandReply reject_null() { return {Kind::rejection, "null", {}}; }

    Kind kind() const { return kind_; }
    bool rejected() const { return kind_ == Kind::rejection; }
    // The JSON text of a result or of a rejection value.
    const std::string& text() const { return text_; }
    const std::vector<std::uint8_t>& body() const { return body_; }
    std::vector<std::uint8_t>&& take_body() { return std::move(body_); }

  private:
    CommandReply(Kind kind, std::string text, std::vector<std::uint8_t> body)
        : kind_(kind), text_(std::move(text)), body_(std::move(body)) {}

    Kind kind_;
    std::string text_;
    std::vector<std::uint8_t> body_;
};

}  // namespace brindlecap::fw

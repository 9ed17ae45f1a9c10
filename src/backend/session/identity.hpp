#pragma once
// The service's answer to "who is this token": only `username` is read, strictly.

#include <optional>
#include <string>
#include <string_view>

namespace brindlecap::session {

// An object with the key `username` once, holding a string (other keys are ignored but must be
// well-formed JSON), or an array holding just that string; only white space may follow.
std::optional<std::string> read_identity(std::string_view body);

}  // namespace brindlecap::session

#pragma once
// Whether another user could swap a folder on the way to one of this user's own, and so put
// something else in its place between our writing a file there and our using it.

#include <filesystem>
#include <optional>

namespace brindlecap::platform {

// The first folder on the way to the absolute path `folder` (as written, and where each step's
// symbolic links lead) through which another user (other than root) could replace what lies
// below it: a folder of theirs, or one they may write to, unless it is sticky (as /tmp is) and
// the entry below it is this user's or root's. A group counts as this user's alone when it is
// the user's own group (the same name, no other member). Nothing when there is none; steps
// that do not exist yet are not checked.
std::optional<std::filesystem::path> shared_parent(const std::filesystem::path& folder);

}  // namespace brindlecap::platform

/*
 * Binds the name "pick_avatar" to its implementation, which needs only the application.
 */
#include "backend/commands.hpp"

#include "backend/avatar/pick_avatar.hpp"

namespace brindlecap {

void register_avatar_commands(CommandSet& set) {
    set.define("pick_avatar", [](CommandContext& c) { return avatar::pick_avatar(c.app); });
}

}  // namespace brindlecap

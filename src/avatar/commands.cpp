/*
 * Defines register_avatar_commands with an empty body, leaving the set unchanged.
 */
#include "lib/commands.hpp"

namespace brindlecap {

void register_avatar_commands(CommandSet& set) { (void)set; }

}  // namespace brindlecap

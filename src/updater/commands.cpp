/*
 * Accepts the command set without adding anything to it.
 */
#include "lib/commands.hpp"

namespace brindlecap {

void register_update_commands(CommandSet& set) { (void)set; }

}  // namespace brindlecap

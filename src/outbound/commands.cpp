/*
 * Adds no commands, so the set comes back unchanged.
 */
#include "lib/commands.hpp"

namespace brindlecap {

void register_outbound_commands(CommandSet& set) { (void)set; }

}  // namespace brindlecap

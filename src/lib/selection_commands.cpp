/*
 * Registers nothing; the command set stays as it was passed in.
 */
#include "lib/commands.hpp"

namespace brindlecap {

void register_selection_commands(CommandSet& set) { (void)set; }

}  // namespace brindlecap

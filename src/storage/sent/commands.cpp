/*
 * A registration step that adds nothing to the set.
 */
#include "lib/commands.hpp"

namespace brindlecap {

void register_sent_commands(CommandSet& set) { (void)set; }

}  // namespace brindlecap

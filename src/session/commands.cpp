/*
 * Leaves the command set it is given unchanged.
 */
#include "lib/commands.hpp"

namespace brindlecap {

void register_session_commands(CommandSet& set) {
    (void)set;
}

}  // namespace brindlecap

/*
 * Takes the command set and adds no command to it.
 */
#include "lib/commands.hpp"

namespace brindlecap {

void register_export_commands(CommandSet& set) {
    (void)set;
}

}  // namespace brindlecap

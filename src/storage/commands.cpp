/*
 * Registers nothing; the set passed in stays as it was.
 */
#include "lib/commands.hpp"

namespace brindlecap {

void register_storage_commands(CommandSet& set) {
    (void)set;
}

}  // namespace brindlecap

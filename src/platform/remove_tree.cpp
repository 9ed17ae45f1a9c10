#include "platform/remove_tree.hpp"

#include <system_error>

namespace brindlecap::platform {

bool remove_tree(const std::filesystem::path& path) {
    // remove_all looks at each entry itself (symlink_status) and descends into real folders only.
    std::error_code error;
    std::filesystem::remove_all(path, error);
    return !error;
}

}  // namespace brindlecap::platform

#include "base/app_config.hpp"
#include "version_text.hpp"

namespace brindlecap::config {

std::string_view version() {
    return BRINDLECAP_VERSION_TEXT;
}

}  // namespace brindlecap::config

/*
 * Collects the values of a repeated header in the order they were sent.
 */
#include "desktop_api/resource_host.hpp"

#include <strings.h>

namespace brindlecap::fw {

std::vector<std::string> ResourceRequest::header_values(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers) {
        // The sizes must match first, or "Host" would pass as the start of "Hostname".
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), key.size()) == 0) {
            values.push_back(value);
        }
    }
    return values;
}

}  // namespace brindlecap::fw

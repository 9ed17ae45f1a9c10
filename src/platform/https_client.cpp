#include "platform/https_client.hpp"

namespace brindlecap::platform {

// Placeholder until the libcurl client lands.
HttpsOutcome https_get(const HttpsRequest&) { return {}; }

}  // namespace brindlecap::platform

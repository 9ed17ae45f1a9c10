#pragma once
// Whether a certificate chain that the web view refused ends in the CA a local build trusts for
// the service, and names the host.

#include <string>
#include <vector>

namespace brindlecap::fw {

// `pem_chain` holds the certificates leaf first; `host` is a name or an IP address.
bool chain_ends_in_ca(const std::vector<std::string>& pem_chain, const std::string& ca_pem,
                      const std::string& host);

}  // namespace brindlecap::fw

/*
 * Runs chain_ends_in_ca over freshly made certificates and checks that it ties the chain both to
 * the given CA and to the host name. Every later row differs from the first, accepted one in a
 * single input, so a failing row points to the check that broke.
 */
#include <gtest/gtest.h>

#include "desktop/service_trust.hpp"
#include "support/tls_test_server.hpp"

namespace brindlecap::fw {
namespace {

TEST(ServiceTrust, AcceptsOnlyAChainOfTheBuiltInCaForTheNamedHost) {
    const auto pki = testing::make_test_pki();
    // A second PKI made on its own supplies a CA that did not sign the server certificate.
    const auto other = testing::make_test_pki();
    struct Case {
        const char* what;
        std::vector<std::string> chain;
        std::string ca;
        std::string host;
        bool accepted;
    };
    const Case cases[] = {
        {"address", {pki.server_cert_pem}, pki.ca_pem, "127.0.0.1", true},
        {"name", {pki.server_cert_pem}, pki.ca_pem, "localhost", true},
        {"another host", {pki.server_cert_pem}, pki.ca_pem, "service.example", false},
        {"another address", {pki.server_cert_pem}, pki.ca_pem, "127.0.0.2", false},
        {"another CA", {pki.server_cert_pem}, other.ca_pem, "127.0.0.1", false},
        {"the CA itself as the leaf", {pki.ca_pem}, pki.ca_pem, "127.0.0.1", false},
        {"no chain", {}, pki.ca_pem, "127.0.0.1", false},
        {"no CA", {pki.server_cert_pem}, "", "127.0.0.1", false},
        {"garbage", {"not a certificate"}, pki.ca_pem, "127.0.0.1", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chain_ends_in_ca(c.chain, c.ca, c.host), c.accepted) << c.what;
    }
}

}  // namespace
}  // namespace brindlecap::fw

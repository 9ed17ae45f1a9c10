// Direct transfers in the test's private network: connections inside one page, and two real
// instances moving files to each other over WebRTC through the reference service's signalling,
// checked by SHA-256 and device trust.
#include <gtest/gtest.h>

#include "private_network.hpp"

namespace brindlecap::testing {
namespace {

using nlohmann::json;

TEST_F(PrivateNetworkRun, ConnectionsAndDeviceTrustInOnePage) {
    start_service();
    InstanceOptions options;
    options.own_keyring = true;
    start_app("page_transfer_single.js", json::object(), options, "single");
    const auto report = read_report(std::chrono::seconds(200), "single");
    ASSERT_TRUE(report.done) << app_stderr("single");
    expect_passed(report, {"real-offer-has-candidates",
                           "real-offer-passes",
                           "relay-candidate-fails",
                           "relay-candidate-in-upper-case-fails",
                           "no-fingerprint-fails",
                           "two-m-lines-fail",
                           "audio-section-fails",
                           "unacceptable-offer-makes-no-connection",
                           "stop-during-certificate-makes-no-connection",
                           "first-transfer-completes",
                           "first-transfer-shows-no-dialog",
                           "again-transfer-completes",
                           "again-transfer-shows-no-dialog",
                           "first-contact-stored-as-mirror-images",
                           "second-channel-refused",
                           "wrong-label-refused",
                           "unordered-channel-refused",
                           "certificate-with-59s-left-replaced",
                           "certificate-with-61s-left-reused",
                           "connections-share-one-new-certificate",
                           "group-connections-share-one-certificate",
                           "first-contact-sender",
                           "first-contact-receiver",
                           "dialog-shows-both-codes",
                           "codes-wrap-and-can-be-selected",
                           "cancel-declines-and-keeps-the-record",
                           "confirm-stores-the-new-pair",
                           "receiver-shows-the-sender-first",
                           "closing-otherwise-declines",
                           "abort-closes-the-dialog",
                           "a-third-value-meanwhile-makes-confirming-false",
                           "aborted-compare-and-set-writes-nothing",
                           "malformed-pair-refused",
                           "sha256-matches-web-crypto"});
    expect_clean_exit("single");
}

}  // namespace
}  // namespace brindlecap::testing

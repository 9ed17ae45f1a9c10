// A first sign-in right after the start, many times over, where the whole-program runs hit it:
// two fresh instances side by side in the private test network, against a service already
// listening, each signing in through the form as soon as the form takes it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "private_network.hpp"

namespace brindlecap::testing {
namespace {

// What `command` prints.
std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        ::pclose(pipe);
    }
    return out;
}

TEST_F(PrivateNetworkRun, AFirstSignInRightAfterTheStartReachesTheService) {
    // The engine fails the connections being made when the network changes. A link-local IPv6
    // address appearing once duplicate address detection ends, a moment after the links came
    // up, is such a change: the test network's links must have none, ever.
    for (const char* link : {"brc0", "brc1"}) {
        EXPECT_EQ(output_of(std::string("ip -6 -o addr show dev ") + link), "") << link;
        EXPECT_NE(output_of(std::string("ip -d link show dev ") + link).find("addrgenmode none"),
                  std::string::npos)
            << link;
    }
    start_service();
    const std::vector<std::string> users = {"early_a_e2e", "early_b_e2e"};
    for (const auto& name : users)
        add_approved_user(name, kPassword);
    constexpr int kRounds = 6;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::string> started;
        for (const auto& name : users) {
            // A new name is a new home: a fresh web profile that has accepted no certificate.
            const std::string who = name + "-" + std::to_string(round);
            InstanceOptions options;
            options.own_keyring = true;
            start_app("page_first_sign_in.js", {{"username", name}, {"password", kPassword}},
                      options, who);
            started.push_back(who);
        }
        for (const auto& who : started) {
            auto report = read_report(std::chrono::seconds(90), who);
            ASSERT_TRUE(report.done) << who << app_stderr(who);
            expect_passed(report, {"first-sign-in"});
            expect_clean_exit(who);
            stop_app(who);
        }
    }
}

}  // namespace
}  // namespace brindlecap::testing

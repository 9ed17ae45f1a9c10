// scripts/package.sh takes only a version that the app reads back unchanged, and says so before
// it builds anything.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "backend/updater/semver.hpp"
#include "shell_quote.hpp"

namespace brindlecap::testing {
namespace {

// What package.sh says about `version` when given nothing else.
std::string package_says(const std::string& version) {
    const std::string command = "bash " +
                                quoted(std::string(BRINDLECAP_SOURCE_DIR) + "/scripts/package.sh") +
                                " --version " + quoted(version) + " 2>&1";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        ::pclose(pipe);
    }
    return out;
}

// The app's own rules: it parses the version and writes it back in normal form.
bool app_reads_back(const std::string& version) {
    auto parsed = updater::parse_semver(version);
    return parsed && parsed->text() == version;
}

TEST(PackageVersion, OnlyWhatTheAppReadsBackUnchanged) {
    const struct {
        const char* version;
        bool accepted;
    } cases[] = {
        {"0.1.0", true},
        {"10.20.30", true},
        {"1.0.0-rc.1", true},
        {"1.0.0-0", true},
        {"1.0.0-alpha-1.x.7.z.92", true},
        {"1.0.0--", true},
        {"18446744073709551615.0.0", true},
        {"v0.2.0", false},
        {"0.02.0", false},
        {"1.2", false},
        {"1.2.3.4", false},
        {"1.0.0-01", false},
        {"1.0.0-", false},
        {"1.0.0-rc..1", false},
        {"18446744073709551616.0.0", false},
        {"99999999999999999999.0.0", false},
        {"1.0.0-rc\"}", false},
        {" 1.0.0", false},
        {"1.0.0\n", false},
        {"1.0.0-ü", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(app_reads_back(c.version), c.accepted);
        const std::string said = package_says(c.version);
        const bool refused = said.find("is not a release version") != std::string::npos;
        EXPECT_EQ(!refused, c.accepted) << said;
        if (c.accepted) {
            EXPECT_NE(said.find("--service-host is required"), std::string::npos) << said;
        }
    }
    // Build metadata reads back too, but the build takes none.
    EXPECT_TRUE(app_reads_back("1.0.0+build.5"));
    EXPECT_NE(package_says("1.0.0+build.5").find("is not a release version"), std::string::npos);
}

}  // namespace
}  // namespace brindlecap::testing

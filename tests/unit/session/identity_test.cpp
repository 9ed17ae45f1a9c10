/*
 * Runs read_identity over a table of response bodies, each paired with the username it must give
 * or with nullopt where the body must be refused. Accepted are an object with one string
 * "username" at its top level, whatever its other keys, and an array holding one string.
 */
#include "backend/session/identity.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

namespace brindlecap::session {
namespace {

// The body is a C string, so a case ends at its first zero byte.
struct IdentityCase {
    const char* body;
    std::optional<std::string> username;
};

// GoogleTest calls this to print a case. One body holds a byte that is not UTF-8, on which a plain
// dump() would throw; the replace handler substitutes it, and the escaping keeps the output to
// ASCII on one line.
void PrintTo(const IdentityCase& c, std::ostream* os) {
    *os << nlohmann::json(c.body).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

class IdentityTest : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(IdentityTest, ReadsOnlyTheStrictForm) {
    EXPECT_EQ(read_identity(GetParam().body), GetParam().username) << GetParam().body;
}

// Nested keys do not count: the third body also holds "username" with 7 and with "x", yet gives
// "c". A repeated top-level key is refused even when both values agree. White space may surround
// the value, but a comment, a second value or a byte order mark may not.
INSTANTIATE_TEST_SUITE_P(
    Bodies, IdentityTest,
    ::testing::Values(
        IdentityCase{R"({"username":"alice"})", "alice"},
        IdentityCase{R"({"admin":true,"owner":false,"pending":null,"username":"bob"})", "bob"},
        IdentityCase{R"({"profile":{"username":7},"list":[1,{"username":"x"}],"username":"c"})",
                     "c"},
        IdentityCase{R"(["dave"])", "dave"},
        IdentityCase{" \n\t{\"username\" : \"eve\"} \r\n ", "eve"},
        // Read as given; the profile name rule is checked later.
        IdentityCase{R"({"username":"Fr-ank"})", "Fr-ank"},
        IdentityCase{R"({"username":"\u0061b"})", "ab"}, IdentityCase{R"({})", std::nullopt},
        IdentityCase{R"({"USERNAME":"alice"})", std::nullopt},
        IdentityCase{R"({"username":"alice","username":"alice"})", std::nullopt},
        IdentityCase{R"({"username":"alice","username":"mallory"})", std::nullopt},
        IdentityCase{R"({"username":1})", std::nullopt},
        IdentityCase{R"({"username":null})", std::nullopt},
        IdentityCase{R"({"username":["alice"]})", std::nullopt},
        IdentityCase{R"({"username":{"name":"alice"}})", std::nullopt},
        IdentityCase{R"(["alice","bob"])", std::nullopt}, IdentityCase{R"([])", std::nullopt},
        IdentityCase{R"([1])", std::nullopt}, IdentityCase{R"([["alice"]])", std::nullopt},
        IdentityCase{R"("alice")", std::nullopt},
        IdentityCase{R"({"username":"alice"} x)", std::nullopt},
        IdentityCase{R"({"username":"alice"}{})", std::nullopt},
        IdentityCase{R"({"username":"alice"} // note)", std::nullopt},
        IdentityCase{R"({"username":"alice",})", std::nullopt},
        IdentityCase{R"({"username":"alice","admin":tru})", std::nullopt},
        IdentityCase{R"({"username":"alice")", std::nullopt},
        IdentityCase{"\xEF\xBB\xBF{\"username\":\"alice\"}", std::nullopt},
        IdentityCase{"{\"username\":\"al\xFFice\"}", std::nullopt},
        IdentityCase{"", std::nullopt}));

}  // namespace
}  // namespace brindlecap::session

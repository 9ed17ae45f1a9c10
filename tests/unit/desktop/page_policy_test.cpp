/*
 * Checks how a content security policy is completed, written out as text and put into an HTML
 * document. The first two tests send a policy through complete_policy and then policy_text, so
 * they pin the order of directives and sources as well as their content. The last test compares
 * whole documents after insert_policy_meta, which covers both where the tag lands and how its
 * content is escaped.
 */
#include <gtest/gtest.h>

#include "desktop/page_policy.hpp"

namespace brindlecap::fw {
namespace {

TEST(PagePolicy, CompletesTheCompiledPolicyWithTheRunsOriginsAndScripts) {
    const auto policy =
        complete_policy(config::content_security_policy(),
                        {{"http://asset.localhost", "http://asset.localhost:4000"},
                         {"http://receipt.localhost", "http://receipt.localhost:4000"}});
    const std::string text = policy_text(policy);
    const std::string host(config::kServiceHost);
    // The expected text holds just the second entry of each origin pair, the one with port 4000,
    // and it appears in img-src and media-src but not in script-src.
    EXPECT_EQ(text,
              "default-src 'self'; connect-src https://" + host + " wss://" + host +
                  "; img-src 'self' http://asset.localhost:4000 http://receipt.localhost:4000; "
                  "media-src 'self' http://asset.localhost:4000 http://receipt.localhost:4000; "
                  "style-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
                  "script-src 'self'");
}

TEST(PagePolicy, KeepsAScriptSourceThePolicyAlreadyHas) {
    // The existing script-src must come back unchanged, without a second 'self' or a second
    // directive.
    const auto policy = complete_policy({{"script-src", {"'self'", "'wasm-unsafe-eval'"}}}, {});
    EXPECT_EQ(policy_text(policy), "script-src 'self' 'wasm-unsafe-eval'");
}

TEST(PagePolicy, PutsTheMetaTagFirstInTheHead) {
    struct Case {
        const char* html;
        const char* expected;
    };
    // This is the argument a 'b' "c& after escaping: the double quote and the ampersand become
    // entities, while single quotes can stay because the attribute is in double quotes.
    const std::string meta =
        R"(<meta http-equiv="Content-Security-Policy" content="a 'b' &quot;c&amp;">)";
    const Case cases[] = {
        {"<!doctype html><html><head><script src=x></script></head></html>",
         "<!doctype html><html><head>@<script src=x></script></head></html>"},
        {"<HTML><HEAD lang=\"en\">t</HEAD>", "<HTML><HEAD lang=\"en\">@t</HEAD>"},
        // <header> is no head; a document without one gets the tag in front.
        {"<body><header>x</header></body>", "@<body><header>x</header></body>"},
    };
    for (const auto& c : cases) {
        std::string expected = c.expected;
        // Every expected text needs one '@' to mark the tag's place. Without it find gives npos
        // and replace throws.
        expected.replace(expected.find('@'), 1, meta);
        EXPECT_EQ(insert_policy_meta(c.html, "a 'b' \"c&"), expected) << c.html;
    }
}

}  // namespace
}  // namespace brindlecap::fw

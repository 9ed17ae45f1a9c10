#pragma once
// The page's content-security policy as served: the compiled directives completed with the
// resource hosts' origins of this run and the script sources, put into index.html as a meta tag.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_config.hpp"

namespace brindlecap::fw {

// `host_origins` maps a portless source ("http://receipt.localhost") to the run's origin
// ("http://receipt.localhost:41234"); each is added next to the source it completes.
std::vector<config::PolicyDirective> complete_policy(
    std::vector<config::PolicyDirective> directives,
    const std::map<std::string, std::string>& host_origins);

// "default-src 'self'; connect-src ...": one directive after another.
std::string policy_text(const std::vector<config::PolicyDirective>& directives);

// The document with <meta http-equiv="Content-Security-Policy"> as the first element of its head
// (before any script or style sheet can load). A document without <head> gets the tag in front.
std::string insert_policy_meta(std::string_view html, std::string_view policy);

}  // namespace brindlecap::fw

/*
 * Builds the policy meta tag that goes into the page. complete_policy swaps mapped sources and
 * supplies a script rule, policy_text flattens the list into one line, and insert_policy_meta
 * escapes that line and places it in the document. Nothing is shared between them, so a source
 * added later must be in the list before policy_text runs.
 */
#include "desktop/page_policy.hpp"

#include <algorithm>
#include <cctype>

namespace brindlecap::fw {

std::vector<config::PolicyDirective> complete_policy(
    std::vector<config::PolicyDirective> directives,
    const std::map<std::string, std::string>& host_origins) {
    for (auto& directive : directives) {
        std::vector<std::string> sources;
        // A host's portless origin stands for the origin of this run, port included.
        for (const auto& source : directive.sources) {
            auto it = host_origins.find(source);
            sources.push_back(it != host_origins.end() ? it->second : source);
        }
        directive.sources = std::move(sources);
    }
    const bool has_script = std::any_of(directives.begin(), directives.end(),
                                        [](const auto& d) { return d.name == "script-src"; });
    // The page's scripts are its own files; the bridge's scripts are injected by the view.
    if (!has_script)
        directives.push_back({"script-src", {"'self'"}});
    return directives;
}

std::string policy_text(const std::vector<config::PolicyDirective>& directives) {
    std::string text;
    for (const auto& directive : directives) {
        // Written before a directive once there is text, so the line has no trailing semicolon.
        if (!text.empty())
            text += "; ";
        text += directive.name;
        for (const auto& source : directive.sources) {
            text += ' ';
            text += source;
        }
    }
    return text;
}

namespace {

// Reads only the input, so the ampersand of an entity just written is not escaped again. Single
// quotes pass, since double quotes delimit the attribute.
std::string escape_attribute(std::string_view value) {
    std::string out;
    for (char c : value) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Position just after the opening <head ...> tag, case-insensitively; npos when there is none.
std::size_t after_head_tag(std::string_view html) {
    std::string lower(html);
    // Lowercasing byte by byte keeps the length, so positions found in the copy also hold in html.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::size_t at = 0;
    while ((at = lower.find("<head", at)) != std::string::npos) {
        const std::size_t next = at + 5;
        // The next character tells head from header, whose 'e' fails this test.
        if (next < lower.size() &&
            (lower[next] == '>' || std::isspace(static_cast<unsigned char>(lower[next])))) {
            const std::size_t close = lower.find('>', next);
            return close == std::string::npos ? close : close + 1;
        }
        at = next;
    }
    return std::string::npos;
}

}  // namespace

std::string insert_policy_meta(std::string_view html, std::string_view policy) {
    const std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                             escape_attribute(policy) + "\">";
    const std::size_t at = after_head_tag(html);
    if (at == std::string::npos)
        return meta + std::string(html);
    std::string out;
    out.reserve(html.size() + meta.size());
    out.append(html.substr(0, at));
    out += meta;
    out.append(html.substr(at));
    return out;
}

}  // namespace brindlecap::fw

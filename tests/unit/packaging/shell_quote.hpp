#pragma once
// Shell quoting for the command lines the packaging tests run.

#include <string>

namespace brindlecap::testing {

// `text` as one word of a POSIX shell command line.
inline std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace brindlecap::testing

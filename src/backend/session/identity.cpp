/*
 * Pulls the user name out of a JSON reply without building a tree. read_identity feeds the body to
 * the SAX parser, whose callbacks return false to stop at the first thing the format forbids.
 * Scalars and opening brackets both go through top_value, which decides by depth and root kind
 * whether a value is the name. A stopped parse and a finished one that met no name both give
 * nullopt.
 */
#include "backend/session/identity.hpp"

#include <cstddef>
#include <exception>

#include <nlohmann/json.hpp>

namespace brindlecap::session {

namespace {

using json = nlohmann::json;

// Sees the document as events, so a repeated `username` is caught (a tree parse keeps the last).
class IdentityReader {
  public:
    bool null() { return scalar(nullptr); }
    bool boolean(bool) { return scalar(nullptr); }
    bool number_integer(json::number_integer_t) { return scalar(nullptr); }
    bool number_unsigned(json::number_unsigned_t) { return scalar(nullptr); }
    bool number_float(json::number_float_t, const json::string_t&) { return scalar(nullptr); }
    bool string(json::string_t& value) { return scalar(&value); }
    bool binary(json::binary_t&) { return false; }

    bool start_object(std::size_t) { return open(Root::object); }
    bool start_array(std::size_t) { return open(Root::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(json::string_t& name) {
        // Only keys of the root object count: in {"a":{"username":"x"},"username":"bob"} the inner
        // key arrives at depth 2 and is passed over, so the answer is bob.
        if (depth_ == 1 && root_ == Root::object && name == "username") {
            if (seen_key_)
                return false;
            seen_key_ = true;
            awaiting_username_ = true;
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const std::exception&) { return false; }

    const std::optional<std::string>& username() const { return username_; }

  private:
    enum class Root { none, object, array };

    // A value that stands directly in the root container, or is the root itself.
    bool top_value(const json::string_t* text) {
        if (depth_ == 0)
            return false;  // a bare scalar as the whole document
        if (depth_ != 1)
            return true;
        if (root_ == Root::object) {
            if (!awaiting_username_)
                return true;
            // The flag covers just the one value after the key; left set, the next key's value
            // would overwrite the name.
            awaiting_username_ = false;
            if (!text)
                return false;
            username_ = *text;
            return true;
        }
        // In array form ["bob"] passes, while ["bob","x"] stops at the second element and [7] at
        // the first.
        if (++elements_ > 1 || !text)
            return false;
        username_ = *text;
        return true;
    }

    bool scalar(const json::string_t* text) { return top_value(text); }

    bool open(Root kind) {
        if (depth_ == 0) {
            root_ = kind;
        } else if (!top_value(nullptr)) {
            // A nested container is judged as a value of its parent, so this must run before
            // depth_ grows. It refuses {"username":{}} and [["bob"]] but lets {"a":[1]} through.
            return false;
        }
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        return true;
    }

    Root root_ = Root::none;
    int depth_ = 0;
    std::size_t elements_ = 0;
    bool seen_key_ = false;
    bool awaiting_username_ = false;
    std::optional<std::string> username_;
};

}  // namespace

std::optional<std::string> read_identity(std::string_view body) {
    // The parser would skip a byte-order mark; a strict reader does not.
    if (body.starts_with("\xEF\xBB\xBF"))
        return std::nullopt;
    IdentityReader reader;
    bool ok = json::sax_parse(body.begin(), body.end(), &reader, json::input_format_t::json,
                              /*strict=*/true, /*ignore_comments=*/false);
    if (!ok)
        return std::nullopt;
    // Still empty for {} or [], which parse without an error.
    return reader.username();
}

}  // namespace brindlecap::session

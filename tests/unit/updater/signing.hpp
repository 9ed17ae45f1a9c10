/*
 * Runs the minisign command line in a temporary directory, so the updater's signature check meets
 * real key and signature files. The constructor creates the pair, pubkey_setting() hands out the
 * public half and sign() can then be called repeatedly.
 */
#pragma once
// A throw-away minisign key pair made with the minisign program, and signatures made with it.

#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/test_app.hpp"

namespace brindlecap::updater::testing {

using brindlecap::testing::read_text;

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string to_base64(const std::string& bytes) {
    // The encoded length counts the terminating NUL: 3 bytes give 5 here and 4 characters after
    // the resize.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

// Nothing is escaped, so the path must not contain a single quote.
inline std::string quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

class SigningKey {
  public:
    SigningKey() {
        std::string command =
            "minisign -G -W -p " + quoted(pub()) + " -s " + quoted(sec()) + " >/dev/null 2>&1";
        // -W creates the key without a password, so nothing prompts. A failure is merely
        // remembered; callers have to check ok().
        ok_ = std::system(command.c_str()) == 0;
    }
    bool ok() const { return ok_; }
    // The build-setting form: base64 of the public-key file's text.
    std::string pubkey_setting() const { return to_base64(read_text(pub())); }

    // The .minisig text of `data` with this trusted comment.
    std::string sign(const std::string& data, const std::string& trusted_comment) const {
        auto file = dir_.path() / "payload";
        auto sig = dir_.path() / "payload.minisig";
        write_text(file, data);
        // Removes the previous call's signature, so the text read below comes from this run. The
        // file names are fixed, so calls on one key must not overlap.
        std::filesystem::remove(sig);
        std::string command = "minisign -S -s " + quoted(sec()) + " -m " + quoted(file) + " -x " +
                              quoted(sig) + " -t '" + trusted_comment + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            return {};
        return read_text(sig);
    }

  private:
    std::filesystem::path pub() const { return dir_.path() / "key.pub"; }
    std::filesystem::path sec() const { return dir_.path() / "key.sec"; }

    brindlecap::testing::TempDir dir_;
    bool ok_ = false;
};

}  // namespace brindlecap::updater::testing

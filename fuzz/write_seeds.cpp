// Seeds made by the app's own writers (run by fuzz/make-seeds.sh; no fuzz target):
//   fuzz_write_seeds asset-url BASE PATH   the file-serving URL of PATH, as previews name it
//   fuzz_write_seeds sent-records DIR      sent-history records, plain and protected

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "backend/selection/selected_sources.hpp"
#include "backend/storage/sent/sent_record.hpp"
#include "platform/data_protection.hpp"

namespace sent = brindlecap::storage::sent;
namespace platform = brindlecap::platform;

namespace {

// Truncating lets a second run replace a seed whole, and binary mode keeps the sealed bytes as
// they are.
void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Each record is written twice from one text: NAME.json plain and NAME.sent sealed. The first
// record that cannot be written as JSON or sealed ends the run with 1, and files already written
// stay.
int sent_records(const std::string& dir) {
    // The middle record holds edge values: 18446744073709551615, the largest 64-bit number, as
    // size and seconds, 999999999 nanoseconds (one short of a whole second), a size of 0 and a
    // caption outside ASCII.
    const std::vector<std::pair<std::string, sent::Sent>> records = {
        {"one-file",
         {"alice",
          "bob",
          1767000000123,
          "Holiday pictures",
          {{"/home/alice/Pictures/beach.jpg", 2483112, 1766900000, 123456789}}}},
        {"group-three-files",
         {"alice",
          "group:0123456789abcdef0123456789abcdef",
          1767000000999,
          "Ünïcødé caption — “quoted” 😀",
          {{"/home/alice/a.png", 1, 0, 0},
           {"/home/alice/Videos/clip 1.mp4", 18446744073709551615ull, 18446744073709551615ull,
            999999999},
           {"/home/alice/notes.txt", 0, 1700000000, 1}}}},
        {"no-caption", {"bob", "carol_9", 0, "", {{"/tmp/x", 5, 6, 7}}}},
    };
    // Must stay equal to that fuzzer's key, or the .sent seeds would not open there.
    platform::DataKey key;
    key.fill(0x5a);  // the key of fuzz_sent_record
    for (const auto& [name, record] : records) {
        auto text = sent::write_sent_json(record);
        if (!text)
            return 1;
        write_file(dir + "/" + name + ".json", *text);
        auto sealed = platform::protect_with_key(
            key, std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
        if (!sealed)
            return 1;
        write_file(dir + "/" + name + ".sent",
                   std::string_view(reinterpret_cast<const char*>(sealed->data()), sealed->size()));
    }
    return 0;
}

}  // namespace

// The program name is dropped, so args[0] is the command and the counts include it. Exit status 1
// means a seed could not be made, 2 a wrong command line.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "asset-url") {
        auto url = brindlecap::asset_url(args[1], args[2]);
        if (!url)
            return 1;
        std::printf("%s\n", url->c_str());
        return 0;
    }
    if (args.size() == 2 && args[0] == "sent-records")
        return sent_records(args[1]);
    std::fprintf(stderr, "usage: fuzz_write_seeds asset-url BASE PATH | sent-records DIR\n");
    return 2;
}

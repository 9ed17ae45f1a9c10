/*
 * Pins down the stored item format from the inside out: the receipt's JSON text, the rules for its
 * values, then a whole container file holding a receipt and a payload. Receipts come from
 * make_receipt, are altered in one respect and go through write_receipt_json, parse_receipt_json
 * or validate_receipt. The container test joins such JSON to payload bytes with container_bytes,
 * writes the result to disk and hands it to open_item. Most checks run from tables whose `what`
 * text names the failing row.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "backend/storage/stored_item.hpp"
#include "storage_fixture.hpp"

namespace brindlecap::storage::test {
namespace {

// 32 lower-case hex digits. The letters matter: the container test refuses the same id written in
// upper case, which would be no different text if the id held digits alone.
const std::string kId = "00112233445566778899aabbccddeeff";

TEST(ReceiptJson, WriterEscapesExactlyAndKeepsKeyOrder) {
    Receipt r = make_receipt(kId, 5, 1700000000123, "gif", "bob_1", std::string(32, 'A'));
    // The explicit length of 19 keeps the final NUL byte, which a plain C string conversion would
    // drop. The text mixes characters with a short escape, control characters without one, and
    // bytes that must pass through as they are.
    r.caption = std::string("q\"b\\s/\b\t\n\f\r\x01\x1f\x7f h\xc3\xa9\0", 19);
    r.bundle_id = "";
    // Text already in the buffer must survive, because the writer appends to its output and does
    // not replace it.
    std::string out = "prefix:";
    write_receipt_json(r, out);
    EXPECT_EQ(
        out,
        "prefix:{\"id\":\"00112233445566778899aabbccddeeff\",\"sizeBytes\":5,"
        "\"createdAt\":1700000000123,\"peer\":\"bob_1\",\"groupId\":"
        "\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\",\"kind\":\"gif\",\"caption\":"
        "\"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f h\xc3\xa9\\u0000\",\"bundleId\":\"\"}");
    // An absent group is still written, as null, so the key is there in either case. An empty
    // bundle id is different and stays an empty string.
    r.group_id.reset();
    out.clear();
    write_receipt_json(r, out);
    EXPECT_NE(out.find("\"groupId\":null"), std::string::npos);

    // Reading back the writer's own output proves the two agree, including on the escaped NUL at
    // the end of the caption.
    auto back = parse_receipt_json(out);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->caption, r.caption);
    EXPECT_EQ(back->created_at, r.created_at);
    EXPECT_FALSE(back->group_id);
}

TEST(ReceiptJson, ReaderIsStrict) {
    // The members after the id, without braces, so that a case can put further members in front of
    // them.
    const std::string body =
        R"("sizeBytes":5,"createdAt":7,"peer":"bob","kind":"file","caption":"","bundleId":"b")";
    // `extra` is joined directly to the id member, so when it is not empty it must end with a
    // comma. A key given there comes before the one in `body`, which is how the duplicate kind
    // case gets its second "kind".
    auto obj = [&](const std::string& extra) { return "{" + extra + R"("id":"x",)" + body + "}"; };
    struct Case {
        std::string what;
        std::string text;
        bool ok;
    };
    // Numbers must be plain unsigned digits: 18446744073709551615 is the largest 64-bit value and
    // passes, one more fails, and so do 5.0, 5e0 and -0. An unknown key is skipped, yet its value
    // must still be well formed, as the surrogate and UTF-8 cases under "zz" show. The array form
    // takes exactly eight values in a fixed order.
    const std::vector<Case> cases = {
        {"plain", obj(""), true},
        {"surrounding whitespace", " \t\r\n" + obj("") + "\n ", true},
        {"unknown key skipped", obj(R"("extra":{"deep":[1,2.5e3,null,true]},)"), true},
        {"group null", obj(R"("groupId":null,)"), true},
        {"group string", obj(R"("groupId":"g",)"), true},
        {"array form", R"(["x",5,7,"bob",null,"file","","b"])", true},
        {"surrogate pair", obj(R"("zz":"\ud83d\ude00",)"), true},
        {"byte-order mark", "\xEF\xBB\xBF" + obj(""), false},
        {"trailing bytes", obj("") + "x", false},
        {"two values", obj("") + obj(""), false},
        {"duplicate kind", obj(R"("kind":"file",)"), false},
        {"duplicate group", obj(R"("groupId":null,"groupId":null,)"), false},
        {"missing caption",
         R"({"id":"x","sizeBytes":5,"createdAt":7,"peer":"bob","kind":"file","bundleId":"b"})",
         false},
        {"fraction",
         R"({"id":"x","sizeBytes":5.0,"createdAt":7,"peer":"bob","kind":"file","caption":"","bundleId":"b"})",
         false},
        {"exponent",
         R"({"id":"x","sizeBytes":5e0,"createdAt":7,"peer":"bob","kind":"file","caption":"","bundleId":"b"})",
         false},
        {"negative",
         R"({"id":"x","sizeBytes":5,"createdAt":-7,"peer":"bob","kind":"file","caption":"","bundleId":"b"})",
         false},
        {"minus zero",
         R"({"id":"x","sizeBytes":5,"createdAt":-0,"peer":"bob","kind":"file","caption":"","bundleId":"b"})",
         false},
        {"above 64 bits",
         R"({"id":"x","sizeBytes":18446744073709551616,"createdAt":7,"peer":"bob","kind":"file","caption":"","bundleId":"b"})",
         false},
        {"max 64 bits",
         R"({"id":"x","sizeBytes":18446744073709551615,"createdAt":7,"peer":"bob","kind":"file","caption":"","bundleId":"b"})",
         true},
        {"number as string",
         R"({"id":"x","sizeBytes":"5","createdAt":7,"peer":"bob","kind":"file","caption":"","bundleId":"b"})",
         false},
        {"null caption",
         R"({"id":"x","sizeBytes":5,"createdAt":7,"peer":"bob","kind":"file","caption":null,"bundleId":"b"})",
         false},
        {"group number", obj(R"("groupId":3,)"), false},
        {"lone high surrogate", obj(R"("zz":"\ud83d",)"), false},
        {"lone low surrogate", obj(R"("zz":"\ude00",)"), false},
        {"invalid utf-8", obj("\"zz\":\"\xC3\x28\","), false},
        {"overlong utf-8", obj("\"zz\":\"\xC0\xAF\","), false},
        {"raw control char", obj("\"zz\":\"a\x01\","), false},
        {"array of seven", R"(["x",5,7,"bob",null,"file",""])", false},
        {"array of nine", R"(["x",5,7,"bob",null,"file","","b",1])", false},
        {"array nested value", R"(["x",5,7,"bob",[],"file","","b"])", false},
        {"known key holds object", obj(R"("kind":{},)").substr(0), false},
        {"top-level string", R"("x")", false},
        {"empty", "", false},
        {"unterminated", obj("").substr(0, 20), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_receipt_json(c.text).has_value(), c.ok) << c.what;
    }
}

TEST(Receipt, ValidationRules) {
    struct Case {
        std::string what;
        // Edits a valid receipt in place, so a row states just the one thing that differs from the
        // base.
        std::function<void(Receipt&)> change;
        bool valid;
    };
    // The size range is 1 to 8 GiB, which is 8 * 2^30 = 8589934592, both ends included. The
    // caption limit of 2000 counts characters and not bytes: 2000 euro signs take 6000 bytes and
    // pass, while 2001 letters fail at 2001 bytes.
    const std::vector<Case> cases = {
        {"base", [](Receipt&) {}, true},
        {"size 8 GiB", [](Receipt& r) { r.size_bytes = 8589934592ULL; }, true},
        {"size 8 GiB + 1", [](Receipt& r) { r.size_bytes = 8589934593ULL; }, false},
        {"size 0", [](Receipt& r) { r.size_bytes = 0; }, false},
        {"peer short", [](Receipt& r) { r.peer = "bo"; }, false},
        {"peer upper", [](Receipt& r) { r.peer = "Bob"; }, false},
        {"group upper hex", [](Receipt& r) { r.group_id = std::string(32, 'F'); }, true},
        {"group 31", [](Receipt& r) { r.group_id = std::string(31, 'f'); }, false},
        {"group not hex", [](Receipt& r) { r.group_id = std::string(31, 'f') + "g"; }, false},
        {"kind other", [](Receipt& r) { r.kind = "Image"; }, false},
        {"kind file", [](Receipt& r) { r.kind = "file"; }, true},
        {"caption 2000 three-byte",
         [](Receipt& r) {
             r.caption.clear();
             for (int i = 0; i < 2000; ++i)
                 r.caption += "\xe2\x82\xac";
         },
         true},
        {"caption 2001", [](Receipt& r) { r.caption.assign(2001, 'a'); }, false},
        {"bundle empty", [](Receipt& r) { r.bundle_id.clear(); }, true},
        {"bundle 64", [](Receipt& r) { r.bundle_id.assign(64, 'Z'); }, true},
        {"bundle 65", [](Receipt& r) { r.bundle_id.assign(65, 'Z'); }, false},
        {"bundle dot", [](Receipt& r) { r.bundle_id = "a.b"; }, false},
    };
    for (const auto& c : cases) {
        // A new receipt for each row keeps one row's change from reaching the next.
        Receipt r = make_receipt(kId, 10, 1);
        c.change(r);
        EXPECT_EQ(validate_receipt(r), c.valid) << c.what;
    }
}

TEST(Container, OpenItemChecksMagicLengthIdAndSize) {
    testing::TempDir dir;
    auto path = dir.path() / "item.blc";
    Receipt r = make_receipt(kId, 4, 9, "file");
    std::string header;
    write_receipt_json(r, header);
    std::string upper_header;
    Receipt upper = r;
    // The same id in the other letter case. The header stays well formed, so a refusal comes from
    // comparing the id with the one asked for.
    upper.id = "00112233445566778899AABBCCDDEEFF";
    write_receipt_json(upper, upper_header);
    // Spaces after the JSON are allowed whitespace, so the header can be stretched to exactly the
    // limit and still parse. The replaced range is as long as its replacement, which keeps the
    // total length at kMaxHeaderBytes.
    std::string padded(kMaxHeaderBytes, ' ');
    padded.replace(0, header.size(), header);
    std::string too_long = padded + " ";

    struct Case {
        std::string what;
        std::string bytes;
        bool ok;
    };
    // The receipt declares a payload of 4 bytes, so "abcd" fits, while "abcde" and "abc" are
    // refused. The wrong magic row swaps the first 8 bytes and keeps the rest.
    const std::vector<Case> cases = {
        {"exact", container_bytes(header, "abcd"), true},
        {"header of 16384", container_bytes(padded, "abcd"), true},
        {"header of 16385", container_bytes(too_long, "abcd"), false},
        {"header of 0", container_bytes("", "abcd"), false},
        {"one byte more", container_bytes(header, "abcde"), false},
        {"one byte less", container_bytes(header, "abc"), false},
        {"wrong magic", "BLCFILE2" + container_bytes(header, "abcd").substr(8), false},
        {"id in upper case", container_bytes(upper_header, "abcd"), false},
        {"header cut short", container_bytes(header, "").substr(0, 30), false},
        {"too short for the prefix", "BLCFILE1\x01", false},
    };
    for (const auto& c : cases) {
        write_file(path, c.bytes);
        auto item = open_item(path, kId);
        ASSERT_EQ(item.ok(), c.ok) << c.what;
        if (!item) {
            EXPECT_EQ(item.error(), "Could not access Brindlecap storage.");
            continue;
        }
        EXPECT_EQ(item->receipt.size_bytes, 4U);
        char first = 0;
        // Opening must leave the file at the first payload byte, past the header whatever its
        // length. For "abcd" the next byte read is 'a', with the short header and the padded one
        // alike.
        ASSERT_TRUE(item->file.read_exact(&first, 1));
        EXPECT_EQ(first, 'a') << c.what;
    }
    EXPECT_FALSE(open_item(dir.path() / "missing.blc", kId).ok());
    // A FIFO in place of an item is refused without blocking.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo.blc").c_str(), 0600), 0);
    // Opening a FIFO for reading normally waits for a writer, and there is none here, so a
    // blocking open would hang the test instead of failing it.
    EXPECT_FALSE(open_item(dir.path() / "fifo.blc", kId).ok());
    EXPECT_FALSE(open_item(dir.path(), kId).ok());
}

}  // namespace
}  // namespace brindlecap::storage::test

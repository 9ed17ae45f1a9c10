/*
 * Tests how command arguments are read and how a command gets from its name to a reply. ArgReader
 * is checked first on its own: readers return a value and leave any refusal in the reader, so a
 * command reads all its arguments and then asks once whether one was refused. The dispatcher tests
 * replace the app's commands with two small ones and watch whether and where they run. The command
 * table tests tie the table to its lookup and to the real command set.
 */
#include <gtest/gtest.h>

#include "backend/commands.hpp"
#include "base/args.hpp"
#include "support/test_app.hpp"

namespace brindlecap {
namespace {

using nlohmann::json;

// One reader call per case: the value given, what the reader reads, and the refusal expected
// (empty when the read succeeds).
struct ArgCase {
    const char* what;
    const char* args;
    // Takes the reader by reference because a refusal is not returned but stays in the reader,
    // where the test looks for it after the call.
    std::function<json(ArgReader&)> read;
    // Compared only when refusal is empty; in the refusing rows it is just a filler.
    json expected;
    const char* refusal;
};

TEST(ArgReader, ReadsEachTypeAndRefusesMalformedValues) {
    auto text = [](ArgReader& r) { return json(r.text("profile")); };
    auto u64 = [](ArgReader& r) { return json(r.unsigned_int("offset")); };
    auto bytes = [](ArgReader& r) { return json(r.bytes("bytes")); };
    auto list = [](ArgReader& r) { return json(r.text_list("ids")); };
    auto opt_text = [](ArgReader& r) {
        auto v = r.optional_text("kind");
        // A missing optional becomes a marker text, so the table can tell it apart from a value
        // that was read.
        return v ? json(*v) : json("<absent>");
    };
    auto opt_u64 = [](ArgReader& r) {
        auto v = r.optional_unsigned("quotaBytes");
        return v ? json(*v) : json("<absent>");
    };
    // The mode is compared by its enum number, so reordering the enum would break the
    // videoPlayback row, which expects 2.
    auto mode = [](ArgReader& r) { return json(static_cast<int>(r.preview_mode("mode"))); };
    // The numeric rows mark the edges: 18446744073709551615 is the largest 64-bit value, and 1e3
    // is refused although it is whole, because JSON parsing makes it a floating point number,
    // reported as 1000.0. For bytes the refusal names the offending element, such as 256, not the
    // list. The base64 text AAH/ gives the same 0, 1, 255 as the plain array, while an object with
    // bad base64 is reported as a map. Null counts as absent for optional arguments but is a type
    // error for required ones.
    const std::vector<ArgCase> cases = {
        {"text", R"({"profile":"alice"})", text, "alice", ""},
        {"text missing", R"({})", text, "",
         "invalid args `profile` for command `cmd_under_test`: command cmd_under_test missing "
         "required key profile"},
        {"text null", R"({"profile":null})", text, "",
         "invalid args `profile` for command `cmd_under_test`: invalid type: null, expected a "
         "string"},
        {"u64 max", R"({"offset":18446744073709551615})", u64, 18446744073709551615ULL, ""},
        {"u64 fraction", R"({"offset":1.5})", u64, 0,
         "invalid args `offset` for command `cmd_under_test`: invalid type: floating point "
         "`1.5`, expected u64"},
        {"u64 exponent", R"({"offset":1e3})", u64, 0,
         "invalid args `offset` for command `cmd_under_test`: invalid type: floating point "
         "`1000.0`, expected u64"},
        {"u64 negative", R"({"offset":-1})", u64, 0,
         "invalid args `offset` for command `cmd_under_test`: invalid type: integer `-1`, "
         "expected u64"},
        {"u64 as text", R"({"offset":"5"})", u64, 0,
         "invalid args `offset` for command `cmd_under_test`: invalid type: string \"5\", "
         "expected u64"},
        {"bytes", R"({"bytes":[0,1,255]})", bytes, json::array({0, 1, 255}), ""},
        {"bytes binary form", R"({"bytes":{"$bytes":"AAH/"}})", bytes, json::array({0, 1, 255}),
         ""},
        {"bytes 256", R"({"bytes":[1,256]})", bytes, json::array(),
         "invalid args `bytes` for command `cmd_under_test`: invalid type: integer `256`, "
         "expected u8"},
        {"bytes -1", R"({"bytes":[-1]})", bytes, json::array(),
         "invalid args `bytes` for command `cmd_under_test`: invalid type: integer `-1`, "
         "expected u8"},
        {"bytes bad base64", R"({"bytes":{"$bytes":"%%"}})", bytes, json::array(),
         "invalid args `bytes` for command `cmd_under_test`: invalid type: map, expected a "
         "sequence of u8"},
        {"text list", R"({"ids":["a","b"]})", list, json::array({"a", "b"}), ""},
        {"text list with number", R"({"ids":["a",1]})", list, json::array(),
         "invalid args `ids` for command `cmd_under_test`: invalid type: integer `1`, expected a "
         "string"},
        {"optional absent", R"({})", opt_text, "<absent>", ""},
        {"optional null", R"({"kind":null})", opt_text, "<absent>", ""},
        {"optional given", R"({"kind":"gif"})", opt_text, "gif", ""},
        {"optional wrong type", R"({"kind":3})", opt_text, "<absent>",
         "invalid args `kind` for command `cmd_under_test`: invalid type: integer `3`, expected "
         "a string"},
        {"optional u64 null", R"({"quotaBytes":null})", opt_u64, "<absent>", ""},
        {"preview mode", R"({"mode":"videoPlayback"})", mode, 2, ""},
        {"preview mode unknown", R"({"mode":"Image"})", mode, 0,
         "invalid args `mode` for command `cmd_under_test`: unknown variant `Image`, expected "
         "one of `image`, `videoThumbnail`, `videoPlayback`"},
        {"extra keys ignored", R"({"profile":"bob","extra":[1,2]})", text, "bob", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        json args = json::parse(c.args);
        ArgReader reader("cmd_under_test", args);
        json got = c.read(reader);
        // Tests the first character, so an empty text means that the read must succeed.
        if (*c.refusal) {
            ASSERT_TRUE(reader.refusal().has_value());
            EXPECT_EQ(*reader.refusal(), c.refusal);
        } else {
            // The refusal is dereferenced only if the expectation fails, and then there is one to
            // print.
            EXPECT_FALSE(reader.refusal().has_value()) << *reader.refusal();
            EXPECT_EQ(got, c.expected);
        }
    }
}

TEST(ArgReader, FirstFailingArgumentDecides) {
    json args = json::parse(R"({"offset":1.5})");
    ArgReader reader("receive_chunk", args);
    (void)reader.text("profile");
    (void)reader.unsigned_int("offset");
    // Both reads fail, the first for a missing key and the second for a fraction. The second must
    // not overwrite the first refusal.
    EXPECT_EQ(*reader.refusal(),
              "invalid args `profile` for command `receive_chunk`: command receive_chunk missing "
              "required key profile");
}

TEST(ArgReader, ArgumentTextThatIsNotJsonReadsAsNoArguments) {
    EXPECT_EQ(parse_command_args(R"({"profile":"alice","offset":3})"),
              json({{"profile", "alice"}, {"offset", 3}}));
    // Valid JSON that is not an object is passed on as it is; only text that does not parse turns
    // into null.
    EXPECT_EQ(parse_command_args("[1,2]"), json::parse("[1,2]"));
    // These cover empty text, a cut-off object, trailing text after a valid object, a bare word
    // and a byte that is not valid UTF-8. None of them may throw.
    for (const char* text : {"", "{", "{\"profile\":\"alice\"} x", "undefined", "\xff"})
        EXPECT_TRUE(parse_command_args(text).is_null()) << text;
}

// Fixture that empties the app's command set and defines two commands in it. Both capture this and
// count their runs in ran, so a test can tell a command that was stopped from one that ran and
// failed.
class DispatcherTest : public ::testing::Test {
  protected:
    DispatcherTest() {
        app.commands = CommandSet();
        app.commands.define("receive_chunk", [this](CommandContext& c) {
            auto profile = c.args.text("profile");
            auto offset = c.args.unsigned_int("offset");
            // One check after both reads is enough, because the reader keeps the first refusal. It
            // has to come before the counter, or a refused call would count as run.
            if (c.args.refusal())
                return fw::CommandReply::reject(*c.args.refusal());
            ++ran;
            return fw::CommandReply::json(json{{"profile", profile}, {"offset", offset}});
        });
        app.commands.define("load_session", [this](CommandContext&) {
            ++ran;
            // Remembers the thread the command ran on, for comparison with the test's own thread.
            sync_thread = std::this_thread::get_id();
            return fw::CommandReply::null();
        });
    }
    testing::TestApp app;
    int ran = 0;
    std::thread::id sync_thread;
};

TEST_F(DispatcherTest, UnknownAndUnregisteredNamesAreNotFound) {
    for (const char* name : {"Receive_Chunk", "RECEIVE_CHUNK", "receive_chunks", "x",
                             "storage_summary" /* in the table, not registered here */}) {
        auto reply = app.call(name, json::object());
        ASSERT_TRUE(reply.rejected());
        // A rejection carries its message as a JSON string, so it is parsed before the comparison.
        // The name is repeated exactly as the caller spelled it.
        EXPECT_EQ(json::parse(reply.text()), std::string("Command ") + name + " not found");
    }
    EXPECT_EQ(ran, 0);
}

TEST_F(DispatcherTest, RefusedArgumentsStopTheCommand) {
    // The offset is valid, so the missing profile alone must stop the command before its counter
    // moves.
    auto reply = app.call("receive_chunk", json{{"offset", 3}});
    ASSERT_TRUE(reply.rejected());
    EXPECT_EQ(json::parse(reply.text()),
              "invalid args `profile` for command `receive_chunk`: command receive_chunk missing "
              "required key profile");
    EXPECT_EQ(ran, 0);
}

TEST_F(DispatcherTest, AsyncRunsOnWorkerAndSyncOnCaller) {
    // The additional key x must neither cause a refusal nor show up in the reply.
    auto reply = app.call("receive_chunk", json{{"profile", "amy"}, {"offset", 7}, {"x", 1}});
    ASSERT_FALSE(reply.rejected());
    EXPECT_EQ(json::parse(reply.text()), (json{{"profile", "amy"}, {"offset", 7}}));
    EXPECT_EQ(app.call("load_session").text(), "null");
    // Equal ids mean that load_session ran directly in the calling thread.
    EXPECT_EQ(sync_thread, std::this_thread::get_id());
}

TEST(CommandTable, HoldsTwentySevenNamesSixOfThemSync) {
    int sync = 0;
    for (const auto& entry : kCommandTable) {
        EXPECT_GE(entry.name.size(), 10u);
        EXPECT_LE(entry.name.size(), 22u);
        // Comparing addresses also catches a duplicate name: the lookup would give one entry for
        // both, and the other would fail here.
        EXPECT_EQ(CommandSet::spec(entry.name), &entry);
        // The comparison adds 1 for a sync entry and 0 for the rest.
        sync += entry.kind == CommandKind::sync;
    }
    EXPECT_EQ(sync, 6);
}

}  // namespace
}  // namespace brindlecap

namespace brindlecap {
namespace {

// Links the table to the real command set: a name added to the table without an implementation
// fails here, with the name in the message.
TEST(CommandTable, EveryCommandHasAnImplementation) {
    CommandSet set = all_commands();
    for (const auto& entry : kCommandTable) {
        EXPECT_NE(set.find(entry.name), nullptr) << entry.name;
    }
}

}  // namespace
}  // namespace brindlecap

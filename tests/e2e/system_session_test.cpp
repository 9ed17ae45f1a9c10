// The paths a person takes through sign-in, saved sessions, friends, groups, the admin panel and
// the mandatory update, in the real program against the reference service.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "system_run.hpp"

namespace brindlecap::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Each test starts the real program with a page script, reads the checks that page reports, then
// requires the named checks to have passed and the process to have ended properly. Several starts
// of one instance share its home and keyring, so a later start finds the session an earlier one
// saved, and the order of the starts is part of the test. Where the outside world must change
// while a page runs, the page prints a step line and read_with_steps does the work in the test
// process. The update test also signs a release of its own and publishes it piece by piece when
// the page asks.
constexpr const char* kUpdateVersion = "0.2.0";

// Callers get a fresh value and may add dialog answers to it. Options are handed over at each
// start, so a restart that relies on a saved session has to pass own_keyring again.
InstanceOptions own_keyring() {
    InstanceOptions options;
    options.own_keyring = true;
    return options;
}

// Reads the page's report; each "step NAME" line it prints runs `on_step(NAME)` first.
PageReport read_with_steps(AppProcess& app, std::chrono::seconds limit,
                           const std::function<void(const std::string&)>& on_step) {
    // The limit becomes one absolute deadline here, so the time a step takes, such as starting the
    // service, is spent from the same allowance as the page's own checks.
    return read_page_report(app, Clock::now() + limit, [&](const std::string& line) {
        std::cout << line << "\n";
        const std::string tag = "step ";
        // rfind with position 0 can match at the very start alone, which makes it a prefix test:
        // "step start-service" calls on_step("start-service"), while a line with "step " further
        // in is just echoed.
        if (line.rfind(tag, 0) == 0)
            on_step(line.substr(tag.size()));
    });
}

// Adds friendships and a signed release to the common run. staged_ and record_ stay empty until
// stage_release has got past its key checks, so publish and expect_installer_ran must come after a
// stage_release that returned true.
class SessionRun : public SystemRun {
  protected:
    // The friendship of two approved accounts, asked and accepted through the API.
    void make_friends(const std::string& a, const std::string& b) {
        // The two calls mirror each other: a asks and names b, then b accepts and names a, each
        // under its own login. Both accounts must already exist with kPassword, and the request
        // has to come first or there is nothing to accept.
        const auto [asked, body] = service_request(
            "POST", "friends", {{"username", b}, {"action", "request"}}, login(a, kPassword));
        // Any 2xx status counts as success. A failed expectation is recorded with the service's
        // answer, but the method carries on to the accept call.
        EXPECT_TRUE(asked >= 200 && asked < 300) << body.dump();
        const auto [accepted, answer] = service_request(
            "POST", "friends", {{"username", a}, {"action", "accept"}}, login(b, kPassword));
        EXPECT_TRUE(accepted >= 200 && accepted < 300) << answer.dump();
    }

    // A release signed with the development key, staged outside the served folder: the manifest
    // and the installer are published separately. False when this build cannot sign one.
    bool stage_release() {
        // Both values are fixed when the tests are compiled, whereas the key files are read at run
        // time, so the two can disagree and have to be compared below.
        const fs::path key_dir = BRINDLECAP_E2E_UPDATE_KEY_DIR;
        const std::string compiled_key = BRINDLECAP_E2E_UPDATE_PUBKEY;
        // An empty compiled key or a missing secret key ends the method before any shell command
        // runs, and the caller skips its test.
        if (compiled_key.empty() || !fs::exists(key_dir / "key.sec"))
            return false;
        // The public key file is encoded with -w0 because a wrapped or newline-ended text would
        // not equal the compiled string. The comparison runs after the command has succeeded, and
        // a key pair other than the one compiled in gives false.
        const fs::path encoded = home() / "key.pub.b64";
        if (std::system(
                ("base64 -w0 '" + (key_dir / "key.pub").string() + "' > '" + encoded.string() + "'")
                    .c_str()) != 0 ||
            read_text(encoded) != compiled_key)
            return false;
        staged_ = home() / "staged";
        fs::create_directories(staged_);
        // The script below writes to "installer-args.txt.part" and renames it once printf has
        // succeeded. expect_installer_ran waits for this path to exist, so without the rename it
        // could read a half-written list.
        record_ = home() / "installer-args.txt";
        // The stand-in installer records its arguments, one a line.
        write_text(staged_ / installer_name(),
                   "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record_.string() + ".part' && mv '" +
                       record_.string() + ".part' '" + record_.string() + "'\n");
        // This file stays in the staging folder; its text travels inside the manifest instead, so
        // publishing the manifest publishes the signature too.
        const fs::path signature = staged_ / (installer_name() + ".minisig");
        // The -t text is minisign's trusted comment, which the signature covers as well. It
        // carries the same kUpdateVersion as the manifest, so here the signed version and the
        // announced one agree.
        const std::string sign = "minisign -S -s '" + (key_dir / "key.sec").string() + "' -m '" +
                                 (staged_ / installer_name()).string() + "' -x '" +
                                 signature.string() + "' -t 'version:" + kUpdateVersion +
                                 "' > /dev/null";
        // A missing minisign also ends here, since the shell then returns a non-zero status.
        if (std::system(sign.c_str()) != 0)
            return false;
        // The URL names a file in the served folder that exists there after
        // publish(installer_name()), so the manifest can announce an installer that cannot be
        // fetched yet. The double braces around "linux-x86_64" matter: with single ones
        // nlohmann::json would build a two-element array instead of an object with one key.
        const json manifest = {
            {"version", kUpdateVersion},
            {"notes", "end-to-end test release"},
            {"platforms",
             {{"linux-x86_64",
               {{"url", "https://" + service_host() + "/updates/" + installer_name()},
                {"signature", read_text(signature)}}}}}};
        write_text(staged_ / "latest.json", manifest.dump());
        return true;
    }
    // Gives "Brindlecap_0.2.0_x64-setup.run". The staged file, the manifest's URL and the publish
    // call all take the name from here, so they cannot drift apart.
    static std::string installer_name() {
        return std::string("Brindlecap_") + kUpdateVersion + "_x64-setup.run";
    }
    // Takes a bare file name, used on both sides of the copy. The copy throws when the file was
    // not staged, which fails the test at once.
    void publish(const std::string& file) {
        fs::copy_file(staged_ / file, updates_ / file, fs::copy_options::overwrite_existing);
        // With perm_options::add the owner gains read, write and execute while the permission bits
        // the copy already has are kept.
        fs::permissions(updates_ / file, fs::perms::owner_all, fs::perm_options::add);
    }
    // The stand-in installer ran with the arguments of an update.
    void expect_installer_ran() {
        // The installer may still be at work after the program has exited, so its record is polled
        // every 50 ms for up to ten seconds instead of being checked once.
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!fs::exists(record_) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // ASSERT_TRUE leaves this method alone, not the calling test; it keeps the next line from
        // reading a file that is not there.
        ASSERT_TRUE(fs::exists(record_)) << "the installer did not run";
        // The script prints one argument a line, so this pins number, order and spelling: exactly
        // three arguments, "--" first. One more or a swapped pair fails.
        EXPECT_EQ(read_text(record_), "--\n--passive\n--update\n");
    }

    // Holds the signed installer, its signature and the manifest until publish copies a file to
    // updates_.
    fs::path staged_;
    fs::path record_;
};

// The steps build on each other: the request must exist before the owner can approve it, approval
// must precede the sign-in, and that sign-in saves the token which the last two starts restore.
TEST_F(SessionRun, AccessRequestApprovalAndSavedSession) {
    start_service();
    // typedName is the same name in mixed case, while the owner's page below looks for the
    // lower-case form.
    const json newcomer = {{"username", "newbie_e2e"}, {"typedName", "Newbie_E2E"}};

    // A copy keeps both names in place, so each later start of this page changes "step" and
    // nothing else.
    json settings = newcomer;
    settings["step"] = "request";
    start_app("page_session_access.js", settings, own_keyring(), "newbie");
    auto report = read_report(std::chrono::seconds(90), "newbie");
    ASSERT_TRUE(report.done) << app_stderr("newbie");
    expect_passed(report, {"remember-checked-at-load", "environment-label",
                           "form-enabled-without-saved-session", "name-constraint",
                           "requesting-access", "request-sent", "form-reset-after-request",
                           "signing-in", "unapproved-refused", "still-signed-out"});
    expect_clean_exit("newbie");

    // The owner runs as a separate instance with a keyring of its own, so this sign-in and
    // sign-out leave the newcomer's home alone.
    start_app("page_session_admin.js", {{"newcomer", "newbie_e2e"}}, own_keyring(), "owner");
    report = read_report(std::chrono::seconds(90), "owner");
    ASSERT_TRUE(report.done) << app_stderr("owner");
    expect_passed(report, {"owner-signed-in",
                           "admin-button-shown",
                           "admin-badge",
                           "admin-screen-shown",
                           "admin-button-active",
                           "pending-listed",
                           "pending-actions",
                           "own-row",
                           "banned-empty",
                           "admin-refresh-failure-shown",
                           "admin-reopen-clears-refresh-failure",
                           "approval-title",
                           "approval-info",
                           "cancel-sends-nothing",
                           "account-updated",
                           "approved-is-member",
                           "member-actions",
                           "badge-off",
                           "signed-out",
                           "signed-out-layout"});
    expect_clean_exit("owner");

    // Back on the instance that was refused earlier, now with an approved account. The
    // "token-saved" check is what the restarts below depend on.
    settings["step"] = "sign-in";
    start_app("page_session_access.js", settings, own_keyring(), "newbie");
    report = read_report(std::chrono::seconds(90), "newbie");
    ASSERT_TRUE(report.done) << app_stderr("newbie");
    expect_passed(report, {"signed-in-with-form", "identity", "title", "no-admin-button",
                           "welcome-shown", "presence-online", "token-saved"});
    expect_clean_exit("newbie");

    // The same instance again: its keyring still holds the token.
    settings["step"] = "restored";
    start_app("page_session_access.js", settings, own_keyring(), "newbie");
    report = read_report(std::chrono::seconds(90), "newbie");
    ASSERT_TRUE(report.done) << app_stderr("newbie");
    expect_passed(report, {"restored-without-form", "restored-identity", "restored-online"});
    expect_clean_exit("newbie");

    // The service is down at start; it comes back while the page waits.
    stop_service();
    // The service is stopped before the program starts, so the very first attempt to restore the
    // session meets a dead service and not one that goes away later.
    settings["step"] = "reconnecting";
    start_app("page_session_access.js", settings, own_keyring(), "newbie");
    // The page chooses the moment of the restart by printing "step start-service", so it can
    // finish its checks of the waiting state first. A fixed delay here could bring the service
    // back too early.
    report =
        read_with_steps(app("newbie"), std::chrono::seconds(120), [&](const std::string& step) {
            if (step == "start-service")
                start_service();
        });
    ASSERT_TRUE(report.done) << app_stderr("newbie");
    expect_passed(report, {"reconnecting-while-down", "form-enabled-while-waiting",
                           "restored-once-back", "online-once-back"});
    expect_clean_exit("newbie");
}

TEST_F(SessionRun, FriendsGroupsAndABan) {
    start_service();
    // The accounts are approved up front, so this test does not depend on the admin panel.
    for (const char* name : {"ann_e2e", "bob_e2e", "carl_e2e"})
        add_approved_user(name, kPassword);
    const fs::path attachment = home() / "waiting.txt";
    write_text(attachment, "a send that waits for a friend\n");
    InstanceOptions options = own_keyring();
    // A scripted answer for a file dialog, written as JSON text with a "paths" list. The file it
    // names has been created above, before the program starts.
    options.dialogs = {json({{"paths", {attachment.string()}}}).dump()};
    // Ann alone gets an instance; the other accounts and the owner reach her page as names in its
    // settings.
    start_app(
        "page_chats_friends.js",
        {{"username", "ann_e2e"}, {"bob", "bob_e2e"}, {"carl", "carl_e2e"}, {"owner", kOwner}},
        options, "ann");
    const auto report = read_report(std::chrono::seconds(150), "ann");
    ASSERT_TRUE(report.done) << app_stderr("ann");
    expect_passed(report, {"signed-in",
                           "not-remembered",
                           "first-load-failure-shown",
                           "first-load-retried",
                           "no-chats-yet",
                           "friends-screen",
                           "request-sent",
                           "field-keeps-text",
                           "sent-row",
                           "request-again-refused",
                           "refresh-failure-shown",
                           "reopen-clears-refresh-failure",
                           "carl-asks",
                           "incoming-row",
                           "requests-badge",
                           "bob-accepts",
                           "chat-appears",
                           "chat-online",
                           "request-updated",
                           "second-chat",
                           "requests-badge-off",
                           "chat-open",
                           "chat-header",
                           "chat-current",
                           "unread-badge-named",
                           "chat-letter",
                           "remove-shown",
                           "composer-shown",
                           "group-screen",
                           "group-friends-listed",
                           "create-disabled",
                           "one-friend-says-why",
                           "no-match",
                           "search-filters",
                           "create-enabled",
                           "group-chat-opens",
                           "group-state",
                           "group-remove-hidden",
                           "group-avatar-letters",
                           "send-waits",
                           "remove-title",
                           "remove-info",
                           "remove-cancelled",
                           "remove-result-not-in-open-chat",
                           "remove-result-in-its-chat",
                           "friend-removed",
                           "removed-chat-draft-released",
                           "banned",
                           "session-expired",
                           "signed-out-layout"});
    expect_clean_exit("ann");
}

// One instance signs in as one account, out, and in as another that shares a friend with the
// first; then it starts again on the second account's saved session, whose first activation
// fails on the native side.
TEST_F(SessionRun, SwitchingAccountsLeavesNothingOfTheFirst) {
    start_service();
    for (const char* name : {"amy_sw", "ben_sw", "cara_sw", "dan_sw"})
        add_approved_user(name, kPassword);
    // Cara is a friend of both accounts and Dan of the first alone. After the switch a chat with
    // Dan would be left over from Amy, and the chat with Cara must not show Amy's history, unread
    // count or draft.
    make_friends("amy_sw", "cara_sw");
    make_friends("amy_sw", "dan_sw");
    make_friends("ben_sw", "cara_sw");
    const fs::path attachment = home() / "draft.txt";
    write_text(attachment, "a draft of the first account\n");
    InstanceOptions options = own_keyring();
    options.dialogs = {json({{"paths", {attachment.string()}}}).dump()};
    const json accounts = {
        {"first", "amy_sw"}, {"second", "ben_sw"}, {"shared", "cara_sw"}, {"own", "dan_sw"}};
    json settings = accounts;
    settings["step"] = "switch";
    // No instance name is given here or at the second start, so both use the same default instance
    // and the second finds the session saved by the first.
    start_app("page_session_switch.js", settings, options);
    auto report = read_report(std::chrono::seconds(150));
    ASSERT_TRUE(report.done) << app_stderr();
    expect_passed(report,
                  {"first-signed-in",     "first-chats",          "first-history",
                   "first-draft",         "first-unread",         "first-online",
                   "signed-out",          "first-socket-closed",  "first-selection-gone",
                   "signed-out-empty",    "second-signed-in",     "second-identity",
                   "second-chats-only",   "first-unread-gone",    "second-history-empty",
                   "second-draft-empty",  "second-storage-empty", "first-selection-still-gone",
                   "no-request-as-first", "one-socket-as-second", "first-session-ended"});
    expect_clean_exit();

    // Assigning accounts again drops the old step. The options are new as well: the keyring is
    // still needed for the saved session, but no dialog answer is.
    settings = accounts;
    settings["step"] = "restore";
    start_app("page_session_switch.js", settings, own_keyring());
    report = read_report(std::chrono::seconds(90));
    ASSERT_TRUE(report.done) << app_stderr();
    expect_passed(report, {"activation-failed-once", "activation-failure-retried",
                           "restored-after-failed-activation"});
    expect_clean_exit();
}

// The page's side of an update that cannot start at once: held by a draft, then blocking the
// page, failing and installing on "Retry update". Its installer is a stand-in that records its
// arguments; installed_update_test.cpp installs a real release.
TEST_F(SessionRun, AnUpdateWaitsForADraftThenBlocksThePage) {
    start_service();
    // Staging puts nothing into the served folder, so the program's first update check finds no
    // manifest from this test; the page asks for it later.
    if (!stage_release())
        GTEST_SKIP() << "this build has no usable development update key (build with "
                        "scripts/build.sh)";
    add_approved_user("friend_e2e", kPassword);
    // The draft that holds the update back needs a chat to sit in, hence a friend for the owner
    // before the program starts.
    make_friends(kOwner, "friend_e2e");
    const fs::path attachment = home() / "note.txt";
    write_text(attachment, "a draft that holds the update\n");
    InstanceOptions options;
    options.dialogs = {json({{"paths", {attachment.string()}}}).dump()};
    start_app("page_update_busy.js", {{"friend", "friend_e2e"}, {"version", kUpdateVersion}},
              options);
    const auto report =
        read_with_steps(app(), std::chrono::seconds(200), [&](const std::string& step) {
            // Manifest and installer go out at separate requests. Between them the update is known
            // but its download has no file to fetch, which gives the page its failure and the
            // retry; publishing both at once would lose that state.
            if (step == "publish-update")
                publish("latest.json");
            if (step == "publish-installer")
                publish(installer_name());
        });
    // This run is expected to stop before the page can report that it is done, so the failures it
    // did report are listed here first, ahead of the assertion that may end the test.
    for (const auto& failure : report.failed)
        ADD_FAILURE() << failure;
    // The reverse of the other tests: a finished report means the program outlived its own update.
    ASSERT_FALSE(report.done) << "the install did not end the program: " << app_stderr();
    expect_passed(report, {"no-dialog-after-failed-check", "signed-in", "friend-chat",
                           "update-waits-for-draft", "update-blocks-page", "retry-shown",
                           "only-update-dialog-open", "escape-ignored"});
    // The program has to end first; the installer's record is then waited for separately.
    expect_clean_exit();
    expect_installer_ran();
}

}  // namespace
}  // namespace brindlecap::testing

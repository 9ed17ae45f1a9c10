// The whole system: the real program, headless, against the reference service on the compiled
// service host, with a locally made CA and the development update key. Each test starts its own
// service with a fresh database and its own program with a private home.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_process.hpp"
#include "support/test_app.hpp"

namespace brindlecap::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr const char* kOwner = "e2e_owner";
constexpr const char* kPassword = "correct horse battery staple";

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Runs a program to its end; its exit code, or nothing when it could not run in time.
std::optional<int> run(const fs::path& binary, const std::vector<std::string>& args,
                       const fs::path& log, const fs::path& stdin_path = {}) {
    AppProcess process(binary, args, {}, log, stdin_path);
    if (!process.started())
        return std::nullopt;
    return process.wait(Clock::now() + std::chrono::seconds(30));
}

std::string fnv1a_hex(const std::string& bytes) {
    std::uint32_t h = 2166136261U;
    for (unsigned char b : bytes)
        h = (h ^ b) * 16777619U;
    char text[9];
    std::snprintf(text, sizeof text, "%08x", h);
    return text;
}

class SystemRun : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string host = BRINDLECAP_E2E_SERVICE_HOST;
        const std::string prefix = "127.0.0.1:";
        if (host.rfind(prefix, 0) != 0)
            GTEST_SKIP() << "the service host " << host << " is not on this machine";
        service_port_ = host.substr(prefix.size());
        const fs::path ca = BRINDLECAP_E2E_SERVICE_CA;
        if (ca.empty())
            GTEST_SKIP() << "this build trusts no local CA (build with scripts/build.sh)";
        tls_ = ca.parent_path();
        if (!fs::exists(tls_ / "server.pem") || !fs::exists(tls_ / "server.key"))
            GTEST_SKIP() << "no server certificate next to " << ca;
    }

    // A fresh service database with the owner account, and the service started on it.
    void start_service() {
        const fs::path db = home_.home() / "service.sqlite";
        updates_ = home_.home() / "updates";
        fs::create_directories(updates_);
        const fs::path password = home_.home() / "password.txt";
        write_text(password, std::string(kPassword) + "\n");
        const std::vector<std::string> cost = {"--argon2-ops", "1", "--argon2-memory-kib", "8192"};
        std::vector<std::string> owner = {"create-owner", kOwner, "--db", db.string()};
        owner.insert(owner.end(), cost.begin(), cost.end());
        const auto made =
            run(BRINDLECAP_SERVICE_BINARY, owner, home_.home() / "owner.log", password);
        ASSERT_EQ(made, std::optional<int>(0)) << read_text(home_.home() / "owner.log");

        std::vector<std::string> serve = {"serve",
                                          "--listen",
                                          "127.0.0.1:" + service_port_,
                                          "--cert",
                                          (tls_ / "server.pem").string(),
                                          "--key",
                                          (tls_ / "server.key").string(),
                                          "--db",
                                          db.string(),
                                          "--updates",
                                          updates_.string()};
        serve.insert(serve.end(), cost.begin(), cost.end());
        // The port is fixed by the build, so another run on this machine may hold it for a
        // while: try again until it is free.
        const auto give_up = Clock::now() + std::chrono::seconds(40);
        for (;;) {
            service_ = std::make_unique<AppProcess>(BRINDLECAP_SERVICE_BINARY, serve,
                                                    std::map<std::string, std::string>{},
                                                    home_.home() / "service.log");
            ASSERT_TRUE(service_->started());
            const auto line = service_->next_line(Clock::now() + std::chrono::seconds(20));
            if (line && line->rfind("brindlecap-service listening", 0) == 0)
                return;
            ASSERT_LT(Clock::now(), give_up)
                << "the service did not start (is port " << service_port_
                << " taken?): " << read_text(home_.home() / "service.log");
            service_.reset();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }

    // Starts the program on the shared page code plus `scenario`, with `settings` as the
    // page's E2E object and dialogs answered from `dialog_lines`.
    void start_app(const std::string& scenario, json settings,
                   const std::vector<std::string>& dialog_lines = {}) {
        const std::string scripts = BRINDLECAP_E2E_SCRIPTS;
        settings["serviceHost"] = BRINDLECAP_E2E_SERVICE_HOST;
        settings["username"] = kOwner;
        settings["password"] = kPassword;
        const fs::path page = home_.home() / "page.js";
        write_text(page, "const E2E = " + settings.dump() + ";\n" +
                             read_text(scripts + "/page_system_common.js") + "\n" +
                             read_text(scripts + "/" + scenario));
        const fs::path dialogs = home_.home() / "dialogs.jsonl";
        std::string lines;
        for (const auto& line : dialog_lines)
            lines += line + "\n";
        write_text(dialogs, lines);
        std::map<std::string, std::string> env = {
            {"QT_QPA_PLATFORM", "offscreen"},
            {"XDG_RUNTIME_DIR", (home_.home() / "run").string()},
            {"BRINDLECAP_TEST_PAGE_SCRIPT", page.string()},
            {"BRINDLECAP_TEST_DIALOGS", dialogs.string()},
        };
        fs::create_directories(home_.home() / "run");
        fs::permissions(home_.home() / "run", fs::perms::owner_all);
        // Chromium's sandbox cannot run as root.
        if (geteuid() == 0)
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1";
        app_ = std::make_unique<AppProcess>(BRINDLECAP_BINARY, env, home_.home() / "stderr.log");
        ASSERT_TRUE(app_->started());
    }

    PageReport read_report(std::chrono::seconds limit = std::chrono::seconds(50)) {
        return read_page_report(*app_, Clock::now() + limit, [](const std::string& line) {
            std::cout << "page: " << line << "\n";
        });
    }

    void expect_passed(const PageReport& report, const std::vector<std::string>& required) {
        for (const auto& failure : report.failed)
            ADD_FAILURE() << failure;
        for (const auto& skipped : report.skipped)
            std::cout << "skipped: " << skipped << "\n";
        for (const auto& name : required) {
            EXPECT_NE(std::find(report.passed.begin(), report.passed.end(), name),
                      report.passed.end())
                << name << " did not pass";
        }
    }

    void expect_clean_exit() {
        const auto code = app_->wait(Clock::now() + std::chrono::seconds(20));
        ASSERT_TRUE(code.has_value()) << "the program did not end";
        EXPECT_EQ(*code, 0) << app_stderr();
    }

    std::string app_stderr() { return read_text(home_.home() / "stderr.log"); }

    void TearDown() override {
        // The program first: it may still be talking to the service.
        app_.reset();
        service_.reset();
    }

    TempHome home_;
    fs::path tls_;
    fs::path updates_;
    std::string service_port_;
    std::unique_ptr<AppProcess> service_;
    std::unique_ptr<AppProcess> app_;
};

TEST_F(SystemRun, SignsInActivatesAndKeepsTheSession) {
    start_service();
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    start_app("page_session.js", {{"keyring", bus != nullptr && *bus != '\0'}});
    const auto report = read_report();
    ASSERT_TRUE(report.done) << app_stderr();
    expect_passed(report,
                  {"signed-in", "activate-answers-user", "activate-refuses-unknown-token",
                   "activate-refuses-short-token", "activate-refuses-long-token",
                   "activate-refuses-not-hex-token", "no-profile-after-refusal", "activate-again"});
    if (bus && *bus) {
        expect_passed(report,
                      {"save-session", "load-session", "clear-session", "load-after-clear"});
    }
    expect_clean_exit();
}

TEST_F(SystemRun, ReceivedMediaShowsFromTheReceiptHost) {
    // A 64x48 picture, and a video of noise well over three 2 MiB range answers.
    const fs::path picture = home_.home() / "picture.png";
    const fs::path movie = home_.home() / "movie.mp4";
    const std::string quiet = "-v error -y -f lavfi -i ";
    const std::string make_picture =
        "ffmpeg " + quiet + "testsrc=s=64x48 -frames:v 1 '" + picture.string() + "'";
    const std::string make_movie =
        "ffmpeg " + quiet +
        "color=c=gray:s=640x360:r=25,noise=alls=100:allf=t+u -t 3 -c:v libvpx-vp9 -deadline "
        "realtime -cpu-used 8 -b:v 16M -minrate 16M -maxrate 16M -bufsize 16M -pix_fmt yuv420p "
        "-movflags +faststart '" +
        movie.string() + "'";
    if (std::system(make_picture.c_str()) != 0 || std::system(make_movie.c_str()) != 0)
        GTEST_SKIP() << "ffmpeg could not make the fixtures";
    const std::string movie_bytes = read_text(movie);
    ASSERT_GT(movie_bytes.size(), 5u * 1024 * 1024);

    start_service();
    const json paths = {{"paths", {picture.string(), movie.string()}}};
    start_app("page_received.js",
              {{"peer", "e2e_friend"},
               {"imageWidth", 64},
               {"videoSize", movie_bytes.size()},
               {"videoDigest", fnv1a_hex(movie_bytes)},
               {"videoType", "video/mp4; codecs=\"vp09.00.10.08\""}},
              {paths.dump()});
    const auto report = read_report();
    ASSERT_TRUE(report.done) << app_stderr();
    expect_passed(report,
                  {"host-bases", "activated", "picked", "picture-chunks-are-array-buffers",
                   "picture-stored", "picture-bytes-are-png", "movie-chunks-are-array-buffers",
                   "movie-stored", "movie-bytes-unchanged", "image-shows",
                   "movie-needs-several-ranges", "video-plays-to-the-end"});
    expect_clean_exit();
}

TEST_F(SystemRun, InstallsAPublishedUpdate) {
    const fs::path key_dir = BRINDLECAP_E2E_UPDATE_KEY_DIR;
    const std::string compiled_key = BRINDLECAP_E2E_UPDATE_PUBKEY;
    if (compiled_key.empty() || !fs::exists(key_dir / "key.sec"))
        GTEST_SKIP() << "this build has no development update key (build with scripts/build.sh)";
    start_service();

    // The compiled key must be the one whose secret half signs here.
    const fs::path encoded = home_.home() / "key.pub.b64";
    ASSERT_EQ(std::system(("base64 -w0 '" + (key_dir / "key.pub").string() + "' > '" +
                           encoded.string() + "'")
                              .c_str()),
              0);
    if (read_text(encoded) != compiled_key)
        GTEST_SKIP() << "the compiled update key is not the one in " << key_dir;

    // The stand-in installer records its arguments, one a line.
    const fs::path record = home_.home() / "installer-args.txt";
    const std::string name = "Brindlecap_0.2.0_x64-setup.run";
    const fs::path installer = updates_ / name;
    write_text(installer, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() +
                              ".part' && mv '" + record.string() + ".part' '" + record.string() +
                              "'\n");
    const fs::path signature = home_.home() / (name + ".minisig");
    const std::string sign = "minisign -S -s '" + (key_dir / "key.sec").string() + "' -m '" +
                             installer.string() + "' -x '" + signature.string() +
                             "' -t 'version:0.2.0' > /dev/null";
    ASSERT_EQ(std::system(sign.c_str()), 0);
    const json manifest = {
        {"version", "0.2.0"},
        {"notes", "end-to-end test release"},
        {"platforms",
         {{"linux-x86_64",
           {{"url", "https://" + std::string(BRINDLECAP_E2E_SERVICE_HOST) + "/updates/" + name},
            {"signature", read_text(signature)}}}}}};
    write_text(updates_ / "latest.json", manifest.dump());

    start_app("page_update.js", {{"version", "0.2.0"}});
    const auto report = read_report();
    for (const auto& failure : report.failed)
        ADD_FAILURE() << failure;
    ASSERT_FALSE(report.done) << "the install did not end the program: " << app_stderr();
    expect_passed(report, {"check-update", "download-update"});
    expect_clean_exit();

    // The installer runs detached; give it a moment to write its record.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!fs::exists(record) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(record)) << "the installer did not run";
    EXPECT_EQ(read_text(record), "--passive\n--update\n");
}

}  // namespace
}  // namespace brindlecap::testing

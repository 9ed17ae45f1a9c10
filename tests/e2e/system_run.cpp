/*
 * Runs the service and any number of program instances as child processes for a test, all with
 * their files below one temporary home. SetUp skips the test unless the compiled service host is
 * local and its certificates exist; start_service must come before a page or service_request can
 * reach the service. start_app passes the page script, dialog answers and input FIFO to an
 * instance through files and environment variables, and read_report, expect_passed and
 * expect_clean_exit then judge it, normally in that order. The instances are kept by name in
 * instances_, which the sending, killing and reading methods look up.
 */
#include "system_run.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

namespace brindlecap::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Opening truncates, so a restarted instance gets a new page script and new dialog answers instead
// of additions to the old ones.
void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Pseudo-random lines of text (the program sends text files besides media), different for every
// seed.
void write_text_file(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
    // 66 characters plus the closing NUL, which the "- 1" below keeps out. Byte 200 gives 200 % 66
    // = 2, 'c'; bytes 65, 131 and 197 give the newline, so a line is about 85 characters long on
    // average.
    static constexpr char kAlphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,\n";
    std::mt19937_64 random(seed);
    std::ofstream out(path, std::ios::binary);
    // The block's size must stay a multiple of 8, because the inner loop writes eight characters
    // per random word without a bounds check.
    std::vector<char> block(1 << 20);
    for (std::uint64_t left = size; left > 0;) {
        for (std::size_t i = 0; i < block.size(); i += 8) {
            std::uint64_t word = random();
            for (std::size_t k = 0; k < 8; ++k, word >>= 8)
                block[i + k] = kAlphabet[(word & 0xff) % (sizeof kAlphabet - 1)];
        }
        // The last block is filled whole but written in part: a size of 1 MiB + 10 writes 1048576
        // bytes, then 10. Size 0 leaves an empty file.
        const auto n = std::min<std::uint64_t>(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

std::string file_sha256(const fs::path& path, std::uint64_t offset) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    std::vector<char> buffer(1 << 20);
    // The last read usually comes up short and sets the stream's fail state, yet its bytes still
    // count: gcount() gives their number and they are hashed before the loop condition ends it.
    // 1.5 MiB is read as 1048576 and 524288 bytes.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    // High half first, so the byte 0xa7 becomes "a7" and the 32 bytes of a SHA-256 become 64
    // digits.
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

std::optional<int> run(const fs::path& binary, const std::vector<std::string>& args,
                       const fs::path& log, const fs::path& stdin_path) {
    AppProcess process(binary, args, {}, log, stdin_path);
    if (!process.started())
        return std::nullopt;
    // The deadline is a point in time, not a duration, here and in the other waits on a process.
    return process.wait(Clock::now() + std::chrono::seconds(30));
}

namespace {

// One pass over 8 MiB for password hashing, given both to the command that creates the owner and
// to the service itself.
const std::vector<std::string> kArgonCost = {"--argon2-ops", "1", "--argon2-memory-kib", "8192"};

// libcurl may call this several times for one body, so it appends. Returning anything but the full
// byte count would make libcurl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

}  // namespace

void SystemRun::SetUp() {
    service_host_ = BRINDLECAP_E2E_SERVICE_HOST;
    const std::string prefix = "127.0.0.1:";
    // rfind with position 0 can match only at the start, so this asks whether the host begins with
    // the prefix. GTEST_SKIP returns from SetUp and the test body does not run.
    if (service_host_.rfind(prefix, 0) != 0)
        GTEST_SKIP() << "the service host " << service_host_ << " is not on this machine";
    service_port_ = service_host_.substr(prefix.size());
    const fs::path ca = BRINDLECAP_E2E_SERVICE_CA;
    if (ca.empty())
        GTEST_SKIP() << "this build trusts no local CA (build with scripts/build.sh)";
    tls_ = ca.parent_path();
    if (!fs::exists(tls_ / "server.pem") || !fs::exists(tls_ / "server.key"))
        GTEST_SKIP() << "no server certificate next to " << ca;
}

// Also runs after a skipped SetUp; nothing has been started then, and the two resets do nothing.
void SystemRun::TearDown() {
    // The programs first: they may still be talking to the service.
    instances_.clear();
    service_.reset();
    keep_logs_if_failed(home());
}

void SystemRun::start_service(const std::vector<std::string>& extra_args) {
    const fs::path db = home() / "service.sqlite";
    updates_ = home() / "updates";
    fs::create_directories(updates_);
    const fs::path password = home() / "password.txt";
    write_text(password, std::string(kPassword) + "\n");
    // An existing database is kept, so a test can stop the service and start it again with its
    // accounts intact. Creating the owner is for the first start.
    if (!fs::exists(db)) {
        std::vector<std::string> owner = {"create-owner", kOwner, "--db", db.string()};
        owner.insert(owner.end(), kArgonCost.begin(), kArgonCost.end());
        // The password file becomes the command's standard input, which keeps the password out of
        // the argument list.
        const auto made = run(BRINDLECAP_SERVICE_BINARY, owner, home() / "owner.log", password);
        ASSERT_EQ(made, std::optional<int>(0)) << read_text(home() / "owner.log");
    }

    std::vector<std::string> serve = {"serve",
                                      "--listen",
                                      service_host_,
                                      "--cert",
                                      (tls_ / "server.pem").string(),
                                      "--key",
                                      (tls_ / "server.key").string(),
                                      "--db",
                                      db.string(),
                                      "--updates",
                                      updates_.string()};
    serve.insert(serve.end(), kArgonCost.begin(), kArgonCost.end());
    serve.insert(serve.end(), extra_args.begin(), extra_args.end());
    // The port is fixed by the build, so another run on this machine may hold it for a while:
    // try again until it is free.
    const auto give_up = Clock::now() + std::chrono::seconds(40);
    // One attempt waits up to 20 seconds for the first line of output. The limit is checked after
    // an attempt has failed, so one begun at 39 seconds may still run to about 59.
    for (;;) {
        service_ = std::make_unique<AppProcess>(BRINDLECAP_SERVICE_BINARY, serve,
                                                std::map<std::string, std::string>{},
                                                home() / "service.log");
        ASSERT_TRUE(service_->started());
        const auto line = service_->next_line(Clock::now() + std::chrono::seconds(20));
        if (line && line->rfind("brindlecap-service listening", 0) == 0)
            return;
        ASSERT_LT(Clock::now(), give_up) << "the service did not start (is " << service_host_
                                         << " taken?): " << read_text(home() / "service.log");
        // The failed process is let go before the pause, so that it is not still around when the
        // next attempt wants the port.
        service_.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

AppProcess& SystemRun::start_app(const std::string& scenario, json settings,
                                 const InstanceOptions& options, const std::string& who) {
    const std::string scripts = BRINDLECAP_E2E_SCRIPTS;
    const fs::path own = instance_home(who);
    for (const auto* sub : {".local/share", ".cache", ".config", "Downloads", "run"})
        fs::create_directories(own / sub);
    // The XDG rules want the runtime directory open to its owner alone.
    fs::permissions(own / "run", fs::perms::owner_all);
    settings["serviceHost"] = service_host_;
    // The owner account is a default that a scenario may replace to sign in as someone else; the
    // host, instance name and downloads path are always set here.
    if (!settings.contains("username"))
        settings["username"] = kOwner;
    if (!settings.contains("password"))
        settings["password"] = kPassword;
    settings["instance"] = who;
    settings["downloads"] = (own / "Downloads").string();
    const fs::path page = own / "page.js";
    // The order matters: E2E is a const that the scripts after it can read at once, and the shared
    // code has to be there before the scenario uses it.
    write_text(page, "const E2E = " + settings.dump() + ";\n" +
                         read_text(scripts + "/page_common.js") + "\n" +
                         read_text(scripts + "/page_system_common.js") + "\n" +
                         read_text(scripts + "/" + scenario));
    const fs::path dialogs = own / "dialogs.jsonl";
    std::string lines;
    for (const auto& line : options.dialogs)
        lines += line + "\n";
    write_text(dialogs, lines);
    std::map<std::string, std::string> env = {
        {"HOME", own.string()},
        {"XDG_DATA_HOME", (own / ".local/share").string()},
        {"XDG_CACHE_HOME", (own / ".cache").string()},
        {"XDG_CONFIG_HOME", (own / ".config").string()},
        {"XDG_RUNTIME_DIR", (own / "run").string()},
        {"QT_QPA_PLATFORM", "offscreen"},
        {"BRINDLECAP_TEST_PAGE_SCRIPT", page.string()},
        {"BRINDLECAP_TEST_DIALOGS", dialogs.string()},
        {"BRINDLECAP_TEST_SCREENSHOTS", BRINDLECAP_E2E_SCREENSHOTS},
    };
    // Chromium's sandbox cannot run as root.
    if (geteuid() == 0)
        env["QTWEBENGINE_DISABLE_SANDBOX"] = "1";
    // BRINDLECAP_E2E_NETLOG=1 has each start of an instance write the web engine's network log
    // (its connections, certificate checks and requests) into its home, kept with the logs of a
    // failed run.
    if (const char* netlog = std::getenv("BRINDLECAP_E2E_NETLOG"); netlog && *netlog) {
        const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
        // Takes the first unused number, so a second start of the same instance writes
        // netlog-2.json and leaves netlog-1.json alone.
        int start = 1;
        while (fs::exists(own / ("netlog-" + std::to_string(start) + ".json")))
            ++start;
        env["QTWEBENGINE_CHROMIUM_FLAGS"] =
            std::string(flags ? flags : "") +
            " --log-net-log=" + (own / ("netlog-" + std::to_string(start) + ".json")).string();
    }
    if (options.input) {
        const fs::path fifo = own / "input.fifo";
        // The FIFO outlives a restart of the instance, and mkfifo fails on a path that exists.
        if (!fs::exists(fifo)) {
            EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0) << fifo;
        }
        env["BRINDLECAP_TEST_INPUT"] = fifo.string();
    }
    // Comes last so that a test's own variables win over the ones set above.
    for (const auto& [k, v] : options.env)
        env[k] = v;

    // The wrappers nest from the outside in: the prefix, then the session bus, then the keyring
    // script, then the program. With the prefix "ip netns exec NAME" the bus and keyring therefore
    // run inside that namespace too.
    std::vector<std::string> command = options.prefix;
    if (options.own_keyring) {
        for (const auto* part : {"dbus-run-session", "--", "bash"})
            command.emplace_back(part);
        command.push_back(std::string(BRINDLECAP_E2E_SOURCE_DIR) + "/scripts/with-keyring.sh");
        // Kept in the instance's home, so a restart of the same instance finds its saved session.
        command.emplace_back("--dir");
        command.push_back((own / "keyring").string());
    }
    fs::path binary = BRINDLECAP_BINARY;
    std::vector<std::string> args;
    if (!command.empty()) {
        // env looks up the first word of the command on the PATH. The process started is then a
        // wrapper and not the program, which is why kill_program has to search for it.
        binary = "/usr/bin/env";
        args = command;
        args.emplace_back(BRINDLECAP_BINARY);
    }
    // The earlier instance of this name goes before the new one starts, since both would use the
    // same home and files. References that start_app returned for it end here.
    instances_.erase(who);
    auto process = std::make_unique<AppProcess>(binary, args, env, own / "stderr.log");
    EXPECT_TRUE(process->started());
    return *(instances_[who] = std::move(process));
}

bool SystemRun::send_line(const std::string& who, const std::string& line) {
    // The program holds the FIFO open from its start on, so opening it does not block.
    const int fd =
        open((instance_home(who) / "input.fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // With O_NONBLOCK, opening a FIFO for writing fails at once when no process has it open for
    // reading, so an ended program gives false and not a hang.
    if (fd < 0)
        return false;
    const std::string text = line + "\n";
    // A short write counts as a failure, because the page would otherwise receive part of a line.
    const bool sent = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return sent;
}

bool SystemRun::kill_program(const std::string& who) {
    AppProcess& instance = app(who);
    // The exe links in /proc hold resolved paths, so a build path with a symbolic link in it would
    // not match unless resolved as well.
    const fs::path binary = fs::canonical(BRINDLECAP_BINARY);
    pid_t found = -1;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        // Process directories have names made of digits alone; the check also keeps stoi from
        // throwing on entries such as "self".
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = std::stoi(name);
        // Only the instance's own process group: nothing another run started.
        if (getpgid(pid) != instance.pid())
            continue;
        // The link tells the program from the shells and helpers in its group. A process that ends
        // during the scan sets ec and yields an empty path, which does not match.
        if (fs::read_symlink(entry.path() / "exe", ec) == binary) {
            found = pid;
            break;
        }
    }
    if (found < 0 || kill(found, SIGKILL) != 0)
        return false;
    // Waits for the process the test started, which may be a wrapper that ends some time after the
    // killed program.
    return instance.wait(Clock::now() + std::chrono::seconds(60)).has_value();
}

PageReport SystemRun::read_report(std::chrono::seconds limit, const std::string& who) {
    return read_page_report(app(who), Clock::now() + limit, [&who](const std::string& line) {
        std::cout << who << ": " << line << "\n";
    });
}

void SystemRun::expect_passed(const PageReport& report, const std::vector<std::string>& required) {
    // A failed check counts even when its name is not in `required`. Skipped ones are just
    // printed, but a required check that was skipped and never passed still fails below.
    for (const auto& failure : report.failed)
        ADD_FAILURE() << failure;
    for (const auto& skipped : report.skipped)
        std::cout << "skipped: " << skipped << "\n";
    for (const auto& name : required) {
        EXPECT_NE(std::find(report.passed.begin(), report.passed.end(), name), report.passed.end())
            << name << " did not pass";
    }
}

void SystemRun::expect_clean_exit(const std::string& who) {
    const auto code = app(who).wait(Clock::now() + std::chrono::seconds(20));
    // Must be an ASSERT: reading *code from an empty optional is undefined.
    ASSERT_TRUE(code.has_value()) << "the program did not end";
    EXPECT_EQ(*code, 0) << app_stderr(who);
}

std::string SystemRun::app_stderr(const std::string& who) {
    return read_text(instance_home(who) / "stderr.log");
}

std::pair<int, json> SystemRun::service_request(const std::string& method, const std::string& path,
                                                const json& body, const std::string& token) {
    CURL* curl = curl_easy_init();
    if (!curl)
        return {0, nullptr};
    const std::string url = "https://" + service_host_ + "/v1/" + path;
    const std::string ca = BRINDLECAP_E2E_SERVICE_CA;
    std::string answer;
    // libcurl keeps a pointer to the POST data and does not copy it, so this string has to live
    // until the transfer is over.
    std::string text = body.is_null() ? std::string() : body.dump();
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/json");
    if (!token.empty())
        headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    // Sets the method's name for requests with and without a body; CURLOPT_POSTFIELDS alone would
    // turn the request into a POST.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (!body.is_null())
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    // Stays 0 when the transfer itself fails, which no HTTP answer can give.
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // The list has to outlast the transfer, which reads the headers from it.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // Exceptions are off: an empty or non-JSON answer gives a discarded value, which is neither
    // null nor an object, so callers check the type before they look up keys.
    return {static_cast<int>(status), json::parse(answer, nullptr, false, true)};
}

std::string SystemRun::login(const std::string& username, const std::string& password) {
    const auto [status, body] =
        service_request("POST", "login", {{"username", username}, {"password", password}});
    EXPECT_EQ(status, 200) << body.dump();
    // Without a string token the result is empty, and service_request then sends no Authorization
    // header.
    return body.is_object() && body.contains("token") && body["token"].is_string()
               ? body["token"].get<std::string>()
               : std::string();
}

void SystemRun::add_approved_user(const std::string& username, const std::string& password) {
    const auto [registered, _] =
        service_request("POST", "register", {{"username", username}, {"password", password}});
    EXPECT_TRUE(registered >= 200 && registered < 300) << "register " << username;
    // The owner signs in anew on each call, so this needs the running service but no earlier login
    // by the test.
    const std::string owner = login(kOwner, kPassword);
    const auto [approved, body] =
        service_request("POST", "admin", {{"username", username}, {"action", "approve"}}, owner);
    EXPECT_TRUE(approved >= 200 && approved < 300) << "approve " << username << " " << body.dump();
}

}  // namespace brindlecap::testing

/*
 * Locates the user's home, application-data and Downloads folders from the environment, with
 * fallbacks. home_folder supplies the base for the defaults of the other two. The data folder is
 * created and resolved when asked for, whereas the Downloads lookup just reads configuration and
 * builds a path. Nothing is cached, so a changed environment or configuration file shows in the
 * next call.
 */
#include "platform/known_folders.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace brindlecap::platform {

namespace {

// An absolute path from an environment variable; relative values are ignored, as the XDG base
// directory rules say.
std::optional<std::filesystem::path> absolute_from_env(const char* name) {
    const char* value = std::getenv(name);
    // An empty value is refused by the same test, as its first character is the terminator.
    if (!value || value[0] != '/')
        return std::nullopt;
    return std::filesystem::path(value);
}

// The value of a `XDG_DOWNLOAD_DIR="..."` line: "$HOME/..." or an absolute path, with the
// shell escapes that xdg-user-dirs writes (\", \\, \$, \`).
std::optional<std::filesystem::path> parse_user_dir_value(std::string_view value,
                                                          const std::filesystem::path& home) {
    if (value.size() < 2 || value.front() != '"')
        return std::nullopt;
    value.remove_prefix(1);
    std::string text;
    bool closed = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        // A backslash keeps the next character as it is, so an escaped quote does not end the
        // value: "$HOME/My \"DL\"" gives $HOME/My "DL". Text after the closing quote is ignored.
        if (c == '\\' && i + 1 < value.size()) {
            text.push_back(value[++i]);
        } else if (c == '"') {
            closed = true;
            break;
        } else {
            text.push_back(c);
        }
    }
    if (!closed)
        return std::nullopt;
    constexpr std::string_view kHome = "$HOME";
    if (text.starts_with(kHome)) {
        std::string_view rest = std::string_view(text).substr(kHome.size());
        if (rest.empty())
            return home;
        // This refuses a longer variable name: $HOMEX/a leaves "X/a", which does not start with a
        // slash.
        if (rest.front() != '/')
            return std::nullopt;
        // The slash has to go, because joining a path with an absolute one discards the left side
        // and would lose the home folder.
        rest.remove_prefix(1);
        return rest.empty() ? home : home / std::filesystem::path(rest);
    }
    if (text.empty() || text.front() != '/')
        return std::nullopt;
    return std::filesystem::path(text);
}

std::optional<std::filesystem::path> configured_download_dir(const std::filesystem::path& home) {
    auto config = absolute_from_env("XDG_CONFIG_HOME").value_or(home / ".config");
    std::ifstream in(config / "user-dirs.dirs");
    if (!in)
        return std::nullopt;
    std::optional<std::filesystem::path> found;
    std::string line;
    while (std::getline(in, line)) {
        std::string_view view(line);
        while (!view.empty() && (view.front() == ' ' || view.front() == '\t'))
            view.remove_prefix(1);
        constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR";
        // The match is just a prefix; a longer key such as XDG_DOWNLOAD_DIRS is dropped by the
        // test for "=" below. Comment lines fail here, as they start with "#".
        if (!view.starts_with(kKey))
            continue;
        view.remove_prefix(kKey.size());
        while (!view.empty() && (view.front() == ' ' || view.front() == '\t'))
            view.remove_prefix(1);
        if (view.empty() || view.front() != '=')
            continue;
        view.remove_prefix(1);
        while (!view.empty() && (view.front() == ' ' || view.front() == '\t'))
            view.remove_prefix(1);
        // The last valid line wins, as in a shell.
        if (auto value = parse_user_dir_value(view, home))
            found = std::move(value);
    }
    // A later line with an invalid value does not clear an earlier good one: "$HOME/A" followed by
    // "rel" still answers the A folder.
    return found;
}

}  // namespace

std::optional<std::filesystem::path> home_folder() {
    if (auto home = absolute_from_env("HOME"))
        return home;
    // The strings in entry point into this buffer, so it must live until pw_dir has been copied
    // into the returned path. An entry too large for it counts as no home folder.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, and only the null result shows that.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || !result ||
        !result->pw_dir || result->pw_dir[0] != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(result->pw_dir);
}

std::optional<std::filesystem::path> local_app_data_folder() {
    std::optional<std::filesystem::path> folder = absolute_from_env("XDG_DATA_HOME");
    if (!folder) {
        auto home = home_folder();
        if (!home)
            return std::nullopt;
        folder = *home / ".local" / "share";
    }
    std::error_code ec;
    if (!std::filesystem::exists(*folder, ec)) {
        // Parents as the desktop would make them; the folder itself private.
        std::filesystem::create_directories(folder->parent_path(), ec);
        // A failure to create the parents is not checked above because mkdir then fails as well.
        // EEXIST is accepted since another process may have made the folder in the meantime;
        // whether it really is a folder is tested below.
        if (::mkdir(folder->c_str(), 0700) != 0 && errno != EEXIST)
            return std::nullopt;
    }
    // A successful call clears ec, so an error left over from the steps above does not count here.
    auto canonical = std::filesystem::canonical(*folder, ec);
    if (ec || !std::filesystem::is_directory(canonical, ec))
        return std::nullopt;
    return canonical;
}

std::optional<std::filesystem::path> downloads_folder() {
    auto home = home_folder();
    if (!home)
        return std::nullopt;
    // A configured folder wins even when it does not exist.
    if (auto configured = configured_download_dir(*home))
        return configured;
    return *home / "Downloads";
}

}  // namespace brindlecap::platform

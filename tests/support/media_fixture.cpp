/*
 * Puts files, FFmpeg folders and active profiles in place for tests. Both folder helpers produce a
 * directory with an entry called `ffmpeg`, so code that is given such a folder runs either the
 * real program or a script without knowing which.
 */
#include "support/media_fixture.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

namespace brindlecap::testing {

namespace fs = std::filesystem;

fs::path write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

bool run_system_ffmpeg(const std::string& args) {
    // Without standard input and with -y, FFmpeg cannot stop to ask a question. Its output is
    // discarded, so the exit status is all a caller learns.
    const std::string command =
        "/usr/bin/ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

fs::path real_ffmpeg_folder(const fs::path& parent) {
    fs::path folder = parent / "real-sidecars";
    fs::create_directories(folder);
    // Throws if the link already exists, so call this once for each parent.
    fs::create_symlink("/usr/bin/ffmpeg", folder / "ffmpeg");
    return folder;
}

fs::path stand_in_ffmpeg_folder(const fs::path& parent, std::string_view script_body) {
    fs::path folder = parent / "stand-in-sidecars";
    fs::create_directories(folder);
    write_file(folder / "ffmpeg", "#!/bin/sh\n" + std::string(script_body) + "\n");
    ::chmod((folder / "ffmpeg").c_str(), 0755);
    return folder;
}

void activate_test_profile(storage::Receives& store, const std::string& name) {
    std::lock_guard lock(store.mutex);
    (void)storage::set_active_profile(store, name);
}

void deactivate_test_profile(storage::Receives& store) {
    (void)storage::deactivate_profile(store);
}

}  // namespace brindlecap::testing

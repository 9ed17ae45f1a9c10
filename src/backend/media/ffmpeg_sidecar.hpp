#pragma once
// The FFmpeg program kept next to the executable, as every FFmpeg run of the program starts it.

#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "desktop_api/app.hpp"

namespace brindlecap {

struct SidecarCommand {
    std::string program;
    std::vector<std::string> args;
    fw::SpawnOptions options;  // line events, no kill on release unless a caller turns it on

    void add_args(const std::vector<std::string>& more) {
        args.insert(args.end(), more.begin(), more.end());
    }
};

// Fails when the folder of the executable is not known.
Result<SidecarCommand> ffmpeg_sidecar_command(fw::App& app);
// Starts the command's program through the application's child-process facility.
Result<std::unique_ptr<fw::Child>> spawn_sidecar(fw::App& app, const SidecarCommand& command);

}  // namespace brindlecap

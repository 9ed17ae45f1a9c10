/*
 * Builds the command that names the FFmpeg program and starts it as a child process; callers take
 * the command, append their own arguments to it, then hand it to the spawn call.
 */
#include "backend/media/ffmpeg_sidecar.hpp"

#include "base/app_config.hpp"

namespace brindlecap {

Result<SidecarCommand> ffmpeg_sidecar_command(fw::App& app) {
    if (app.sidecars.folder().empty() || !app.sidecars.folder().is_absolute()) {
        return fail("the folder of the executable is unknown");
    }
    return SidecarCommand{std::string(config::kFfmpegSidecar), {}, fw::SpawnOptions{}};
}

Result<std::unique_ptr<fw::Child>> spawn_sidecar(fw::App& app, const SidecarCommand& command) {
    return app.sidecars.spawn(command.program, command.args, command.options);
}

}  // namespace brindlecap

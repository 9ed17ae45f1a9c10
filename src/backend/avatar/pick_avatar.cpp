#include "backend/avatar/pick_avatar.hpp"

#include <memory>
#include <semaphore>

#include "backend/avatar/avatar_source.hpp"
#include "backend/avatar/ppm.hpp"
#include "backend/media/ffmpeg_sidecar.hpp"
#include "desktop_api/one_shot.hpp"

namespace brindlecap::avatar {
namespace {

// One permit for the whole process: a running pick holds it from the dialog to its answer.
std::binary_semaphore& avatar_picker() {
    static std::binary_semaphore permit{1};
    return permit;
}

class PermitRelease {
  public:
    ~PermitRelease() { avatar_picker().release(); }
};

// The dialog's outcome: the chosen path, cancelled (nothing), or no answer at all.
struct DialogAnswer {
    bool answered = false;
    bool cancelled = false;
    std::string path;
};

DialogAnswer ask_for_picture(fw::Dialogs& dialogs) {
    fw::FilePickRequest request;
    request.multiple = false;
    request.filters = {{"Profile picture", {"png", "jpg", "jpeg"}}};
    auto [sender, receiver] = fw::OneShot<fw::PickOutcome>::make();
    auto shared = std::make_shared<fw::OneShot<fw::PickOutcome>::Sender>(std::move(sender));
    dialogs.pick_files(std::move(request),
                       [shared](fw::PickOutcome outcome) { shared->send(std::move(outcome)); });
    shared.reset();  // the dialog's copy alone now decides whether the channel closes unanswered
    auto outcome = receiver.wait();
    if (!outcome)
        return {};
    if (outcome->cancelled)
        return {true, true, {}};
    if (outcome->paths.empty())
        return {};
    return {true, false, outcome->paths.front()};
}

}  // namespace

Result<std::vector<std::uint8_t>> convert_avatar(fw::App& app, const std::string& path,
                                                 std::chrono::milliseconds limit) {
    auto args = avatar_ffmpeg_args(path);
    if (!args)
        return args.failure();
    auto source = open_avatar_source(path);
    if (!source)
        return source.failure();

    auto command = ffmpeg_sidecar_command(app);
    if (!command)
        return fail(kPrepareFailedMessage);
    command->add_args(*args);
    command->options.raw_stdout = true;
    command->options.kill_on_release = true;
    auto child = spawn_sidecar(app, *command);
    if (!child)
        return fail(kPrepareFailedMessage);
    // Declared after the source: the child is released (and killed if still running) first.
    std::unique_ptr<fw::Child> ffmpeg = std::move(*child);

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    std::string collected;
    for (;;) {
        auto now = Clock::now();
        auto wait = now < deadline ? std::chrono::ceil<std::chrono::milliseconds>(deadline - now)
                                   : std::chrono::milliseconds(0);
        // A ready event is handled even when the deadline has passed.
        auto event = ffmpeg->next_event(wait);
        if (!event) {
            if (Clock::now() >= deadline)
                return fail(kPrepareFailedMessage);
            continue;
        }
        switch (event->kind) {
            case fw::ChildEvent::Kind::stdout_bytes:
                if (collected.size() + event->data.size() > kMaxCollectedBytes) {
                    return fail(kPrepareFailedMessage);
                }
                collected += event->data;
                break;
            case fw::ChildEvent::Kind::stdout_line:
            case fw::ChildEvent::Kind::stderr_line:
                // FFmpeg logs only errors: any text there is a failure, whatever the exit code.
                return fail(kPrepareFailedMessage);
            case fw::ChildEvent::Kind::terminated: {
                if (event->exit_code != 0)
                    return fail(kPrepareFailedMessage);
                auto image = picked_image_from_ppm(collected);
                if (!image)
                    return fail(kPrepareFailedMessage);
                return std::move(*image);
            }
        }
    }
}

fw::CommandReply pick_avatar(fw::App& app) {
    if (!avatar_picker().try_acquire())
        return fw::CommandReply::reject(kPickerBusyMessage);
    PermitRelease release;

    auto answer = ask_for_picture(app.dialogs);
    if (!answer.answered)
        return fw::CommandReply::reject(kPrepareFailedMessage);
    if (answer.cancelled)
        return fw::CommandReply::bytes({});
    auto image = convert_avatar(app, answer.path, kConversionLimit);
    if (!image)
        return fw::CommandReply::reject(image.error());
    return fw::CommandReply::bytes(std::move(*image));
}

}  // namespace brindlecap::avatar

/*
 * Answers picker requests from the lines of a script file. Both pick methods ignore the request's
 * details and share `answer`, which takes the next line, parses it and calls `deliver` on the
 * caller's thread before returning.
 */
#include "desktop/qt/scripted_dialogs.hpp"

#include <fstream>
#include <optional>

#include <nlohmann/json.hpp>

namespace brindlecap::fw::qt {

void ScriptedFileDialogs::pick_files(FilePickRequest, std::function<void(PickOutcome)> deliver) {
    answer(std::move(deliver));
}

void ScriptedFileDialogs::pick_folder(FolderPickRequest, std::function<void(PickOutcome)> deliver) {
    answer(std::move(deliver));
}

void ScriptedFileDialogs::answer(std::function<void(PickOutcome)> deliver) {
    std::optional<std::string> line;
    {
        // Read anew each time, so a test may write the answers after the program started.
        std::lock_guard lock(mutex_);
        std::ifstream in(script_path_);
        std::string text;
        for (std::size_t i = 0; std::getline(in, text); ++i) {
            if (i == next_line_) {
                line = text;
                break;
            }
        }
        // Advances even when the file or the line is absent: if the first request finds no file,
        // the second still reads the second line.
        ++next_line_;
    }
    if (!line)
        return;
    // Exceptions are off, so text that is not JSON gives a discarded value, which fails the object
    // test.
    const auto value = nlohmann::json::parse(*line, nullptr, false);
    if (!value.is_object())
        return;
    PickOutcome outcome;
    outcome.cancelled = value.value("cancelled", false);
    if (auto it = value.find("paths"); it != value.end() && it->is_array()) {
        for (const auto& path : *it) {
            if (path.is_string())
                outcome.paths.push_back(path.get<std::string>());
        }
    }
    deliver(std::move(outcome));
}

}  // namespace brindlecap::fw::qt

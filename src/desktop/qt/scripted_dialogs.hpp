#pragma once
// Test builds only: pickers answered from a script file instead of a dialog. Each line of the
// file answers one request in order: {"paths": [...]}, {"cancelled": true}, or "unanswered"
// (the request is dropped, closing its channel). Past the last line requests go unanswered.

#ifndef BRINDLECAP_TEST_HOOKS
#error "scripted dialogs exist only in test builds"
#endif

#include <mutex>
#include <string>

#include "desktop_api/facilities.hpp"

namespace brindlecap::fw::qt {

class ScriptedFileDialogs : public Dialogs {
  public:
    explicit ScriptedFileDialogs(std::string script_path) : script_path_(std::move(script_path)) {}
    void pick_files(FilePickRequest request, std::function<void(PickOutcome)> deliver) override;
    void pick_folder(FolderPickRequest request, std::function<void(PickOutcome)> deliver) override;

  private:
    void answer(std::function<void(PickOutcome)> deliver);

    std::mutex mutex_;
    std::string script_path_;
    std::size_t next_line_ = 0;
};

}  // namespace brindlecap::fw::qt

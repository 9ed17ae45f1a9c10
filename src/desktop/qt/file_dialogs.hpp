#pragma once
// File and folder pickers: QFileDialog on the main thread, answered through `deliver` once.

#include <QWidget>

#include <functional>

#include "desktop_api/facilities.hpp"

namespace brindlecap::fw::qt {

class FileDialogs : public Dialogs {
  public:
    // `parent_of` finds a window by label on the main thread (nullptr when there is none).
    explicit FileDialogs(std::function<QWidget*(const WindowLabel&)> parent_of)
        : parent_of_(std::move(parent_of)) {}

    void pick_files(FilePickRequest request, std::function<void(PickOutcome)> deliver) override;
    void pick_folder(FolderPickRequest request, std::function<void(PickOutcome)> deliver) override;

  private:
    std::function<QWidget*(const WindowLabel&)> parent_of_;
};

// "Profile picture (*.png *.jpg)"
QString name_filter(const FileFilter& filter);

}  // namespace brindlecap::fw::qt

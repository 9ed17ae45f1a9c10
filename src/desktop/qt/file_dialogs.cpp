/*
 * Shows Qt's file and folder pickers without blocking the caller. Each pick method wraps its
 * request in a lambda that makes the dialog, and show_dialog posts this to the main thread, so the
 * widget is built, opened and answered there whatever thread asked. The pick call returns at once;
 * the outcome comes later through `deliver`, when the dialog finishes.
 */
#include "desktop/qt/file_dialogs.hpp"

#include <QCoreApplication>
#include <QFileDialog>
#include <QMetaObject>
#include <QStringList>

#include <memory>

namespace brindlecap::fw::qt {

QString name_filter(const FileFilter& filter) {
    QStringList patterns;
    for (const auto& extension : filter.extensions) {
        // Extensions are expected without their dot: "png" becomes "*.png", while ".png" would
        // become "*..png".
        patterns << QStringLiteral("*.") + QString::fromStdString(extension);
    }
    return QString::fromStdString(filter.name) + QStringLiteral(" (") +
           patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

namespace {

// Opens the dialog on the main thread and answers when it is done. When the application cannot
// run the request, the lambda and with it `deliver` are dropped unanswered.
void show_dialog(std::function<QFileDialog*()> make, std::function<void(PickOutcome)> deliver) {
    auto* app = QCoreApplication::instance();
    if (!app)
        return;
    // Queued even when the caller is on the main thread, so the dialog never opens inside the
    // caller's own stack.
    QMetaObject::invokeMethod(
        app,
        [make = std::move(make), deliver = std::move(deliver)]() mutable {
            QFileDialog* dialog = make();
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            // The slot below is a const lambda, so the callback sits behind a shared pointer,
            // where it can still be emptied after use.
            auto once = std::make_shared<std::function<void(PickOutcome)>>(std::move(deliver));
            QObject::connect(dialog, &QDialog::finished, dialog, [dialog, once](int result) {
                if (!*once)
                    return;
                PickOutcome outcome;
                // Accepting with nothing selected counts as cancelled, so an outcome from here has
                // either paths or the cancelled flag.
                if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty()) {
                    for (const auto& file : dialog->selectedFiles()) {
                        outcome.paths.push_back(file.toStdString());
                    }
                } else {
                    outcome.cancelled = true;
                }
                // Emptied before the call, so a second finished signal, even one raised from
                // within `deliver`, finds nothing to run.
                auto deliver_now = std::move(*once);
                *once = nullptr;
                deliver_now(std::move(outcome));
            });
            dialog->open();
        },
        Qt::QueuedConnection);
}

}  // namespace

void FileDialogs::pick_files(FilePickRequest request, std::function<void(PickOutcome)> deliver) {
    // Copied so that the lambda does not hold `this`, which the queued work could outlive.
    auto parent_of = parent_of_;
    show_dialog(
        [request = std::move(request), parent_of] {
            // Looked up inside the lambda because `parent_of` belongs to the main thread.
            QWidget* parent = request.parent ? parent_of(*request.parent) : nullptr;
            auto* dialog = new QFileDialog(parent, QString::fromStdString(request.title));
            dialog->setFileMode(request.multiple ? QFileDialog::ExistingFiles
                                                 : QFileDialog::ExistingFile);
            if (!request.filters.empty()) {
                QStringList filters;
                for (const auto& filter : request.filters)
                    filters << name_filter(filter);
                dialog->setNameFilters(filters);
            }
            return dialog;
        },
        std::move(deliver));
}

void FileDialogs::pick_folder(FolderPickRequest request, std::function<void(PickOutcome)> deliver) {
    auto parent_of = parent_of_;
    show_dialog(
        [request = std::move(request), parent_of] {
            QWidget* parent = request.parent ? parent_of(*request.parent) : nullptr;
            auto* dialog = new QFileDialog(parent, QString::fromStdString(request.title));
            dialog->setFileMode(QFileDialog::Directory);
            dialog->setOption(QFileDialog::ShowDirsOnly, true);
            return dialog;
        },
        std::move(deliver));
}

}  // namespace brindlecap::fw::qt

#pragma once
// Start-up of the application, on the process's main thread.

#include "desktop/qt/desktop.hpp"

namespace brindlecap {

// The compiled configuration: window, page policy, embedded page and bundle icons.
fw::DesktopConfiguration compiled_configuration();

// Builds the application, runs its event loop and ends the process with the loop's exit code.
// The command line goes to the toolkit alone, for its own options; the program reads none.
[[noreturn]] void run_application(int& argc, char** argv);

}  // namespace brindlecap

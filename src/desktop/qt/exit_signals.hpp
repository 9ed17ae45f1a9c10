#pragma once
// SIGINT and SIGTERM end the event loop as the tray's quit does, and then the process by that
// signal, so a terminal's Ctrl+C and a plain kill both end the program cleanly; a second one ends
// it at once. The handlers replace whatever the process inherited: a program started as a
// script's background job begins with SIGINT ignored.

namespace brindlecap::fw::qt {

// Installs the handlers; call on the main thread once the application object and the web engine
// exist (the engine sets signal handling of its own as it starts).
void install_exit_signals();

// After the event loop has returned: when a signal ended it, ends the process by that signal.
void end_by_exit_signal();

}  // namespace brindlecap::fw::qt

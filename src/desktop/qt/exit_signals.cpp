#include "desktop/qt/exit_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace brindlecap::fw::qt {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};

// The handler only writes the signal's number into the pipe; the main thread reads it. A second
// signal ends the process at once, for an exit that does not come. Any thread may take a
// signal, so the first is told from a second by one lock-free exchange.
int wake_fds[2] = {-1, -1};
std::atomic<int> received{0};
static_assert(std::atomic<int>::is_always_lock_free, "used in a signal handler");

void on_signal(int number) {
    if (received.exchange(number) != 0) {
        signal(number, SIG_DFL);
        raise(number);
        return;
    }
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    (void)!write(wake_fds[1], &byte, 1);
    errno = saved;
}

}  // namespace

void install_exit_signals() {
    if (wake_fds[0] >= 0 || pipe2(wake_fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier =
        new QSocketNotifier(wake_fds[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        unsigned char bytes[16];
        while (read(wake_fds[0], bytes, sizeof bytes) > 0) {
        }
        QCoreApplication::exit(0);
    });
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigset_t unblock;
    sigemptyset(&unblock);
    for (const int number : kSignals) {
        sigaction(number, &action, nullptr);
        sigaddset(&unblock, number);
    }
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
}

void end_by_exit_signal() {
    const int number = received.load();
    if (number == 0)
        return;
    std::fflush(nullptr);
    signal(number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(number);
    std::_Exit(128 + number);
}

}  // namespace brindlecap::fw::qt

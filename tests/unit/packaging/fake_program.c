// A stand-in for the installed program in the installer's tests. Each start and each exit (on
// SIGTERM, which it waits for) appends a line to $HOME/starts.log:
//   start|exit <version> <pid> <target of the install's `current` link at that moment>
// where the version is the VERSION file beside the executable.
#include <libgen.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void record(const char* event, const char* dir) {
    char path[PATH_MAX + 32];
    char version[64] = "?";
    snprintf(path, sizeof path, "%s/VERSION", dir);
    FILE* file = fopen(path, "r");
    if (file) {
        if (fgets(version, sizeof version, file))
            version[strcspn(version, "\n")] = '\0';
        fclose(file);
    }
    char current[PATH_MAX] = "-";
    snprintf(path, sizeof path, "%s/../../current", dir);
    ssize_t n = readlink(path, current, sizeof current - 1);
    if (n > 0)
        current[n] = '\0';
    const char* home = getenv("HOME");
    if (!home)
        return;
    snprintf(path, sizeof path, "%s/starts.log", home);
    FILE* log = fopen(path, "a");
    if (log) {
        fprintf(log, "%s %s %ld %s\n", event, version, (long)getpid(), current);
        fclose(log);
    }
}

int main(void) {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, NULL);
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return 1;
    exe[n] = '\0';
    const char* dir = dirname(exe);
    record("start", dir);
    int signal_number = 0;
    sigwait(&term, &signal_number);
    record("exit", dir);
    return 0;
}

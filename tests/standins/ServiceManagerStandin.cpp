// Stand-in for systemd as the parent of a service, in tests: copied under the name "systemd", it
// starts the program its arguments name, hands SIGTERM, SIGINT and SIGHUP on to it, and exits
// with its status. Everything else (NOTIFY_SOCKET among it) the child inherits.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <initializer_list>

extern char** environ;

namespace {

volatile sig_atomic_t Child = 0;

void HandOn(int signal) {
    if (Child > 0) ::kill(Child, signal);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: systemd PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = HandOn;
    sigemptyset(&action.sa_mask);
    // Held back until the child's id is known, so that a signal sent at once is handed on too.
    sigset_t handed, previous;
    sigemptyset(&handed);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
        sigaddset(&handed, signal);
    }
    ::sigprocmask(SIG_BLOCK, &handed, &previous);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigmask(&attributes, &previous);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[1], nullptr, &attributes, argv + 1, environ);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return 127;
    Child = pid;
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 127;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

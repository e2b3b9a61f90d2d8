#include "platform/RunProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "files/FileIo.h"

extern char** environ;

namespace tallowmere {

namespace {

// Closes both ends of a pipe that were not handed on.
struct TPipe {
    int Fd[2] = {-1, -1};
    ~TPipe() {
        for (int fd : Fd)
            if (fd >= 0) ::close(fd);
    }
    void CloseEnd(int end) {
        ::close(Fd[end]);
        Fd[end] = -1;
    }
};

// Reads until the end of the output or the deadline; false when the deadline came first.
bool ReadAll(int fd, std::chrono::steady_clock::time_point deadline, std::string& text) {
    char chunk[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd ready{fd, POLLIN, 0};
        const int n = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0;
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got > 0) {
            text.append(chunk, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            return true;
        }
    }
}

int WaitForExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

TProgramResult RunProgram(const std::vector<std::string>& Argv, std::chrono::milliseconds Timeout) {
    const auto deadline = std::chrono::steady_clock::now() + Timeout;
    TProgramResult result;
    if (Argv.empty()) {
        result.Output = "no program given";
        return result;
    }
    TPipe pipe;
    if (::pipe2(pipe.Fd, O_CLOEXEC) != 0) {
        result.Output = std::string("cannot make a pipe: ") + ErrnoText(errno);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe.Fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe.Fd[1], 2);

    std::vector<std::string> words = Argv;
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    pipe.CloseEnd(1);
    if (rc != 0) {
        result.Output = Argv[0] + ": " + ErrnoText(rc);
        return result;
    }
    result.Started = true;
    if (!ReadAll(pipe.Fd[0], deadline, result.Output)) {
        ::kill(pid, SIGKILL);
        result.Output += (result.Output.empty() || result.Output.back() == '\n' ? "" : "\n") +
                         Argv[0] + ": did not end within " +
                         std::to_string(Timeout.count() / 1000) + " s and was stopped";
    }
    result.ExitStatus = WaitForExit(pid);
    return result;
}

}  // namespace tallowmere

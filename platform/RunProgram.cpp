#include "platform/RunProgram.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

std::string ReadAll(int fd) {
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            text.append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            return text;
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

TProgramResult RunProgram(const std::vector<std::string>& Argv) {
    TProgramResult result;
    if (Argv.empty()) {
        result.Output = "no program given";
        return result;
    }
    TPipe pipe;
    if (::pipe2(pipe.Fd, O_CLOEXEC) != 0) {
        result.Output = std::string("cannot make a pipe: ") + std::strerror(errno);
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
        result.Output = Argv[0] + ": " + std::strerror(rc);
        return result;
    }
    result.Started = true;
    result.Output = ReadAll(pipe.Fd[0]);
    result.ExitStatus = WaitForExit(pid);
    return result;
}

}  // namespace tallowmere

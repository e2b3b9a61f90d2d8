#include "window/TOwnCommand.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace tallowmere {

namespace {

std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            return text;
        }
    }
}

int WaitForExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TOwnCommand::TOwnCommand(TLogger& ALogger, std::string ExePath)
    : FLogger(ALogger), FExePath(std::move(ExePath)) {}

TOwnCommand::~TOwnCommand() {
    if (FThread.joinable()) FThread.join();
}

bool TOwnCommand::Start(const std::string& Switch) {
    if (FRunning.exchange(true)) {
        FLogger.Log(lsWarning, "The previous " + Switch + " has not ended yet");
        return false;
    }
    if (FThread.joinable()) FThread.join();
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        FLogger.Log(lsError, "Could not run " + Switch + ": " + std::strerror(errno));
        FRunning = false;
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

    std::string arg0 = FExePath;
    std::string arg1 = Switch;
    std::vector<char*> argv{arg0.data(), arg1.data(), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, FExePath.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        FLogger.Log(lsError, "Could not run " + Switch + ": " + std::strerror(rc));
        FRunning = false;
        return false;
    }
    FThread = std::thread([this, fd = pipeFds[0], pid, Switch] { Collect(fd, pid, Switch); });
    return true;
}

void TOwnCommand::Collect(int OutputFd, int Pid, std::string Switch) {
    const std::string output = ReadAll(OutputFd);
    ::close(OutputFd);
    const int exitCode = WaitForExit(Pid);
    const int severity = exitCode == 0 ? lsInfo : lsError;
    bool any = false;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) {
            FLogger.Log(severity, line);
            any = true;
        }
        start = end + 1;
    }
    if (!any && exitCode != 0) {
        FLogger.Log(lsError, Switch + " ended with exit code " + std::to_string(exitCode));
    }
    FRunning = false;
}

}  // namespace tallowmere

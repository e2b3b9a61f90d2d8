// One job at a time on a thread of its own, for the window's slow actions (a database login, a run
// of the program's own executable), so that the window stays responsive while they take.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tallowmere {

class TBackgroundJob {
  public:
    TBackgroundJob() = default;
    // Waits for a job still running; the jobs bound their own time (a login time-out, a program
    // that reads nothing).
    ~TBackgroundJob();
    TBackgroundJob(const TBackgroundJob&) = delete;
    TBackgroundJob& operator=(const TBackgroundJob&) = delete;

    // Runs Job unless one runs (false then). Then is called on the job's thread once the job counts
    // as ended, so that it may start the next one.
    bool Start(std::function<void()> Job, std::function<void()> Then = {});
    bool Running() const { return FRunning; }
    // True when no job runs, waiting at most Timeout for the one that does.
    bool WaitIdle(std::chrono::milliseconds Timeout);

  private:
    void Run(const std::function<void()>& Job, const std::function<void()>& Then);

    std::atomic<bool> FRunning{false};
    std::timed_mutex FLock;  // guards the end of a job against a waiter missing it
    std::condition_variable_any FEnded;
    std::thread FThread;
};

}  // namespace tallowmere

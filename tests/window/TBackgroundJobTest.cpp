// The one-job-at-a-time helper of the window: a second start is refused while a job runs, the
// job's follow-up may start the next one, waits are bounded, and destruction waits for the job.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "window/TBackgroundJob.h"

namespace tallowmere {
namespace {

using namespace std::chrono_literals;

TEST(BackgroundJob, ASecondStartIsRefusedWhileTheFirstRuns) {
    TBackgroundJob job;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> ran{0};
    ASSERT_TRUE(job.Start([&, released] {
        released.wait();
        ++ran;
    }));
    EXPECT_TRUE(job.Running());
    EXPECT_FALSE(job.Start([&] { ran += 10; }));
    EXPECT_FALSE(job.WaitIdle(50ms));  // bounded: the job is still held
    release.set_value();
    EXPECT_TRUE(job.WaitIdle(10s));
    EXPECT_FALSE(job.Running());
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(job.Start([&] { ran += 100; }));
    EXPECT_TRUE(job.WaitIdle(10s));
    EXPECT_EQ(ran, 101);
}

TEST(BackgroundJob, TheFollowUpRunsAfterTheJobCountsAsEnded) {
    TBackgroundJob job;
    std::promise<bool> runningInFollowUp;
    ASSERT_TRUE(job.Start([] {}, [&] { runningInFollowUp.set_value(job.Running()); }));
    auto seen = runningInFollowUp.get_future();
    ASSERT_EQ(seen.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(seen.get());
}

TEST(BackgroundJob, DestructionWaitsForTheJob) {
    std::atomic<bool> done{false};
    {
        TBackgroundJob job;
        ASSERT_TRUE(job.Start([&] {
            std::this_thread::sleep_for(100ms);
            done = true;
        }));
    }
    EXPECT_TRUE(done);
}

}  // namespace
}  // namespace tallowmere

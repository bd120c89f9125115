// The window's jobs off its thread: the result comes back through the post, once, and only the
// last question's answer counts.
#include "ui/OffThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace
{
// What a window's message queue would get: the jobs' numbers as they are posted.
struct Posts
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<uint32_t> jobs;

    std::function<void(uint32_t)> Poster()
    {
        return [this](uint32_t job) {
            std::lock_guard<std::mutex> guard(lock);
            jobs.push_back(job);
            changed.notify_all();
        };
    }
    // Waits (a gross limit: seconds) until `count` posts have come; false if they did not.
    bool WaitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(20), [&] { return jobs.size() >= count; });
    }
};
} // namespace

TEST(OffThread, TheResultComesBackOnceThroughThePost)
{
    Posts posts;
    COffThread<std::string> job;
    EXPECT_FALSE(job.Pending());
    job.Start([] { return std::string("read"); }, posts.Poster());
    EXPECT_TRUE(job.Pending());
    ASSERT_TRUE(posts.WaitFor(1));
    const uint32_t n = posts.jobs[0];
    EXPECT_EQ(job.Take(n + 1), std::nullopt) << "another job's number";
    EXPECT_EQ(job.Take(n), std::optional<std::string>("read"));
    EXPECT_FALSE(job.Pending());
    EXPECT_EQ(job.Take(n), std::nullopt) << "taken once";
}

TEST(OffThread, ANewerQuestionDropsTheOlderAnswer)
{
    Posts posts;
    COffThread<int> job;
    std::promise<void> release;
    std::shared_future<void> go = release.get_future().share();
    // The first job waits (as on a share that does not answer) until the second has ended.
    job.Start([go] { go.wait(); return 1; }, posts.Poster());
    job.Start([] { return 2; }, posts.Poster());
    ASSERT_TRUE(posts.WaitFor(1));
    const uint32_t second = posts.jobs[0];
    release.set_value();
    ASSERT_TRUE(posts.WaitFor(2));
    const uint32_t first = posts.jobs[1];
    EXPECT_NE(first, second);
    EXPECT_EQ(job.Take(first), std::nullopt) << "overtaken";
    EXPECT_EQ(job.Take(second), std::optional<int>(2));
}

TEST(OffThread, AJobGivenUpOrItsOwnerGoneEndsHarmlessly)
{
    Posts posts;
    std::promise<void> release;
    std::shared_future<void> go = release.get_future().share();
    {
        COffThread<std::vector<int>> job;
        job.Start([go] { go.wait(); return std::vector<int>(1000, 7); }, posts.Poster());
        job.GiveUp();
        EXPECT_FALSE(job.Pending());
        job.Start([go] { go.wait(); return std::vector<int>(3, 1); }, posts.Poster());
    } // the owner goes while both threads still wait
    release.set_value();
    // Both end and post into the queue of an owner that is gone; their boxes go with them (ASan's
    // leak check), and the two numbers are the two jobs'.
    ASSERT_TRUE(posts.WaitFor(2));
    EXPECT_NE(posts.jobs[0], posts.jobs[1]);
}

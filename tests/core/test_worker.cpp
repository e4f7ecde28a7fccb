/*
 * Tests tavrune::Worker, which runs submitted callables one at a time on one background thread and
 * returns a JobFuture for each. The tests cover order and thread name, checking readiness without
 * blocking, and exceptions passed on through get(). They also cover shutdown and destruction:
 * queued and later jobs are dropped with a broken_promise error, while the running job completes.
 */
#include "tavrune_desktop/core/worker.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using tavrune::JobFuture;
using tavrune::Worker;

namespace {

// A gate a job waits on, opened by the test.
struct Gate {
    // A shared_future lets each job capture its own copy of wait; open may be called only once,
    // since a second set_value throws.
    std::promise<void> opened;
    std::shared_future<void> wait = opened.get_future().share();
    void open() { opened.set_value(); }
};

// Thread names hold at most 15 characters plus the terminator, hence the 16-byte buffer, zeroed so
// a failed call yields an empty name.
std::string current_thread_name() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// Dropped means the future is ready but get throws broken_promise; a future that is not ready, or
// that holds a value, counts as not dropped.
bool is_dropped(JobFuture<int>& f) {
    if (!f.done()) return false;
    try {
        (void)f.get();
    } catch (const std::future_error& e) {
        return e.code() == std::future_errc::broken_promise;
    }
    return false;
}

}  // namespace

TEST(Worker, RunsJobsInOrderOnOneNamedThread) {
    Worker worker;
    std::vector<int> order;  // only touched by the worker until the last future is read
    std::vector<JobFuture<std::thread::id>> ids;
    JobFuture<std::string> name = worker.submit([] { return current_thread_name(); });
    for (int i = 0; i < 20; ++i) {
        ids.push_back(worker.submit([&order, i] {
            order.push_back(i);
            return std::this_thread::get_id();
        }));
    }
    // rfind at position 0 is a prefix test: the worker thread's name begins with tavrune-net.
    EXPECT_EQ(name.get().rfind("tavrune-net", 0), 0u);
    const auto first = ids.front().get();
    EXPECT_NE(first, std::this_thread::get_id());
    for (std::size_t i = 1; i < ids.size(); ++i)
        EXPECT_EQ(ids[i].get(), first);
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i)
        expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(order, expected);
}

TEST(Worker, FutureCanBeTestedWithoutBlocking) {
    Worker worker;
    Gate gate;
    auto f = worker.submit([w = gate.wait] {
        w.wait();
        return 42;
    });
    // The job is blocked on the gate, so the future stays not ready through a 20 ms wait. A
    // default-constructed JobFuture also reports not done.
    EXPECT_FALSE(f.done());
    EXPECT_FALSE(f.wait_for(20ms));
    gate.open();
    ASSERT_TRUE(f.wait_for(10s));
    EXPECT_TRUE(f.done());
    EXPECT_EQ(f.get(), 42);
    EXPECT_FALSE(JobFuture<int>().done());
}

TEST(Worker, FailingJobDoesNotStopTheNextOne) {
    Worker worker;
    auto bad = worker.submit([]() -> int { throw std::runtime_error("boom"); });
    auto good = worker.submit([] { return 7; });
    // The exception thrown inside the job comes out of bad.get(), and the worker goes on to run
    // the next job.
    EXPECT_THROW((void)bad.get(), std::runtime_error);
    EXPECT_EQ(good.get(), 7);
}

TEST(Worker, ShutdownDropsQueuedJobsAndLetsTheRunningOneFinish) {
    Worker worker;
    Gate gate;
    std::promise<void> started;
    std::atomic<int> ran_after{0};
    auto running = worker.submit([&started, w = gate.wait] {
        started.set_value();
        w.wait();
        return 1;
    });
    auto queued1 = worker.submit([&ran_after] { return ++ran_after; });
    auto queued2 = worker.submit([&ran_after] { return ++ran_after; });
    started.get_future().wait();

    worker.shutdown();  // must return while the running job is still blocked
    EXPECT_FALSE(running.done());
    EXPECT_TRUE(is_dropped(queued1));
    EXPECT_TRUE(is_dropped(queued2));

    // Submitting after shutdown still returns a future, but it is dropped at once.
    auto late = worker.submit([&ran_after] { return ++ran_after; });
    EXPECT_TRUE(is_dropped(late));

    gate.open();
    EXPECT_EQ(running.get(), 1);
    // Neither queued job nor the late one ran, so the counter is still 0.
    EXPECT_EQ(ran_after.load(), 0);
}

// Leaving the scope must wait for the sleeping job, which writes finished after its sleep, but the
// second, queued job must never run.
TEST(Worker, DestructionWaitsForTheRunningJobOnly) {
    std::atomic<bool> finished{false};
    std::atomic<bool> queued_ran{false};
    std::promise<void> started;
    {
        Worker worker;
        (void)worker.submit([&] {
            started.set_value();
            std::this_thread::sleep_for(100ms);
            finished = true;
        });
        (void)worker.submit([&] { queued_ran = true; });
        started.get_future().wait();
    }  // the running job still uses `finished`: the destructor must not leave it behind
    EXPECT_TRUE(finished.load());
    EXPECT_FALSE(queued_ran.load());
}

#pragma once
// The single network worker: one thread that runs jobs one at a time, in submission order.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace tavrune {

// The outcome of a submitted job. It becomes done once the job has run, or once the job was
// dropped by a shutdown; it can be tested without blocking.
template <class T>
class JobFuture {
  public:
    JobFuture() = default;
    explicit JobFuture(std::future<T> f) : future_(std::move(f)) {}

    // True once a result (or a failure) is there; never blocks.
    [[nodiscard]] bool done() const {
        return future_.valid() &&
               future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
    // Waits at most `timeout`; true when done.
    template <class Rep, class Period>
    [[nodiscard]] bool wait_for(std::chrono::duration<Rep, Period> timeout) const {
        return future_.valid() && future_.wait_for(timeout) == std::future_status::ready;
    }
    // Blocks until done. Rethrows what the job threw; a dropped job gives
    // std::future_error (broken_promise). Only once per future.
    T get() { return future_.get(); }

  private:
    std::future<T> future_;
};

// Exactly one thread, named `name` (at most 15 bytes are kept by the system). Jobs run one at a
// time in the order they were submitted.
//
// Lifetime: shutdown() never waits. The destructor shuts down and then JOINS the thread, so it
// waits for the job that is running, at most one, since queued jobs are dropped. Joining rather
// than detaching is deliberate: jobs reach into their owner (the engine, the store, the
// settings), and a detached thread could go on running one after its owner was destroyed.
// A job must therefore never destroy its own worker (a thread cannot join itself).
class Worker {
  public:
    explicit Worker(std::string name = "tavrune-net");
    ~Worker();

    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Queues `job` and returns at once. After shutdown the job never runs and the future is
    // done at once, as for a dropped job.
    template <class F>
    [[nodiscard]] JobFuture<std::invoke_result_t<std::decay_t<F>&>> submit(F&& job) {
        using R = std::invoke_result_t<std::decay_t<F>&>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(job));
        JobFuture<R> future(task->get_future());
        enqueue([task] { (*task)(); });
        return future;
    }

    // Stops without waiting: queued jobs are dropped and never run, the running job (if any)
    // runs to its end, later submissions are refused.
    void shutdown();

    // True when called from the worker thread itself.
    [[nodiscard]] bool on_worker_thread() const;

    // The name given to the thread.
    [[nodiscard]] const std::string& name() const { return name_; }

  private:
    void enqueue(std::function<void()> job);
    void run();

    const std::string name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tavrune

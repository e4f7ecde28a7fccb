#include "tavrune_desktop/core/worker.h"

#include <pthread.h>

namespace tavrune {

Worker::Worker(std::string name) : name_(std::move(name)) {
    thread_ = std::thread([this] { run(); });
}

Worker::~Worker() {
    shutdown();
    if (thread_.joinable()) thread_.join();
}

void Worker::enqueue(std::function<void()> job) {
    {
        std::lock_guard guard(mutex_);
        if (!stopping_) {
            queue_.push_back(std::move(job));
            wake_.notify_one();
            return;
        }
    }
    // Refused: destroying the job outside the lock marks its future as dropped.
    job = nullptr;
}

void Worker::shutdown() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
    }
    wake_.notify_all();
    // The dropped jobs are destroyed here, outside the lock: their futures become done.
}

bool Worker::on_worker_thread() const {
    return std::this_thread::get_id() == thread_.get_id();
}

void Worker::run() {
    // The system keeps at most 15 bytes of a thread name.
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        job();
    }
}

}  // namespace tavrune

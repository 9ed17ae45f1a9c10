/*
 * Runs tasks on detached pool threads, in posting order through a drain task on such a pool, or at
 * a due time on one timer thread. Each class guards its queue with its own mutex and releases it
 * while a task runs, so a task may post more work. Ending a pool first runs what is still queued;
 * ending the timer drops what is still waiting.
 */
#include "desktop_api/runtime.hpp"

namespace brindlecap::fw {

ElasticPool::ElasticPool(std::size_t max_threads) : max_threads_(max_threads) {}

ElasticPool::~ElasticPool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    cv_.notify_all();
    all_done_.wait(lock, [&] { return threads_ == 0; });
}

void ElasticPool::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    // The queue already counts the new task: with one idle thread and two queued tasks, 1 >= 2
    // fails and a thread is added. At the limit the task waits for a thread to come free.
    if (idle_ >= queue_.size() || threads_ >= max_threads_) {
        cv_.notify_one();
        return;
    }
    ++threads_;
    std::thread([this] { worker(); }).detach();
}

void ElasticPool::worker() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (queue_.empty()) {
            if (stopping_)
                break;
            ++idle_;
            // Idle threads beyond a small core retire after a while.
            bool woke = cv_.wait_for(lock, std::chrono::seconds(30),
                                     [&] { return stopping_ || !queue_.empty(); });
            --idle_;
            if (!woke && threads_ > 4)
                break;
            continue;
        }
        auto task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        task();
        // Destroys what the task captured while the mutex is free, so a destructor that posts work
        // cannot deadlock.
        task = nullptr;
        lock.lock();
    }
    --threads_;
    if (threads_ == 0)
        all_done_.notify_all();
}

void OrderedTasks::post(ElasticPool& pool, std::function<void()> task) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    if (draining_)
        return;
    draining_ = true;
    pool.post([this] { drain(); });
}

// One worker runs the queued tasks back to back until none is left.
void OrderedTasks::drain() {
    std::unique_lock lock(mutex_);
    while (!queue_.empty()) {
        auto task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        task();
        task = nullptr;
        lock.lock();
    }
    // Cleared under the same lock that found the queue empty, so a later post() starts a new drain
    // and no task is left behind.
    draining_ = false;
}

Timer::Timer() : thread_([this] { run(); }) {}

Timer::~Timer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

std::uint64_t Timer::after(Clock::duration delay, std::function<void()> task) {
    std::lock_guard lock(mutex_);
    std::uint64_t id = next_id_++;
    tasks_.emplace(Clock::now() + delay, std::make_pair(id, std::move(task)));
    cv_.notify_all();
    return id;
}

bool Timer::cancel(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    // The map is ordered by due time, not by id, hence the search through the entries.
    for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
        if (it->second.first == id) {
            tasks_.erase(it);
            return true;
        }
    }
    return false;
}

void Timer::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (tasks_.empty()) {
            cv_.wait(lock);
            continue;
        }
        auto first = tasks_.begin();
        if (first->first > Clock::now()) {
            cv_.wait_until(lock, first->first);
            continue;
        }
        // Taken out of the map before the mutex is released, so cancel() answers false once the
        // task has started.
        auto task = std::move(first->second.second);
        tasks_.erase(first);
        lock.unlock();
        task();
        lock.lock();
    }
}

Runtime::Runtime() : workers_(512), blocking_(512) {}

}  // namespace brindlecap::fw

#pragma once
// The asynchronous runtime: a worker pool for asynchronous commands, a blocking pool for file work
// and a timer. Both pools grow a thread whenever every thread is busy, so a command that waits
// (a dialog, a child process, a request) never starves another one.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

namespace brindlecap::fw {

class ElasticPool {
  public:
    explicit ElasticPool(std::size_t max_threads);
    ~ElasticPool();
    ElasticPool(const ElasticPool&) = delete;
    ElasticPool& operator=(const ElasticPool&) = delete;

    void post(std::function<void()> task);

  private:
    void worker();

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    std::size_t max_threads_;
    bool stopping_ = false;
    std::condition_variable all_done_;
};

// Runs its tasks on a pool one at a time, in the order they were posted.
class OrderedTasks {
  public:
    void post(ElasticPool& pool, std::function<void()> task);

  private:
    void drain();

    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool draining_ = false;
};

class Timer {
  public:
    using Clock = std::chrono::steady_clock;
    Timer();
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Runs `task` on the timer thread once `delay` has passed; answers an id for `cancel`.
    std::uint64_t after(Clock::duration delay, std::function<void()> task);
    // Cancels a task that has not started; answers whether it was still waiting.
    bool cancel(std::uint64_t id);

  private:
    void run();

    std::mutex mutex_;
    std::condition_variable cv_;
    std::multimap<Clock::time_point, std::pair<std::uint64_t, std::function<void()>>> tasks_;
    std::uint64_t next_id_ = 1;
    bool stopping_ = false;
    std::thread thread_;
};

class Runtime {
  public:
    Runtime();

    // Starts an asynchronous command's task on a worker.
    void spawn(std::function<void()> task) { workers_.post(std::move(task)); }
    // Starts a task on a worker once every task spawned this way before it has ended.
    void spawn_in_order(std::function<void()> task) { in_order_.post(workers_, std::move(task)); }

    // Runs file work on the blocking pool and waits for its result.
    template <class F>
    auto run_blocking(F&& work) -> std::invoke_result_t<F> {
        using R = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
        auto done = task->get_future();
        blocking_.post([task] { (*task)(); });
        return done.get();
    }

    // Starts file work on the blocking pool without waiting for it.
    void post_blocking(std::function<void()> work) { blocking_.post(std::move(work)); }

    Timer& timer() { return timer_; }

  private:
    // Outlives the pool, whose end waits for the tasks still queued.
    OrderedTasks in_order_;
    ElasticPool workers_;
    ElasticPool blocking_;
    Timer timer_;
};

}  // namespace brindlecap::fw

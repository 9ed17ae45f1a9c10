#pragma once
// A one-shot channel: one side sends at most once, the other waits for the value or for the
// channel to close without one (the sender was dropped unanswered).

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace brindlecap::fw {

template <class T>
class OneShot {
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<T> value;
        bool closed = false;
    };

  public:
    class Sender {
      public:
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&&) noexcept = default;
        Sender(const Sender&) = delete;
        Sender& operator=(const Sender&) = delete;
        ~Sender() { close(); }

        void send(T value) {
            if (!state_)
                return;
            {
                std::lock_guard lock(state_->mutex);
                if (!state_->closed)
                    state_->value = std::move(value);
                state_->closed = true;
            }
            state_->cv.notify_all();
            state_.reset();
        }

      private:
        void close() {
            if (!state_)
                return;
            {
                std::lock_guard lock(state_->mutex);
                state_->closed = true;
            }
            state_->cv.notify_all();
            state_.reset();
        }
        std::shared_ptr<State> state_;
    };

    class Receiver {
      public:
        explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
        // Blocks until the value arrives; nothing when the sender went away without sending.
        std::optional<T> wait() {
            std::unique_lock lock(state_->mutex);
            state_->cv.wait(lock, [&] { return state_->closed; });
            return std::move(state_->value);
        }

      private:
        std::shared_ptr<State> state_;
    };

    static std::pair<Sender, Receiver> make() {
        auto state = std::make_shared<State>();
        return {Sender(state), Receiver(state)};
    }
};

}  // namespace brindlecap::fw

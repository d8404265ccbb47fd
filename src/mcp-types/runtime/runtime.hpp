// The process runtime: a fixed pool of worker threads for tasks, an elastic
// pool for blocking work (children, file walks, network), deadlines and stop
// tokens. Plain threads and blocking code; structured by handles that are
// joined, joined with a deadline, or dropped (a dropped handle detaches: late
// work runs to its end and its result is released, never killed mid-write).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>

#include "mcp-types/result.hpp"
#include "mcp-types/runtime/context.hpp"

namespace qx::types {

// A point in time that work passed down the call chain must finish by, and,
// when it was set as a length of time from some start, that length: what a
// report of the deadline passing names as the time allowed.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  static Deadline never() { return Deadline(Clock::time_point::max(), std::nullopt); }
  static Deadline at(Clock::time_point t) { return Deadline(t, std::nullopt); }
  // `span` after a start of the caller's, which `t` already counts in.
  static Deadline at(Clock::time_point t, Clock::duration span) { return Deadline(t, span); }
  template <class Rep, class Period>
  static Deadline after(std::chrono::duration<Rep, Period> d) {
    const auto span = std::chrono::duration_cast<Clock::duration>(d);
    return Deadline(Clock::now() + span, span);
  }

  bool is_never() const { return at_ == Clock::time_point::max(); }
  bool expired() const { return !is_never() && Clock::now() >= at_; }
  Clock::duration remaining() const {
    if (is_never()) return Clock::duration::max();
    auto left = at_ - Clock::now();
    return left > Clock::duration::zero() ? left : Clock::duration::zero();
  }
  Clock::time_point time_point() const { return at_; }
  // The length it was set for; none for a bare point in time.
  std::optional<Clock::duration> span() const { return span_; }
  // The earlier of two deadlines, with its own span.
  Deadline min(const Deadline& other) const { return at_ <= other.at_ ? *this : other; }

 private:
  Deadline(Clock::time_point t, std::optional<Clock::duration> span) : at_(t), span_(span) {}
  Clock::time_point at_;
  std::optional<Clock::duration> span_;
};

namespace detail {

struct TaskStateBase {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::exception_ptr failure;

  void wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done; });
  }
  bool wait_until(Deadline d) {
    std::unique_lock lock(mu);
    if (d.is_never()) {
      cv.wait(lock, [&] { return done; });
      return true;
    }
    return cv.wait_until(lock, d.time_point(), [&] { return done; });
  }
};

template <class T>
struct TaskState : TaskStateBase {
  std::optional<T> value;
};
template <>
struct TaskState<void> : TaskStateBase {};

}  // namespace detail

// Handle of spawned work. Dropping it detaches the work.
template <class T>
class Task {
 public:
  Task() = default;
  explicit Task(std::shared_ptr<detail::TaskState<T>> s) : state_(std::move(s)) {}

  bool valid() const { return state_ != nullptr; }
  bool ready() const {
    std::lock_guard lock(state_->mu);
    return state_->done;
  }

  // Waits for the result; an exception thrown by the work is rethrown here.
  T join() {
    state_->wait();
    return take();
  }

  // Waits until the deadline; empty when the work is still running (the
  // handle stays valid and can be joined again later).
  auto join_for(Deadline d) {
    if constexpr (std::is_void_v<T>) {
      if (!state_->wait_until(d)) return false;
      take();
      return true;
    } else {
      if (!state_->wait_until(d)) return std::optional<T>();
      return std::optional<T>(take());
    }
  }

  void detach() { state_.reset(); }

 private:
  T take() {
    if (state_->failure) std::rethrow_exception(state_->failure);
    if constexpr (!std::is_void_v<T>) return std::move(*state_->value);
  }
  std::shared_ptr<detail::TaskState<T>> state_;
};

class ThreadPool;

class Runtime {
 public:
  // Worker count from QUORVELANTRIX_WORKER_THREADS (a positive decimal
  // integer), else the online processors, else 1. The value is read once,
  // before any thread starts; a bad value is an error naming the variable.
  static Result<std::size_t, std::string> worker_count_from_environment();

  // A blocking thread left idle this long ends.
  static constexpr std::chrono::seconds kBlockingIdle{10};

  explicit Runtime(std::size_t workers,
                   std::chrono::steady_clock::duration blocking_idle = kBlockingIdle);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Workers running now: none until the first task, then the fixed count.
  std::size_t worker_count() const;

  // The runtime installed for the process (set by the entry), or null.
  static Runtime* current();
  static void set_current(Runtime* runtime);

  // Cancelled when the runtime shuts down; long loops and transfers check it.
  std::stop_token stop_token() const { return stop_.get_token(); }

  // Runs fn on a worker with the caller's task-local context installed.
  template <class F>
  auto spawn(F&& fn) -> Task<std::invoke_result_t<std::decay_t<F>>> {
    return submit(false, std::forward<F>(fn));
  }
  // Runs fn on the blocking pool, which grows as needed so that blocking
  // work never starves the workers.
  template <class F>
  auto spawn_blocking(F&& fn) -> Task<std::invoke_result_t<std::decay_t<F>>> {
    return submit(true, std::forward<F>(fn));
  }

  // Requests stop, drops queued work that has not started and waits for
  // running work until the deadline; whatever still runs then is abandoned.
  void shutdown(Deadline wait_for_running);

 private:
  template <class F>
  auto submit(bool blocking, F&& fn) -> Task<std::invoke_result_t<std::decay_t<F>>> {
    using R = std::invoke_result_t<std::decay_t<F>>;
    auto state = std::make_shared<detail::TaskState<R>>();
    enqueue(blocking,
            [state, ctx = Context::current().clone(), body = std::forward<F>(fn)]() mutable {
              {
                WithContext scope(std::move(ctx));
                try {
                  if constexpr (std::is_void_v<R>) {
                    body();
                  } else {
                    state->value.emplace(body());
                  }
                } catch (...) {
                  state->failure = std::current_exception();
                }
              }
              {
                std::lock_guard lock(state->mu);
                state->done = true;
              }
              state->cv.notify_all();
            });
    return Task<R>(std::move(state));
  }

  void enqueue(bool blocking, std::function<void()> job);

  std::stop_source stop_;
  std::unique_ptr<ThreadPool> workers_;
  std::unique_ptr<ThreadPool> blocking_;
};

}  // namespace qx::types

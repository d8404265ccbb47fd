#include "mcp-types/runtime/runtime.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "mcp-types/sanitizers.hpp"

namespace qx::types {

namespace {

// A pool left to threads still running is kept on purpose; the leak checker
// is told so instead of reporting it.
void keep_abandoned_pool(ThreadPool* pool) {
#if defined(QX_ADDRESS_SANITIZER)
  __lsan_ignore_object(pool);
#else
  (void)pool;
#endif
}

constexpr const char* kWorkerVariable = "QUORVELANTRIX_WORKER_THREADS";
constexpr std::size_t kMaxBlockingThreads = 512;
std::atomic<Runtime*> g_current{nullptr};
}  // namespace

// A queue served by threads. A fixed pool keeps `min` threads for its life
// from its first job on (a short-lived process that never spawns, such as a
// hook, starts none); an elastic one starts a thread when no idle one can
// take a job, up to `max`, and lets a thread go after it has idled for
// `idle`.
class ThreadPool {
 public:
  ThreadPool(std::size_t min, std::size_t max, std::chrono::steady_clock::duration idle)
      : min_(min), max_(max), idle_(idle) {}

  ~ThreadPool() { stop(Deadline::never()); }

  std::size_t size() const {
    std::lock_guard lock(mu_);
    return live_;
  }

  void push(std::function<void()> job) {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    if (!started_) {
      started_ = true;
      for (std::size_t i = 0; i < min_; ++i) start_thread_locked();
    }
    queue_.push_back(std::move(job));
    if (idle_count_ < queue_.size() && live_ < max_) start_thread_locked();
    cv_.notify_one();
  }

  void stop(Deadline wait) {
    std::vector<std::shared_ptr<Thread>> threads;
    {
      std::unique_lock lock(mu_);
      stopping_ = true;
      queue_.clear();
      cv_.notify_all();
      if (wait.is_never()) {
        done_cv_.wait(lock, [&] { return live_ == 0; });
      } else {
        done_cv_.wait_until(lock, wait.time_point(), [&] { return live_ == 0; });
      }
      threads.swap(threads_);
      for (auto& t : threads) t->joinable_now = t->finished;
    }
    for (auto& t : threads) {
      if (!t->thread.joinable()) continue;
      // A thread that left its loop is joined: its thread-local state
      // (the crypto library's among it) is torn down before the process
      // goes on to exit, not at the same time. A thread still inside a job
      // past the deadline is abandoned; it only touches its own job's
      // state, its own record and this pool's shared block.
      if (t->joinable_now && t->thread.get_id() != std::this_thread::get_id()) {
        t->thread.join();
      } else {
        t->thread.detach();
      }
    }
  }

 private:
  struct Thread {
    std::thread thread;
    bool finished = false;      // left its loop; guarded by mu_
    bool joinable_now = false;  // finished when stop looked
  };

  void start_thread_locked() {
    ++live_;
    auto record = std::make_shared<Thread>();
    record->thread = std::thread([this, record] { run(*record); });
    threads_.push_back(std::move(record));
  }

  void run(Thread& self) {
    std::unique_lock lock(mu_);
    for (;;) {
      ++idle_count_;
      bool got = true;
      if (live_ <= min_) {
        cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      } else {
        got = cv_.wait_for(lock, idle_, [&] { return stopping_ || !queue_.empty(); });
      }
      --idle_count_;
      if (stopping_ || !got) break;
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
    // An ended thread keeps its stack until it is joined: a pool that grew
    // and shrank wave after wave kept one for every thread it let go. Each
    // that idles out joins those that went before it, which have left the
    // lock behind them, so the join waits for their exit alone; at most the
    // last to go stays unjoined, until the next one or the stop.
    std::vector<std::shared_ptr<Thread>> ended;
    if (!stopping_) {
      std::erase_if(threads_, [&](std::shared_ptr<Thread>& t) {
        if (!t->finished) return false;
        ended.push_back(std::move(t));
        return true;
      });
    }
    --live_;
    self.finished = true;
    done_cv_.notify_all();
    lock.unlock();
    for (auto& t : ended) t->thread.join();
  }

  const std::size_t min_;
  const std::size_t max_;
  const std::chrono::steady_clock::duration idle_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable done_cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::shared_ptr<Thread>> threads_;
  std::size_t live_ = 0;
  std::size_t idle_count_ = 0;
  bool started_ = false;
  bool stopping_ = false;
};

Result<std::size_t, std::string> Runtime::worker_count_from_environment() {
  if (const char* raw = std::getenv(kWorkerVariable); raw != nullptr) {
    std::string text(raw);
    bool digits = !text.empty();
    for (char c : text) digits = digits && c >= '0' && c <= '9';
    std::size_t n = 0;
    if (digits && text.size() <= 6) n = std::stoul(text);
    if (n == 0) {
      return err(std::string(kWorkerVariable) + " must be a positive integer, got \"" + text +
                 "\"");
    }
    return n;
  }
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::size_t>(online) : std::size_t{1};
}

Runtime::Runtime(std::size_t workers, std::chrono::steady_clock::duration blocking_idle)
    : workers_(std::make_unique<ThreadPool>(workers, workers, blocking_idle)),
      blocking_(std::make_unique<ThreadPool>(0, kMaxBlockingThreads, blocking_idle)) {}

Runtime::~Runtime() {
  shutdown(Deadline::after(std::chrono::milliseconds(200)));
  if (g_current.load() == this) g_current.store(nullptr);
  // Abandoned threads may still hold the pools; leak them rather than free
  // memory under a running thread.
  if (workers_->size() != 0) keep_abandoned_pool(workers_.release());
  if (blocking_->size() != 0) keep_abandoned_pool(blocking_.release());
}

std::size_t Runtime::worker_count() const { return workers_->size(); }

Runtime* Runtime::current() { return g_current.load(); }
void Runtime::set_current(Runtime* runtime) { g_current.store(runtime); }

void Runtime::enqueue(bool blocking, std::function<void()> job) {
  (blocking ? blocking_ : workers_)->push(std::move(job));
}

void Runtime::shutdown(Deadline wait_for_running) {
  stop_.request_stop();
  workers_->stop(wait_for_running);
  blocking_->stop(wait_for_running);
}

}  // namespace qx::types

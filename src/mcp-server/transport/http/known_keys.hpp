// What the gateway knows of remote callers' keys, by the digests the
// middleware keys callers by (never a key itself): those the service
// accepted a call of, kept across a restart in the state folder, and those
// it refused lately, so that asking again costs the service nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace qx::server::http {

// How many accepted keys are kept, the least recently accepted forgotten
// first: only a key the service accepted enters, so made-up keys cannot
// push one out. 4096 digests are about 400 KB in the file.
inline constexpr std::size_t kAcceptedKeysKept = 4096;
// How many refused keys are kept, the oldest refusal forgotten first.
inline constexpr std::size_t kRefusedKeysKept = 4096;
// The file below the user's ".quorvelantrix" folder.
inline constexpr std::string_view kAcceptedKeysFile = "gateway-accepted-keys.json";

class KnownKeys {
 public:
  using Clock = std::chrono::system_clock;
  // Empty means the system clock.
  using ClockSource = std::function<Clock::time_point()>;

  struct Options {
    // Where the accepted keys are kept; empty: in memory alone.
    std::filesystem::path file;
    // QUORVELANTRIX_HTTP_ACCEPTED_KEY_TTL_S: an accepted key not accepted
    // again for this long counts as never accepted.
    std::chrono::seconds accepted_for{std::chrono::hours(24 * 7)};
    // QUORVELANTRIX_HTTP_REFUSED_KEY_TTL_S: a refused key is answered
    // as refused, without asking the service, for this long.
    std::chrono::seconds refused_for{30};
    // How long an accepted key counts as accepted before the service is
    // asked of it again: a key revoked there must not keep its share, and
    // its sessions' initialize without asking, for all of `accepted_for`.
    std::chrono::seconds asked_within{std::chrono::hours(1)};
    ClockSource clock;
  };

  // Reads the file when one is named; a file that is missing, unreadable
  // or not ours starts the table empty, and the next change replaces it.
  explicit KnownKeys(Options options);
  KnownKeys() : KnownKeys(Options{}) {}
  // Writes what changed since the last write.
  ~KnownKeys();
  KnownKeys(const KnownKeys&) = delete;
  KnownKeys& operator=(const KnownKeys&) = delete;

  // The service accepted a call made with the key: it is no longer
  // remembered refused.
  void accepted(std::string_view digest);
  // The service refused the key as unauthenticated and accepted nothing of
  // its request: it is forgotten as accepted and remembered refused.
  void refused(std::string_view digest);
  bool is_accepted(std::string_view digest);
  bool is_refused(std::string_view digest);
  // An accepted key the service accepted nothing of for `asked_within`
  // (since its last accepted call, or since the time the file kept): true
  // once for the caller that is to ask the service of it, and then not
  // again until `asked_within` has passed once more.
  bool take_asking_turn(std::string_view digest);
  std::size_t accepted_count();

 private:
  struct Entry {
    std::string digest;
    Clock::time_point at;
    // When the service last accepted a call of it, or was last asked of
    // it; in memory alone, `at` when read from the file.
    Clock::time_point asked = at;
  };
  using Order = std::list<Entry>;
  using Index = std::unordered_map<std::string_view, Order::iterator>;

  Clock::time_point now() const;
  void load();
  // Replaces the file with the table as it is; a failure is logged, and the
  // table in memory stays what decides.
  void write_file();
  // The table changed: the writer replaces the file at once, or a second
  // after its last write, so that a burst of new callers costs one write a
  // second and no request waits for one.
  void persist();
  void write_changes(std::stop_token stop);
  static void forget(Order& order, Index& index, Index::iterator found);
  static void enter_front(Order& order, Index& index, std::string_view digest,
                          Clock::time_point at, std::size_t bound);

  Options options_;
  std::mutex mu_;
  // Most recent first.
  Order accepted_order_;
  Index accepted_;
  Order refused_order_;
  Index refused_;
  // Held over a whole write, so that an older table never replaces a newer.
  std::mutex write_mu_;
  std::mutex dirty_mu_;
  std::condition_variable_any dirty_wake_;
  bool dirty_ = false;
  // Last, so that it ends before what it writes from goes.
  std::jthread writer_;
};

}  // namespace qx::server::http

// The gateway's shared state, built once by `http` and handed by value to
// every handler and to the request middleware; copies share the objects.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mcp-client/call_bounds.hpp"
#include "mcp-server/server/server.hpp"
#include "mcp-server/transport/http/known_keys.hpp"
#include "mcp-server/transport/http/refusal_count.hpp"
#include "mcp-server/transport/http/trusted_proxies.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::types {
class MetricsRegistry;
}
namespace qx::client {
class McpClient;
}
namespace qx::session {
class SessionManager;
}
namespace qx::tools {
struct RenderedListing;
}

namespace qx::server {
struct AgenticTelemetry;
}

namespace qx::server::http {

struct HttpRequest;

// A permit count past this runs at most this many requests at once: the
// gateway has a handler thread for each, and the rest of the blocking pool
// stays for the work those requests hand it.
inline constexpr std::size_t kMostRequestsRunning = 256;

// Whom a request's permit is counted against: one of this machine's
// callers, or a remote caller by its address (an IPv6 client by its /64, as
// the connection table counts clients) and by its caller key's credential
// (none when empty).
struct PermitCaller {
  bool remote = false;
  std::string_view address;
  std::string_view key;
};

// How a request of a key not yet accepted waits for a permit of the part
// callers never accepted hold, when none is free to it.
//
// The line has kPermitLinePlaces places, at most kPermitLinePerAddress of
// them one address's: a waiting request holds its handler thread (with its
// connection and its read request), and the server starts a handler thread
// beyond its bound for each request that waits (`set_line_entered`), so that
// the permits' threads and the two spare ones stay for the rest. A permit given back goes to the waiting request
// of the address whose last turn, a permit of that part or a busy answer of
// the line, is longest ago, one that never had one first, then to the one
// that came first; a request that finds every place taken takes the place
// of the one with the latest turn, answered busy then, or is answered busy
// at once when its own turn is no earlier. One place held the request of
// one address of a flood at a time, and a second newcomer from an address
// whose first had just been served was answered busy at once; with a place
// for each of the flood's addresses, each address has its turn, and a
// newcomer waits one round of the flood's addresses at most, the service's
// answers to 64 of them four at a time (1.6 s at 0.1 s each).
inline constexpr std::size_t kPermitLinePlaces = 64;
inline constexpr std::size_t kPermitLinePerAddress = 2;

struct PermitLine {
  // QUORVELANTRIX_HTTP_PERMIT_WAIT_MS (2000 by default): how long the
  // request waits at most; 0, a limiter's own default, refuses it at once,
  // as with no line.
  std::chrono::milliseconds wait{0};
  // QUORVELANTRIX_HTTP_VERDICT_WAIT_MS (1000 by default): how long the
  // service calls of a request holding such a permit may take, from when it
  // took it. A service that never answers made-up keys would else keep the
  // part's permits for its client's 30 s and leave the line no permit to
  // give; under `wait`, a newcomer gets one before its wait ends. 0, a
  // limiter's own default, bounds nothing.
  std::chrono::milliseconds verdict{0};
};

// Bounds the requests that run a tool or a JSON-RPC method at once, on
// every route. Permits are taken without waiting: a request that finds none
// is refused, never queued.
//
// The permits are shared by side and by caller, since one pool let any
// remote caller's made-up keys, which cost it nothing, hold every permit
// while the service took its time refusing them. Of the permits that can
// run at once (up to kMostRequestsRunning, so that remote requests leave
// this machine's their handler threads too), a quarter (at least one) is
// this machine's: no remote request takes one of them, so each request of
// this machine's callers finds a permit while they hold fewer than that,
// whatever remote callers send; beyond it they take any permit that is
// free. A remote caller holds at most half of the remote part (at least
// one), counted by its address and by its key alike, so neither fresh keys
// from one address nor one key from many addresses keep the other remote
// callers out. A third of the remote part (at least one, where it has two
// or more) is kept for remote callers whose key the service accepted a
// call of: requests of callers it never accepted hold the rest at most,
// together, however many addresses and keys they use, so that a caller the
// service accepted always finds one, and a new caller still finds one
// beside a flood from one address. Of 8 permits, 2 are this machine's, one
// remote caller holds at most 3 of the other 6, and callers never accepted
// hold at most 4 between them. With 1 permit it is this machine's, and
// every remote request is refused as busy; with 0 every request is; with 2
// the one remote permit is anyone's.
//
// This machine's take and give are one atomic step each, as before the
// split, and the line adds none: its mark is read with the count; a remote
// caller's take and give count it under one lock, with one look at its
// address and one at its key, which allocates nothing once the entries its
// callers need were made.
//
// The part kept for remote callers the service accepted is a count of its
// own, apart from the permits anyone may take: a burst of this machine's
// callers took every free permit, and a remote caller the service accepted
// found none while it lasted. So this machine's callers take any permit but
// those (6 of 8), and an accepted remote caller takes one of them first.
class ConcurrencyLimiter {
 public:
  // `clock` times the refusals' log lines.
  explicit ConcurrencyLimiter(std::size_t permits, RefusalCount::ClockSource clock = {},
                              PermitLine line = {},
                              std::shared_ptr<KnownKeys> keys = std::make_shared<KnownKeys>(),
                              TrustedProxies proxies = {});
  ~ConcurrencyLimiter();
  ConcurrencyLimiter(const ConcurrencyLimiter&) = delete;
  ConcurrencyLimiter& operator=(const ConcurrencyLimiter&) = delete;

 private:
  // The permits one remote key holds, with its text.
  using Held = std::pair<const std::string, std::size_t>;
  // An address's last turns, by a count of the remote permits given and
  // the line's busy answers: the last permit of the never-accepted part it
  // was served, and the last busy answer the line gave it. The line ranks
  // by the first, then by the second, which alone tells apart addresses
  // never served, a newcomer among them.
  struct Turns {
    std::uint64_t served = 0;
    std::uint64_t turned_away = 0;
    auto operator<=>(const Turns&) const = default;
  };
  // What the limiter knows of one remote address: the permits it holds,
  // its turns, and when it last took a permit or was turned away, by which
  // entries without a permit are forgotten. One entry serves the count and
  // the line, so a permit costs one look at its address.
  struct AddressState {
    std::size_t held = 0;
    Turns turns;
    std::uint64_t last_seen = 0;
    // Its requests in the line; an entry with one is never forgotten.
    std::size_t waiting = 0;
  };
  using AddressEntry = std::pair<const std::string, AddressState>;

 public:
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          address_(std::exchange(other.address_, nullptr)),
          key_(std::exchange(other.key_, nullptr)),
          unaccepted_(std::exchange(other.unaccepted_, false)),
          kept_for_accepted_(std::exchange(other.kept_for_accepted_, false)),
          verdict_at_(std::exchange(other.verdict_at_, {})) {}
    Permit& operator=(Permit&& other) noexcept {
      if (this != &other) {
        give_back();
        owner_ = std::exchange(other.owner_, nullptr);
        address_ = std::exchange(other.address_, nullptr);
        key_ = std::exchange(other.key_, nullptr);
        unaccepted_ = std::exchange(other.unaccepted_, false);
        kept_for_accepted_ = std::exchange(other.kept_for_accepted_, false);
        verdict_at_ = std::exchange(other.verdict_at_, {});
      }
      return *this;
    }
    ~Permit() { give_back(); }
    explicit operator bool() const { return owner_ != nullptr; }
    // For a permit of the never-accepted part, when the service calls its
    // holder makes are to end (VerdictScope); none for any other.
    std::optional<types::Deadline> verdict() const;

   private:
    friend class ConcurrencyLimiter;
    explicit Permit(ConcurrencyLimiter* owner) : owner_(owner) {}
    void give_back() {
      if (owner_) owner_->give_back(*this);
      owner_ = nullptr;
    }
    ConcurrencyLimiter* owner_ = nullptr;
    // A remote caller's counts in the owner's tables, under its lock; none
    // for this machine's callers (and no key for a caller without one).
    AddressEntry* address_ = nullptr;
    Held* key_ = nullptr;
    // Counted among the permits of callers never accepted.
    bool unaccepted_ = false;
    // One of the part kept for remote callers the service accepted.
    bool kept_for_accepted_ = false;
    // The verdict's end, its span the owner's; none when zero. A point
    // alone, since every permit of every request is moved about: as a
    // Deadline it made the permit twice as large.
    types::Deadline::Clock::time_point verdict_at_{};
  };

  // An empty permit when none is free to `caller`.
  Permit try_acquire(const PermitCaller& caller = {});
  // The same, but a remote caller whose key is not known accepted waits in
  // the line, when it has room for it, up to the line's wait.
  Permit acquire(const PermitCaller& caller) {
    // This machine's callers, inline: every request of theirs comes here.
    if (!caller.remote) return take_free() ? Permit(this) : Permit();
    return acquire_remote(caller);
  }
  // The service accepted a call made with the remote caller's key: its
  // requests are no longer counted among those of callers never accepted.
  void key_accepted(std::string_view key);
  // The service refused the key as unauthenticated and accepted nothing
  // of its request: it counts as never accepted again.
  void key_refused(std::string_view key);
  bool key_known_accepted(std::string_view key) const;
  // Refused lately: its request is answered as refused without asking.
  bool key_known_refused(std::string_view key) const;
  // Accepted, and not asked of for the known keys' bound: true once for
  // the request that is to have the service asked again (KnownKeys).
  bool key_due_for_asking(std::string_view key) { return keys_->take_asking_turn(key); }
  const TrustedProxies& trusted_proxies() const { return proxies_; }
  // Run outside the lock each time a request takes a place in the line, by
  // the thread that will wait: the server may start another handler thread
  // for what waits for one, as this one only waits. Set before any request
  // comes.
  void set_line_entered(std::function<void()> hook) { line_entered_ = std::move(hook); }
  // The requests in the line.
  std::size_t line_waiting() const { return line_waiting_.load(std::memory_order_acquire); }
  // A request holds a place in the line.
  bool someone_waiting() const {
    return (available_.load(std::memory_order_acquire) & kLineTaken) != 0;
  }
  std::size_t permits() const { return permits_; }
  // Free permits, those kept for accepted remote callers among them.
  std::size_t available() const {
    return (available_.load(std::memory_order_acquire) & ~kLineTaken) +
           accepted_free_.load(std::memory_order_relaxed);
  }
  // The requests refused for want of a permit, not yet logged.
  RefusalCount& refusals() { return refusals_; }
  // A request refused for want of a permit: counted, and its line written
  // at once when one is due, else once it is due, a request or not.
  void refused();
  // The line for refusals not yet written, due or not: what the gateway
  // says of them before it ends.
  void write_pending_refusals();

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };
  // Only keys holding a permit have an entry, so the table never grows past
  // the remote part, however many keys come.
  using HeldBy = std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>>;
  // The latest kAddressesKept addresses at most, and those holding permits.
  using ByAddress = std::unordered_map<std::string, AddressState, TextHash, std::equal_to<>>;

  // Any free permit: one atomic step.
  bool take_free() {
    std::size_t now = available_.load(std::memory_order_acquire);
    while ((now & ~kLineTaken) > 0) {
      if (available_.compare_exchange_weak(now, now - 1, std::memory_order_acq_rel)) return true;
    }
    return false;
  }
  Permit acquire_remote(const PermitCaller& caller);
  // Under `remote_mu_`: the permit for a remote caller, empty when none is
  // free to it.
  Permit admit(const PermitCaller& caller, bool unaccepted);
  // On the thread that will use it: a never-accepted permit gets the line's
  // verdict bound.
  void bound_verdict(Permit& permit) const;
  struct Waiter;
  // Under `remote_mu_`: the waiting requests get the permits free to them,
  // each to the one whose address had its turn longest ago first.
  void serve_line();
  // Under `remote_mu_`: takes `waiter` out of the line.
  void leave_line(Waiter& waiter);
  Turns last_turns(std::string_view address) const;
  // Under `remote_mu_`: the entry of `address`, made when there is none.
  AddressEntry& address_entry(std::string_view address);
  void note_turned_away(std::string_view address);
  void give_back(Permit& permit) {
    if (permit.address_) return give_back_remote(permit);
    // The line's mark comes back with the count: an empty line, as it
    // mostly is, costs this machine's give back nothing.
    if (available_.fetch_add(1, std::memory_order_acq_rel) & kLineTaken) serve_line_locking();
  }
  void give_back_remote(Permit& permit);
  void serve_line_locking();
  // Under `remote_mu_`: an entry for `text`, a spare one while there is one.
  HeldBy::node_type entry_for(std::string_view text);
  // Counts one more permit in `found`, else in `entry`, put in `table`.
  static Held& enter(HeldBy& table, HeldBy::iterator found, HeldBy::node_type& entry);
  // Counts one permit less, keeping the entry as a spare once it is idle.
  void leave(HeldBy& table, Held& held);

  // Writes a burst's last line once it is due, on a thread started with
  // the first refusal that leaves one unwritten.
  struct DueLineWriter;
  void write_due_lines(std::stop_token stop);

  // The free permits, and in its top bit whether a request holds the
  // line's place, so that a give back learns both in one step. A line of
  // its own, apart from the lock remote callers take and what it guards.
  static constexpr std::size_t kLineTaken = ~(~std::size_t{0} >> 1);
  alignas(64) std::atomic<std::size_t> available_;
  std::size_t permits_;
  // No remote request takes these.
  std::size_t kept_;
  // What remote callers hold together at most, and one address or one key.
  std::size_t remote_part_;
  std::size_t remote_share_;
  // What requests of callers never accepted hold together at most, and
  // what remote callers hold of the permits anyone may take; the rest of
  // the remote part is kept for accepted ones, never in `available_`.
  std::size_t unaccepted_part_;
  std::size_t kept_for_accepted_;
  // Changed only under `remote_mu_`, and only with a permit taken or given.
  alignas(64) std::mutex remote_mu_;
  std::size_t remote_held_ = 0;
  std::size_t unaccepted_held_ = 0;
  // Of the permits anyone may take.
  std::size_t remote_shared_held_ = 0;
  // Of the part kept for accepted remote callers, those free: changed under
  // `remote_mu_`, read alone by available().
  std::atomic<std::size_t> accepted_free_{0};
  std::shared_ptr<KnownKeys> keys_;
  TrustedProxies proxies_;
  PermitLine line_;
  // Under `remote_mu_`: the requests in the line, in no order (the turns
  // that rank them change as their addresses are served), each marked by
  // the count of arrivals at the line, and a count of the remote permits
  // given and the line's busy answers, which stamps the addresses' turns.
  std::vector<Waiter*> waiting_;
  std::atomic<std::size_t> line_waiting_{0};
  std::function<void()> line_entered_;
  std::uint64_t arrivals_ = 0;
  std::uint64_t turn_count_ = 0;
  ByAddress addresses_;
  HeldBy held_by_key_;
  // Idle entries, reused with their text's room: once as many were made as
  // the remote callers hold, taking and giving back allocate nothing.
  std::vector<HeldBy::node_type> spare_;
  // Where a new entry is made.
  HeldBy scratch_;
  RefusalCount refusals_;
  // Last, so that its thread ends before what it writes from goes.
  std::unique_ptr<DueLineWriter> writer_;
};

inline std::optional<types::Deadline> ConcurrencyLimiter::Permit::verdict() const {
  if (verdict_at_ == types::Deadline::Clock::time_point{}) return std::nullopt;
  return types::Deadline::at(verdict_at_, owner_->line_.verdict);
}

// What every route that runs a tool or a JSON-RPC method answers, with 503,
// when it finds no permit free.
inline constexpr std::string_view kServerBusyMessage = "Server busy: too many concurrent requests";
// Its JSON-RPC error code, where the route answers in JSON-RPC.
inline constexpr std::int32_t kServerBusyCode = -32000;

// The line's bound on the service calls a request makes while it holds a
// permit of the never-accepted part, installed on this thread for the
// scope's life: a local of the handler that holds the permit, so that
// scopes end in the order they began whatever becomes of the permit (one
// kept in a table, given back on another thread or out of order).
class VerdictScope {
 public:
  explicit VerdictScope(const ConcurrencyLimiter::Permit& permit) {
    if (const auto verdict = permit.verdict()) {
      scope_.emplace(client::CallBounds{.deadline = *verdict, .stop = {}});
    }
  }

 private:
  std::optional<client::CallBoundsScope> scope_;
};

// One permit for a request that runs a tool or a method, the one place every
// such route takes it: counted against the caller the request scope names
// (its side and key as the middleware decided them) and the address the
// request came from. Empty when none is free to it. The refusals are logged
// as a count, at most a line a second; a request that gets its permit
// writes the line still due for the refusals before it, and the limiter
// writes it once due when no request comes.
ConcurrencyLimiter::Permit take_request_permit(ConcurrencyLimiter& limiter,
                                               const HttpRequest& request);

// tools/list results by tool-surface key, for the life of the process.
class ToolsListCache {
 public:
  std::shared_ptr<const tools::RenderedListing> find(std::string_view key) const;
  // Replaces a value inserted meanwhile; the later insert wins.
  void insert(std::string key, std::shared_ptr<const tools::RenderedListing> listing);
  std::size_t size() const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<const tools::RenderedListing>, std::less<>> entries_;
};

// The service asked again of keys it accepted long ago, each on a thread of
// its own beside the request that found it due, never in its way. At most
// kMostAskedAtOnce at once, each bounded by kAskingBound; a key found due
// while they all run is asked by a later request of it. The threads are
// stopped and joined when the last copy of the state goes.
class KeyAsking {
 public:
  static constexpr std::size_t kMostAskedAtOnce = 4;
  static constexpr std::chrono::seconds kAskingBound{10};

  KeyAsking() = default;
  ~KeyAsking();
  KeyAsking(const KeyAsking&) = delete;
  KeyAsking& operator=(const KeyAsking&) = delete;

  // A thread is free for another asking.
  bool has_room();
  // Runs `ask` on a free thread with a stop token the end of this object
  // stops; false when none is free.
  bool start(std::function<void(std::stop_token)> ask);

 private:
  struct Slot {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  // Under `mu_`: a slot whose thread is done or was never started, joined.
  Slot* free_slot();
  std::mutex mu_;
  std::array<Slot, kMostAskedAtOnce> slots_;
};

struct HttpAppState {
  // QUORVELANTRIX_JWT_SECRET; absent when unset. Never logged.
  std::optional<std::string> jwt_secret;
  // The process's configuration as `http` loaded it.
  types::ClientConfig config;
  std::shared_ptr<client::McpClient> client;
  std::shared_ptr<AgenticTelemetry> agentic_telemetry;
  std::shared_ptr<McpServer> server;
  std::shared_ptr<session::SessionManager> session_manager;
  std::shared_ptr<ToolsListCache> tools_list_cache = std::make_shared<ToolsListCache>();
  std::shared_ptr<ConcurrencyLimiter> concurrency = std::make_shared<ConcurrencyLimiter>(8);
  std::shared_ptr<KeyAsking> key_asking = std::make_shared<KeyAsking>();
  std::shared_ptr<types::MetricsRegistry> metrics;
  bool require_auth = false;
  // The listener's address is a loopback one (the default host): requests
  // naming any other Host are refused, since only a rebinding DNS name can
  // bring a browser's request for a foreign host here.
  bool loopback_bind = true;
};

// MCP_HTTP_REQUIRE_AUTH: exactly "1" or "true".
bool parse_require_auth(const std::optional<std::string>& value);

}  // namespace qx::server::http

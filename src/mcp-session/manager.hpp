// The per-caller sessions of the process. A caller is the credential of the
// running request and its side (this machine or remote); the stdio server
// and every command-line process have no such credential and no remote side
// and so share one session. Each session's state sits behind
// its own read/write lock; every operation finds (or creates) the caller's
// session, takes that lock once and never holds it across a network call or
// another session's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "mcp-client/caller_key.hpp"
#include "mcp-client/client.hpp"
#include "mcp-client/records/account.hpp"
#include "mcp-session/caller_digest.hpp"
#include "mcp-session/folder_binding.hpp"
#include "mcp-types/agents/client_identity.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/service/product_layer.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::session {

using WallTime = std::chrono::system_clock::time_point;
// Empty means the system clock.
using WallClock = std::function<WallTime()>;
WallClock system_wall_clock();

// Whose session: the caller key of the request (its credential partition,
// its session and its side), or the process itself. A remote caller and a
// caller on this machine that bring the same credential and session have
// two sessions, so that what one binds never steers the other's requests.
using SessionKey = client::CallerKey;

enum class RelationKind : std::uint8_t { Other = 0, Parent = 1, Child = 2, Sibling = 3 };

// One project related to the bound one, keyed in the graph by its folder
// name (or its project name when it has no folder).
struct RelationEntry {
  std::string project_id;  // hyphenated
  std::string name;
  std::string path;
  RelationKind kind = RelationKind::Other;

  friend bool operator==(const RelationEntry&, const RelationEntry&) = default;
};
using RelationGraph = std::map<std::string, RelationEntry>;

struct ChildProject {
  std::string project_id;
  std::string name;
  std::string path;

  friend bool operator==(const ChildProject&, const ChildProject&) = default;
};

struct SessionState {
  std::optional<std::string> session_id;  // sent to the service
  std::optional<std::string> folder_path;
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  // Set once a scope was bound; never reset.
  bool initialized = false;
  // Disarms the compaction check until the next token baseline.
  bool init_complete = false;
  // Cleared whenever workspace, project or folder change.
  std::optional<std::string> grounding_handle;
  std::optional<std::string> default_search_mode;
  std::optional<types::VexalRemoteCapabilities> vexal_capabilities;
  RelationGraph relation_graph;
  std::optional<client::AccountContextSnapshot> account_context;
  std::optional<types::Uuid> team_context_user_id;
  types::AccountMode account_mode = types::AccountMode::Auto;
  bool personal_scope = true;
  bool team_context_disabled = false;
  std::optional<bool> save_exchange_preference;
  std::uint64_t context_calls = 0;
  std::optional<std::int64_t> token_baseline;  // never negative
  std::optional<WallTime> token_baseline_at;
  WallTime bound_at;  // creation, then the last apply_init_scope
  // The tool surface this caller's initialize chose over the gateway
  // (adaptive or not); none: the configured one.
  std::optional<bool> adaptive_surface;
};

// A deep copy of a session's state taken under one read lock; later changes
// to the session do not reach it.
using SessionSnapshot = SessionState;

// A value behind a read/write lock: readers together, one writer alone.
template <class T>
class LockedCell {
 public:
  LockedCell() = default;
  explicit LockedCell(T value) : value_(std::move(value)) {}
  LockedCell(const LockedCell&) = delete;
  LockedCell& operator=(const LockedCell&) = delete;

  template <class F>
  decltype(auto) read(F&& work) const {
    std::shared_lock lock(mu_);
    return std::forward<F>(work)(static_cast<const T&>(value_));
  }
  template <class F>
  decltype(auto) write(F&& work) {
    std::unique_lock lock(mu_);
    return std::forward<F>(work)(value_);
  }

 private:
  mutable std::shared_mutex mu_;
  T value_;
};

// The last automatic binding of a folder, reused for a few minutes.
struct CachedInitResult {
  FolderBinding binding;
  std::string folder;
  WallTime stored_at;
};

using SessionHandle = LockedCell<SessionState>;
using InitSlot = LockedCell<std::optional<CachedInitResult>>;

class SessionManager {
 public:
  // The client is used to push the bound scope into its defaults and to
  // re-initialise the session on the service when a call is refused.
  SessionManager(client::McpClient client, types::ClientConfig config, WallClock clock = {});
  ~SessionManager();
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  const client::McpClient& client() const { return client_; }

  // ---- registry ----
  // An operation that holds the session meanwhile finishes on it; the key's
  // next use starts a fresh session. Absent keys are ignored.
  void remove_session(const SessionKey& key);
  // What the service answered the calls of one request in the key's
  // session: one it accepted a call in is kept as accepted (made anew when
  // it went meanwhile), one of a key it only refused as unauthenticated
  // goes (the session table says how each gives room).
  void settle_session(const SessionKey& key, bool accepted, bool unauthenticated);
  std::size_t session_count() const;

  // Runs `work` with the digest of `key` in this manager's table carried
  // in the scope, so that every lookup of a key equal to it meanwhile (a
  // settle of it, say) hashes it no more. `work` is given the key as the
  // scope holds it, which lives as long as any task that took the scope.
  template <class F>
  decltype(auto) with_digest_of(SessionKey key, F&& work) const {
    const CallerDigest digest = digest_of(key);
    types::WithContextValue<CarriedDigest> carried(
        REQUEST_DIGEST, CarriedDigest{this, std::move(key), nullptr, digest, false});
    return std::forward<F>(work)(types::Context::current().get(REQUEST_DIGEST)->key());
  }
  // Runs `work` as a request of `key`: the key in the request scope, with
  // its digest as with_digest_of. `accepted`: the service accepted the
  // key's credential and its session was settled so, and a session of the
  // key that went meanwhile is made anew as accepted, as a second settle
  // would make it.
  template <class F>
  decltype(auto) in_request_of(SessionKey key, bool accepted, F&& work) const {
    return client::with_request_caller_key(std::move(key), [&]() -> decltype(auto) {
      const SessionKey* scoped = types::Context::current().get(client::REQUEST_CALLER_KEY);
      types::WithContextValue<CarriedDigest> carried(REQUEST_DIGEST, carry_digest(*scoped, accepted));
      return std::forward<F>(work)();
    });
  }

  // ---- reads of the caller's session ----
  // Every read and write below finds the session of SessionKey::current()
  // and no other.
  SessionSnapshot snapshot_state() const;
  bool is_initialized() const;
  bool team_scope_active() const;
  // Whether the agent's context count fell by more than half since the
  // recorded baseline (a sign of compaction).
  bool token_drop_detected(std::int64_t tokens) const;
  std::optional<bool> save_exchange_preference() const;
  RelationGraph clone_session_entries() const;
  std::map<std::string, ChildProject> session_entries_of_kind() const;
  bool session_has_multi_project_parent() const;
  // By key, then by name (ASCII case-insensitive), then by containment
  // either way; only child projects.
  std::optional<ChildProject> find_session_entry(std::string_view query) const;

  // ---- writes of the caller's session ----
  void apply_init_scope(std::string folder, std::optional<std::string> default_search_mode,
                        std::optional<std::string> session_id,
                        std::optional<types::Uuid> workspace_id,
                        std::optional<types::Uuid> project_id);
  // Sets what is given and keeps the rest.
  void update_scope(std::optional<std::string> folder, std::optional<types::Uuid> workspace_id,
                    std::optional<types::Uuid> project_id);
  // Sets all three, absent ones included.
  void replace_scope(std::optional<std::string> folder, std::optional<types::Uuid> workspace_id,
                     std::optional<types::Uuid> project_id);
  // Kept trimmed when 1 to 1024 bytes long; anything else clears it.
  void set_grounding_handle(std::optional<std::string_view> handle);
  void count_context_call();
  void record_token_baseline(std::int64_t tokens);
  void mark_init_complete();
  void set_save_exchange_preference(bool value);
  void set_vexal_capabilities(std::optional<types::VexalRemoteCapabilities> capabilities);
  void set_relation_graph(RelationGraph graph);
  void set_account_state(types::AccountMode mode, bool personal_scope,
                         std::optional<client::AccountContextSnapshot> account_context,
                         std::optional<bool> team_context_disabled);  // absent: kept
  void disable_team_context();
  void clear_team_context_disabled();

  // ---- the caller's tool surface over the gateway ----
  // Read without making a session: a caller that never chose has none.
  std::optional<bool> chosen_adaptive_surface() const;
  void choose_adaptive_surface(std::optional<bool> adaptive);

  // ---- the caller's last automatic binding ----
  // The binding stored for exactly this folder text at most 299 s ago.
  std::optional<FolderBinding> recent_init_result(std::string_view folder) const;
  void remember_init_result(FolderBinding binding, std::string folder);
  void forget_init_result();

  // Puts a callback holding only a weak reference to the manager into the
  // client's refresh slot, replacing any earlier one.
  static void install_refresh_hook(const std::shared_ptr<SessionManager>& manager);

 private:
  struct Maps;
  // Reaches the registry by key, for tests.
  friend struct SessionManagerProbe;

  // The request's key as the scope holds it (compared by address, then by
  // value), hashed by this manager's table.
  struct CarriedDigest {
    const SessionManager* manager = nullptr;
    // Its own copy, or the request scope's key of the node it follows.
    std::optional<SessionKey> own;
    const SessionKey* scoped = nullptr;
    CallerDigest digest;
    bool accepted = false;

    const SessionKey& key() const { return own ? *own : *scoped; }
  };
  static const types::Key<CarriedDigest> REQUEST_DIGEST;
  // The carried digest again when it is of a key equal to the scope's
  // `key`, else the key hashed.
  CarriedDigest carry_digest(const SessionKey& scoped, bool accepted) const;
  CallerDigest digest_of(const SessionKey& key) const;
  // The carried digest when it is this manager's and of `key`.
  const CarriedDigest* carried_for(const SessionKey& key) const;

  WallTime now() const { return clock_(); }
  SessionState fresh_state() const;
  std::shared_ptr<SessionHandle> session_of(const SessionKey& key) const;
  std::shared_ptr<InitSlot> init_slot_of(const SessionKey& key) const;
  // None when the key has no session; asking makes none.
  std::shared_ptr<SessionHandle> existing_session_of(const SessionKey& key) const;
  // The caller's own: the only way the reads and writes reach a session.
  std::shared_ptr<SessionHandle> own_session() const;
  std::shared_ptr<InitSlot> own_init_slot() const;
  template <class F>
  decltype(auto) with_own_key(F&& work) const;

  client::McpClient client_;
  types::ClientConfig config_;  // as the process started
  WallClock clock_;
  std::unique_ptr<Maps> maps_;
};

// Re-initialises the caller's session on the service after a refused call:
// true when the call may be sent again. False at once when the manager is
// gone.
bool session_refresh_task(const std::weak_ptr<SessionManager>& manager);

}  // namespace qx::session

/*
 * Keeps one table entry per caller key, holding that caller's session state and its last automatic
 * binding, and offers reads and writes on the entry of the caller whose request is running. A call
 * usually takes the key from the request context, finds or creates the entry, reusing a digest the
 * request carries when it fits, and runs a small function on the state through its handle. Changes
 * of scope are also passed to the client as workspace and project ids. A hook installed on the
 * client can repeat a session's initialization from the stored scope and keep the grounding handle
 * that comes back.
 */
#include "mcp-session/manager.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <tuple>

#include "mcp-client/calls/session.hpp"
#include "mcp-client/checkout/remote_identity.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-session/checkout_identity.hpp"
#include "mcp-session/session_table.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::session {

using types::Uuid;

namespace {

// Folds ASCII letters only; the size test first avoids lowercasing strings that cannot be equal.
bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && types::ascii_lowercase(a) == types::ascii_lowercase(b);
}

// The length is tested after trimming, in bytes: 1024 is kept, 1025 is dropped whole instead of
// being cut, since a shortened handle would be a different one.
std::optional<std::string> trimmed_handle(std::optional<std::string_view> handle) {
  if (!handle) return std::nullopt;
  const std::string_view trimmed = types::trim_white_space(*handle);
  if (trimmed.empty() || trimmed.size() > 1024) return std::nullopt;
  return std::string(trimmed);
}

// Whole seconds from `then` to `now`, truncated toward zero; negative when
// the clock went back.
std::int64_t whole_seconds_between(WallTime then, WallTime now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - then).count();
}

// Given to the table as a function, not as a value, so that each call reads the settings current
// at that time.
SessionBounds bounds_of_settings() {
  return SessionBounds::of_setting(types::current_settings().http_max_sessions);
}

}  // namespace

// A session and its last automatic binding, kept as one entry: a second
// table ranked and evicted apart, so that a binding outlived its session or
// went while the session stayed.
struct KeptSession {
  explicit KeptSession(SessionState state) : session(std::move(state)) {}
  SessionHandle session;
  InitSlot init_result;
};

struct SessionManager::Maps {
  SessionTable<KeptSession> sessions{bounds_of_settings};
};

WallClock system_wall_clock() {
  return [] { return std::chrono::system_clock::now(); };
}

// An empty clock function is replaced by the system clock, so now() has something to call; passing
// a clock lets the caller control the time limits below.
SessionManager::SessionManager(client::McpClient client, types::ClientConfig config,
                               WallClock clock)
    : client_(std::move(client)),
      config_(std::move(config)),
      clock_(clock ? std::move(clock) : system_wall_clock()),
      maps_(std::make_unique<Maps>()) {}

// Defined here because Maps is complete only in this file, and the unique_ptr needs the complete
// type to delete it.
SessionManager::~SessionManager() = default;

SessionState SessionManager::fresh_state() const {
  SessionState state;
  state.bound_at = now();
  return state;
}

const types::Key<SessionManager::CarriedDigest> SessionManager::REQUEST_DIGEST{};

CallerDigest SessionManager::digest_of(const SessionKey& key) const {
  return maps_->sessions.digest_of(key);
}

// Reuses a digest already carried for this key and otherwise computes one. The result holds the
// address of `scoped`, not a copy, so that key must outlive it.
SessionManager::CarriedDigest SessionManager::carry_digest(const SessionKey& scoped,
                                                          bool accepted) const {
  const CarriedDigest* carried = carried_for(scoped);
  const CallerDigest digest = carried ? carried->digest : digest_of(scoped);
  return CarriedDigest{this, std::nullopt, &scoped, digest, accepted};
}

// A carried digest is used only by the manager that made it and for an equal key; otherwise the
// caller must work out its own. Comparing addresses first spares the full key comparison when both
// are the same object.
const SessionManager::CarriedDigest* SessionManager::carried_for(const SessionKey& key) const {
  const CarriedDigest* carried = types::Context::current().get(REQUEST_DIGEST);
  if (carried == nullptr || carried->manager != this) return nullptr;
  const SessionKey& held = carried->key();
  return &held == &key || held == key ? carried : nullptr;
}

// The key of the running task without a copy when the scope holds one.
template <class F>
decltype(auto) SessionManager::with_own_key(F&& work) const {
  if (const SessionKey* key = types::Context::current().get(client::REQUEST_CALLER_KEY)) {
    return std::forward<F>(work)(*key);
  }
  // The key may be a temporary that lives only until `work` returns, so `work` must not hand back
  // a reference to it.
  return std::forward<F>(work)(SessionKey::current());
}

// Goes through session_of, which creates what is missing, so even a plain query such as
// is_initialized can add a session for the caller.
std::shared_ptr<SessionHandle> SessionManager::own_session() const {
  return with_own_key([this](const SessionKey& key) { return session_of(key); });
}

std::shared_ptr<InitSlot> SessionManager::own_init_slot() const {
  return with_own_key([this](const SessionKey& key) { return init_slot_of(key); });
}

namespace {

// With a digest the table is spared computing it and also learns whether the key was accepted;
// without one it gets only the key and the function that makes a new state.
template <class Table, class Make>
auto kept_of(Table& table, const SessionKey& key, const CallerDigest* digest, bool accepted,
             const Make& make) {
  return digest ? table.lookup_or_create(key, *digest, make, accepted)
                : table.lookup_or_create(key, make);
}

}  // namespace

// The returned pointer addresses the session but shares ownership of the whole KeptSession. An
// entry that leaves the table therefore stays alive while a caller still holds it.
std::shared_ptr<SessionHandle> SessionManager::session_of(const SessionKey& key) const {
  const CarriedDigest* carried = carried_for(key);
  auto kept = kept_of(maps_->sessions, key, carried ? &carried->digest : nullptr,
                      carried && carried->accepted, [this] { return fresh_state(); });
  return std::shared_ptr<SessionHandle>(kept, &kept->session);
}

// The lookup that does not create: a caller without an entry gets null, which has to be tested
// before use.
std::shared_ptr<SessionHandle> SessionManager::existing_session_of(const SessionKey& key) const {
  const CarriedDigest* carried = carried_for(key);
  auto kept = carried ? maps_->sessions.find(key, carried->digest) : maps_->sessions.find(key);
  return kept ? std::shared_ptr<SessionHandle>(kept, &kept->session) : nullptr;
}

// Session and slot share one entry, so asking for the slot of an unknown key creates its session
// as well.
std::shared_ptr<InitSlot> SessionManager::init_slot_of(const SessionKey& key) const {
  const CarriedDigest* carried = carried_for(key);
  auto kept = kept_of(maps_->sessions, key, carried ? &carried->digest : nullptr,
                      carried && carried->accepted, [this] { return fresh_state(); });
  return std::shared_ptr<InitSlot>(kept, &kept->init_result);
}

void SessionManager::remove_session(const SessionKey& key) {
  const CarriedDigest* carried = carried_for(key);
  (void)(carried ? maps_->sessions.remove(key, carried->digest) : maps_->sessions.remove(key));
}

// There are three outcomes. Acceptance is passed to the table for any kind of key, an API key
// refused as unauthenticated goes to drop_refused, and any other refusal returns early and leaves
// the table as it is.
void SessionManager::settle_session(const SessionKey& key, bool accepted, bool unauthenticated) {
  // Only a refused API key of a caller's own is dropped.
  if (!accepted && (!unauthenticated || key.kind != SessionKey::Kind::ApiKey)) return;
  const CarriedDigest* carried = carried_for(key);
  // Worked out after the early return, so a refusal that changes nothing costs no digest.
  const CallerDigest digest = carried ? carried->digest : maps_->sessions.digest_of(key);
  if (accepted) {
    (void)maps_->sessions.accept(key, digest, [this] { return fresh_state(); });
    return;
  }
  (void)maps_->sessions.drop_refused(key, digest);
}

std::size_t SessionManager::session_count() const { return maps_->sessions.size(); }

// ---- reads ----

SessionSnapshot SessionManager::snapshot_state() const {
  return own_session()->read([](const SessionState& s) { return s; });
}

bool SessionManager::is_initialized() const {
  return own_session()->read([](const SessionState& s) { return s.initialized; });
}

// Needs an account context and no disabling flag, then either a membership or an account type of
// team or dual in any letter case. Even then the personal scope wins: type "Dual" gives true with
// personal_scope false and false with it true.
bool SessionManager::team_scope_active() const {
  return own_session()->read([](const SessionState& s) {
    if (s.team_context_disabled || !s.account_context) return false;
    const auto& context = *s.account_context;
    if (context.has_team_membership || ascii_iequals(context.account_type, "team") ||
        ascii_iequals(context.account_type, "dual")) {
      return !s.personal_scope;
    }
    return false;
  });
}

// Reports that the count fell by more than half of the baseline. With a baseline of 8000, 4000 is
// no drop because 4000 is not above 4000, while 3999 is one. A baseline of 0 cannot drop, as 0 is
// not above 0.
bool SessionManager::token_drop_detected(std::int64_t tokens) const {
  const WallTime at_call = now();
  return own_session()->read([&](const SessionState& s) {
    if (s.init_complete || !s.token_baseline_at) return false;
    // Counts of 10,000 and more are no drop however high the baseline was: 100,000 down to 10,000
    // gives false.
    if (tokens > 9'999) return false;
    // Seconds are truncated, so a baseline 659.9 seconds old still counts and one of 660 does not.
    // A clock set back gives a negative age, which passes.
    if (whole_seconds_between(*s.token_baseline_at, at_call) > 659) return false;
    if (!s.token_baseline) return false;
    const std::int64_t baseline = *s.token_baseline;
    // Negative counts become 0, as they do when the baseline is recorded, so both sides of the
    // subtraction follow one rule.
    const std::int64_t current = std::max<std::int64_t>(tokens, 0);
    return baseline - current > baseline / 2;
  });
}

std::optional<bool> SessionManager::save_exchange_preference() const {
  return own_session()->read([](const SessionState& s) { return s.save_exchange_preference; });
}

RelationGraph SessionManager::clone_session_entries() const {
  return own_session()->read([](const SessionState& s) { return s.relation_graph; });
}

// Takes the Child entries and no others, under the keys they have in the graph. The values are
// copied, so the result does not depend on the session afterwards.
std::map<std::string, ChildProject> SessionManager::session_entries_of_kind() const {
  return own_session()->read([](const SessionState& s) {
    std::map<std::string, ChildProject> children;
    for (const auto& [key, entry] : s.relation_graph) {
      if (entry.kind == RelationKind::Child) {
        children.emplace(key, ChildProject{entry.project_id, entry.name, entry.path});
      }
    }
    return children;
  });
}

bool SessionManager::session_has_multi_project_parent() const {
  return own_session()->read([](const SessionState& s) {
    for (const auto& [key, entry] : s.relation_graph) {
      if (entry.kind == RelationKind::Child) return true;
    }
    return false;
  });
}

// Searches the children in three passes: equal key, equal name, then partial match. Separate
// passes let an exact match late in the graph win over a partial one that comes earlier. Letter
// case is ignored for ASCII only.
std::optional<ChildProject> SessionManager::find_session_entry(std::string_view query) const {
  return own_session()->read([&](const SessionState& s) -> std::optional<ChildProject> {
    const RelationGraph& graph = s.relation_graph;
    // An empty query is contained in every string, so without this test the last pass would return
    // the first child.
    if (graph.empty() || query.empty()) return std::nullopt;
    const std::string q = types::ascii_lowercase(query);
    const auto child = [](const RelationEntry& e) {
      return ChildProject{e.project_id, e.name, e.path};
    };
    for (const auto& [key, entry] : graph) {
      if (entry.kind == RelationKind::Child && types::ascii_lowercase(key) == q) {
        return child(entry);
      }
    }
    for (const auto& [key, entry] : graph) {
      if (entry.kind == RelationKind::Child && types::ascii_lowercase(entry.name) == q) {
        return child(entry);
      }
    }
    // Containment counts in both directions: "fix the api tests" finds the key "api" inside the
    // query, and "ap" is found inside "api". When several children fit, the first in the graph's
    // order is returned.
    for (const auto& [key, entry] : graph) {
      if (entry.kind != RelationKind::Child) continue;
      const std::string k = types::ascii_lowercase(key);
      const std::string n = types::ascii_lowercase(entry.name);
      if (q.find(k) != std::string::npos || k.find(q) != std::string::npos ||
          q.find(n) != std::string::npos || n.find(q) != std::string::npos) {
        return child(entry);
      }
    }
    return std::nullopt;
  });
}

// ---- writes ----

void SessionManager::apply_init_scope(std::string folder,
                                      std::optional<std::string> default_search_mode,
                                      std::optional<std::string> session_id,
                                      std::optional<Uuid> workspace_id,
                                      std::optional<Uuid> project_id) {
  // The id is the given one, trimmed, if it is not blank; else the one of the current request;
  // else a new random UUID. The session thus ends up with some id in each case.
  std::string id;
  if (session_id && !types::trim_white_space(*session_id).empty()) {
    id = std::string(types::trim_white_space(*session_id));
  } else if (auto from_request = client::current_request_session_id()) {
    id = std::move(*from_request);
  } else {
    id = Uuid::new_v4().to_string();
  }
  const WallTime at_call = now();
  own_session()->write([&](SessionState& s) {
    s.workspace_id = workspace_id;
    s.project_id = project_id;
    s.folder_path = std::move(folder);
    // Dropped even when the scope is the same as before, unlike in change_scope, because an
    // initialization starts afresh; the saved exchange preference goes as well.
    s.grounding_handle.reset();
    s.initialized = true;
    s.bound_at = at_call;
    s.session_id = std::move(id);
    s.save_exchange_preference.reset();
    s.default_search_mode = std::move(default_search_mode);
  });
  client::set_client_scope_ids(client_, workspace_id, project_id);
}

namespace {

// Sets every scope value (`replace`) or only the given ones; a change of the
// scope drops the grounding handle, and a bound id marks the session.
void change_scope(SessionState& s, std::optional<std::string> folder,
                  std::optional<Uuid> workspace_id, std::optional<Uuid> project_id, bool replace) {
  // make_tuple copies the old values, which the lines below overwrite; the later std::tie only
  // refers to the new ones. Setting the same folder and ids again therefore leaves the grounding
  // handle in place.
  const auto remembered = std::make_tuple(s.workspace_id, s.project_id, s.folder_path);
  if (replace || folder) s.folder_path = std::move(folder);
  if (replace || workspace_id) s.workspace_id = workspace_id;
  if (replace || project_id) s.project_id = project_id;
  if (std::tie(s.workspace_id, s.project_id, s.folder_path) != remembered) {
    s.grounding_handle.reset();
  }
  // Sets the mark but does not take it back: replacing the scope with no ids leaves an initialized
  // session initialized.
  if (s.workspace_id || s.project_id) s.initialized = true;
}

}  // namespace

void SessionManager::update_scope(std::optional<std::string> folder,
                                  std::optional<Uuid> workspace_id,
                                  std::optional<Uuid> project_id) {
  // The ids are read back from the state because the arguments may be partial. If just a project
  // id is given, the client still receives the workspace id the session already had.
  const auto [ws, pj] = own_session()->write([&](SessionState& s) {
    change_scope(s, std::move(folder), workspace_id, project_id, false);
    return std::make_pair(s.workspace_id, s.project_id);
  });
  client::set_client_scope_ids(client_, ws, pj);
}

void SessionManager::replace_scope(std::optional<std::string> folder,
                                   std::optional<Uuid> workspace_id,
                                   std::optional<Uuid> project_id) {
  own_session()->write(
      [&](SessionState& s) { change_scope(s, std::move(folder), workspace_id, project_id, true); });
  // Here the arguments are the complete new scope, so they go to the client as they are, and a
  // missing id is passed on as missing.
  client::set_client_scope_ids(client_, workspace_id, project_id);
}

// A missing, blank or overlong handle clears the stored one instead of leaving the old value.
void SessionManager::set_grounding_handle(std::optional<std::string_view> handle) {
  std::optional<std::string> kept = trimmed_handle(handle);
  own_session()->write([&](SessionState& s) { s.grounding_handle = std::move(kept); });
}

void SessionManager::count_context_call() {
  own_session()->write([](SessionState& s) { ++s.context_calls; });
}

// Starts a new watch for token_drop_detected: clearing init_complete matters, because that check
// answers false while it is set.
void SessionManager::record_token_baseline(std::int64_t tokens) {
  const WallTime at_call = now();
  own_session()->write([&](SessionState& s) {
    s.token_baseline_at = at_call;
    s.token_baseline = std::max<std::int64_t>(tokens, 0);
    s.init_complete = false;
  });
}

// Ends the watch that record_token_baseline began; token_drop_detected stays false until a new
// baseline is recorded.
void SessionManager::mark_init_complete() {
  own_session()->write([](SessionState& s) {
    s.init_complete = true;
    s.token_baseline_at.reset();
    s.token_baseline.reset();
  });
}

void SessionManager::set_save_exchange_preference(bool value) {
  own_session()->write([&](SessionState& s) { s.save_exchange_preference = value; });
}

void SessionManager::set_vexal_capabilities(
    std::optional<types::VexalRemoteCapabilities> capabilities) {
  own_session()->write([&](SessionState& s) { s.vexal_capabilities = std::move(capabilities); });
}

void SessionManager::set_relation_graph(RelationGraph graph) {
  own_session()->write([&](SessionState& s) { s.relation_graph = std::move(graph); });
}

void SessionManager::set_account_state(
    types::AccountMode mode, bool personal_scope,
    std::optional<client::AccountContextSnapshot> account_context,
    std::optional<bool> team_context_disabled) {
  own_session()->write([&](SessionState& s) {
    s.account_mode = mode;
    s.personal_scope = personal_scope;
    // Must come before the move on the next line. Without a new context the stored one is cleared,
    // but the user id from the earlier one stays.
    if (account_context) s.team_context_user_id = account_context->user_id;
    s.account_context = std::move(account_context);
    // A missing value leaves the flag as it was, so the caller need not know its present state.
    if (team_context_disabled) s.team_context_disabled = *team_context_disabled;
  });
}

// Changes the stored account context along with the two flags, so code that reads the membership
// or the selected context from a snapshot sees the same answer as team_scope_active.
void SessionManager::disable_team_context() {
  own_session()->write([](SessionState& s) {
    s.personal_scope = true;
    s.team_context_disabled = true;
    if (s.account_context) {
      s.account_context->has_team_membership = false;
      s.account_context->selected_context = "personal";
    }
  });
}

// Lifts the flag alone. The personal scope and the membership cleared by disable_team_context
// stay, so team_scope_active remains false until set_account_state stores new values.
void SessionManager::clear_team_context_disabled() {
  own_session()->write([](SessionState& s) { s.team_context_disabled = false; });
}

// ---- tool surface ----

std::optional<bool> SessionManager::chosen_adaptive_surface() const {
  // Looks without creating, so asking for the choice adds no entry to the table. No session and a
  // session without a choice both give none.
  const std::shared_ptr<SessionHandle> session =
      with_own_key([this](const SessionKey& key) { return existing_session_of(key); });
  if (!session) return std::nullopt;
  return session->read([](const SessionState& s) { return s.adaptive_surface; });
}

// Passing none withdraws an earlier choice; the session is created if the caller has none yet.
void SessionManager::choose_adaptive_surface(std::optional<bool> adaptive) {
  own_session()->write([adaptive](SessionState& s) { s.adaptive_surface = adaptive; });
}

// ---- init-result slot ----

std::optional<FolderBinding> SessionManager::recent_init_result(std::string_view folder) const {
  const WallTime at_call = now();
  return own_init_slot()->read(
      [&](const std::optional<CachedInitResult>& slot) -> std::optional<FolderBinding> {
        // The folder must match byte for byte; another spelling of the same folder is a miss.
        if (!slot || slot->folder != folder) return std::nullopt;
        // Seconds are truncated, so a binding is served up to 299.9 seconds after it was stored
        // and no longer from 300. A clock set back makes the age negative, which also passes.
        if (whole_seconds_between(slot->stored_at, at_call) > 299) return std::nullopt;
        return slot->binding;
      });
}

// There is one slot per session, so a binding for another folder replaces the one before it.
void SessionManager::remember_init_result(FolderBinding binding, std::string folder) {
  const WallTime at_call = now();
  own_init_slot()->write([&](std::optional<CachedInitResult>& slot) {
    slot = CachedInitResult{std::move(binding), std::move(folder), at_call};
  });
}

void SessionManager::forget_init_result() {
  own_init_slot()->write([](std::optional<CachedInitResult>& slot) { slot.reset(); });
}

// ---- session refresh ----

void SessionManager::install_refresh_hook(const std::shared_ptr<SessionManager>& manager) {
  // The manager holds the client and the client holds the hook. A shared pointer in the hook would
  // close that circle and keep the manager alive for good.
  std::weak_ptr<SessionManager> weak = manager;
  manager->client_.set_session_refresh_hook(
      client::SessionRefreshHook([weak] { return session_refresh_task(weak); }));
}

bool session_refresh_task(const std::weak_ptr<SessionManager>& weak) {
  // The lock keeps the manager alive through the whole refresh, including the request; if it is
  // already gone, the refresh reports false.
  const std::shared_ptr<SessionManager> manager = weak.lock();
  if (!manager) return false;

  // The refused request's caller's own session. A remote caller's folder
  // is a name given by that caller, not a folder of this machine: neither
  // it nor a repository read from it goes out.
  SessionSnapshot scope = manager->snapshot_state();
  // Clears the folder in this local copy; the session itself keeps it.
  if (client::current_caller_is_remote()) scope.folder_path.reset();
  if (!scope.workspace_id) {
    spdlog::warn("[session-refresh] no workspace_id in session state, cannot refresh");
    return false;
  }

  client::SessionInitRequestBody request;
  request.workspace_id = scope.workspace_id;
  request.project_id = scope.project_id;
  request.folder_path = scope.folder_path;
  if (scope.folder_path) {
    // A folder that is no checkout, or names no single remote, is sent
    // without an address; that is no failure of the refresh.
    auto identity = repository_remote_identity_of_checkout(*scope.folder_path);
    if (identity && *identity) request.repository_url = client::repository_identity_https_url(**identity);
  }

  // A 403 on the re-init itself must not start another refresh.
  client::RequestOptions options;
  options.allow_refresh = false;
  auto reply = client::session_init(manager->client(), request, options);
  if (!reply) {
    spdlog::warn("[session-refresh] re-init failed: {}", types::to_string(reply.error()));
    return false;
  }

  // The view points into the reply, so the reply has to live until set_grounding_handle has made
  // its own copy.
  std::optional<std::string_view> handle;
  const nlohmann::json& value = reply->get();
  if (value.is_object()) {
    if (auto it = value.find("grounding_handle"); it != value.end() && it->is_string()) {
      handle = it->get_ref<const std::string&>();
    }
  }
  // A reply without a string handle passes none here, which clears the stored handle.
  manager->set_grounding_handle(handle);
  client::set_client_scope_ids(manager->client(), scope.workspace_id, scope.project_id);
  spdlog::warn("[session-refresh] re-init succeeded");
  return true;
}

}  // namespace qx::session

/*
 * Runs the periodic refresh of local project indexes and parses the settings that steer it. Each
 * pass flows one way: registered folders are merged into roots, roots are classified into
 * candidates, candidates are ordered and cut to the tick's limit, and the rest are refreshed under
 * a semaphore. The cooldown map links the passes: `run_pass` stamps it and `classify` reads it.
 * Clocks, sleep, home folder and services come in through `KeeperServices`, so the loop itself
 * touches no global clock.
 */
#include "mcp-tools/domains/keeper/index_keeper.hpp"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <utility>

#include "mcp-client/ingest/indexed_projects.hpp"
#include "mcp-client/state_file.hpp"
#include "mcp-tools/domains/keeper/keeper_log.hpp"
#include "mcp-types/settings/client_config.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

namespace {

// Ticks longer than this mean "practically never" and keep the grid
// arithmetic inside the clock's range.
constexpr std::uint64_t kLongestTickSecs = 100ULL * 365 * 24 * 3600;

// The view points into the caller's string, which must outlive it. A value that is set but blank
// gives an empty view, not nullopt, so the parsers have to reject empty text themselves.
std::optional<std::string_view> trimmed_setting(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return types::trim_white_space(*value);
}

// Accepts one leading sign and then digits only: "+5" gives 5, while "", "-" and "5s" give
// nullopt.
std::optional<std::int64_t> parse_signed(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate toward the sign so that the most negative value fits.
  std::int64_t n = 0;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (negative) {
      // Tests before multiplying, since signed overflow is undefined. With n at
      // -922337203685477580, the digit 8 passes and yields exactly the minimum; for 9 the bound
      // becomes -922337203685477579 and the text is refused.
      if (n < (kMin + digit) / 10) return std::nullopt;
      n = n * 10 - digit;
    } else {
      if (n > (kMax - digit) / 10) return std::nullopt;
      n = n * 10 + digit;
    }
  }
  return n;
}

// A missing member, a non-string and a text that is no UUID all come back as nullopt, so one bad
// registry entry can't end the pass.
std::optional<types::Uuid> keeper_uuid_member(const nlohmann::json& object, std::string_view name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  auto parsed = types::Uuid::parse(it->get_ref<const std::string&>());
  if (!parsed) return std::nullopt;
  return *parsed;
}

// Whole seconds from `since` to `now`; an instant after `now` counts as 0.
std::int64_t elapsed_secs(steady_clock::time_point now, steady_clock::time_point since) {
  if (since >= now) return 0;
  // Fractions are cut off, so 1799.9 seconds count as 1799 and a cooldown of 1800 is not over yet.
  return std::chrono::duration_cast<std::chrono::seconds>(now - since).count();
}

// `elapsed` must not be negative, or the cast would turn it into a huge number that always passes;
// `elapsed_secs` ensures this. Reaching the cooldown exactly counts as over.
bool cooled_down(std::int64_t elapsed, std::uint64_t cooldown) {
  return static_cast<std::uint64_t>(elapsed) >= cooldown;
}

// Waits for a task the daemon spawned; gives up when the runtime stops, since
// a stopping runtime drops queued work, which then never finishes, and
// abandons threads that outlive its short grace period.
void await_task(types::Task<void>& task, const std::stop_token& stop) {
  // Joins in 20 ms slices so that a stop request is noticed soon even while the refresh is still
  // running.
  while (!stop.stop_requested()) {
    try {
      if (task.join_for(types::Deadline::after(std::chrono::milliseconds(20)))) return;
    } catch (...) {
      return;  // a refresh that ended abnormally is ignored
    }
  }
}

}  // namespace

std::uint64_t setting_u64_or(const std::optional<std::string>& value, std::uint64_t fallback) {
  const auto text = trimmed_setting(value);
  if (!text) return fallback;
  const auto n = types::env_parse::count(*text);
  // 0 is treated like an unparsable value, so the result is 0 only when the fallback is.
  return n && *n != 0 ? *n : fallback;
}

std::size_t setting_usize_or(const std::optional<std::string>& value, std::size_t fallback) {
  // Passing 0 as the fallback makes it the mark for "no usable value". The range test matters
  // where size_t is narrower than 64 bits: a larger number takes the fallback instead of being
  // truncated.
  const std::uint64_t n = setting_u64_or(value, 0);
  if (n == 0 || n > std::numeric_limits<std::size_t>::max()) return fallback;
  return static_cast<std::size_t>(n);
}

std::int64_t setting_positive_secs_or(const std::optional<std::string>& value,
                                      std::int64_t fallback) {
  const auto text = trimmed_setting(value);
  if (!text) return fallback;
  const auto n = parse_signed(*text);
  return n && *n >= 1 ? *n : fallback;
}

// With these non-zero fallbacks no field can end up 0. `run` relies on that when it divides by the
// tick period, and the semaphore gets at least one permit.
KeepWarmSettings KeepWarmSettings::from_settings(const types::Settings& settings) {
  KeepWarmSettings s;
  s.tick_secs = setting_u64_or(settings.keep_warm_tick_secs, 180);
  s.cooldown_secs = setting_u64_or(settings.keep_warm_cooldown_secs, 1800);
  s.max_per_tick = setting_usize_or(settings.keep_warm_max_per_tick, 6);
  s.max_concurrent = setting_usize_or(settings.keep_warm_max_concurrent, 2);
  return s;
}

// Only the four listed words switch it off; unset, empty and unknown values leave the daemon on.
bool keep_warm_enabled(const std::optional<std::string>& value) {
  if (!value) return true;
  const std::string word = types::env_parse::normalise_word(*value);
  return !(word == "0" || word == "no" || word == "off" || word == "false");
}

// Symlinks and different spellings of one folder resolve to the same key, which lets the two
// registries be compared and the cooldowns be found again. When the folder can't be resolved, its
// text serves as the key.
fs::path keep_warm_key(std::string_view folder) {
  std::error_code ec;
  fs::path canonical = fs::canonical(fs::path(folder), ec);
  return ec ? fs::path(folder) : canonical;
}

void add_keep_warm_root(KeepWarmRoots& roots, KeepWarmConflicts& conflicts, std::string_view folder,
                        const std::optional<types::Uuid>& project_id,
                        const std::optional<types::Uuid>& workspace_id, bool allow_broad) {
  if (!project_id) return;
  // With an error code, a folder that can't be examined counts as no directory instead of
  // throwing.
  std::error_code ec;
  if (!fs::is_directory(fs::path(folder), ec) ||
      !root_allows_index_maintenance(folder, allow_broad)) {
    return;
  }
  fs::path key = keep_warm_key(folder);
  // Without this test a third entry for a conflicting folder would find no stored root and bring
  // the folder back.
  if (conflicts.contains(key)) return;
  auto existing = roots.find(key);
  if (existing == roots.end()) {
    roots.emplace(std::move(key), KeepWarmRoot{std::string(folder), *project_id, workspace_id});
    return;
  }
  KeepWarmRoot& stored = existing->second;
  // Workspaces clash only when both sides name one. Project P without a workspace, then P with W,
  // merge into P with W; a later P with another workspace is a conflict.
  const bool conflict = stored.project_id != *project_id || (stored.workspace_id && workspace_id &&
                                                             *stored.workspace_id != *workspace_id);
  if (conflict) {
    roots.erase(existing);
    conflicts.insert(std::move(key));
    keeper_log(KeeperLevel::Warn,
               "keep-warm skipped one root because its project/workspace registries conflict",
               {{"project_id", project_id->to_string()}, {"path", std::string(folder)}});
    return;
  }
  // The first entry keeps its folder text and project; a later one can only fill in a missing
  // workspace.
  if (!stored.workspace_id) stored.workspace_id = workspace_id;
}

KeeperServices KeeperServices::for_process(types::Runtime* runtime) {
  KeeperServices s;
  s.settings = types::current_settings();
  s.home = [] { return client::user_home_folder(); };
  s.monotonic_now = [] { return steady_clock::now(); };
  s.utc_now = [] { return std::chrono::system_clock::now(); };
  // The token is copied into the function. A default-constructed token has no stop state, so
  // without a runtime `stop_requested` stays false and the sleep ends only at its deadline.
  s.sleep_until = [stop = runtime != nullptr ? runtime->stop_token()
                                             : std::stop_token()](steady_clock::time_point until) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // The predicate is constantly false, so spurious wake-ups go back to waiting; only the
    // deadline or a stop request ends the wait.
    cv.wait_until(lock, stop, until, [] { return false; });
    return !stop.stop_requested();
  };
  s.bindings = std::make_shared<LocalCheckoutBindings>();
  // Copies `home` and `utc_now`, so both must be assigned before this line.
  s.index_state = std::make_shared<RegistryFileIndexState>(s.home, s.utc_now);
  s.ingest = std::make_shared<LocalRefreshIngest>();
  s.runtime = runtime;
  return s;
}

KeepWarmDaemon::KeepWarmDaemon(client::McpClient client, KeeperServices services)
    : client_(std::move(client)),
      services_(std::move(services)),
      settings_(KeepWarmSettings::from_settings(services_.settings)) {}

void KeepWarmDaemon::run() {
  const auto period = std::chrono::duration_cast<steady_clock::duration>(std::chrono::seconds(
      static_cast<std::int64_t>(std::min(settings_.tick_secs, kLongestTickSecs))));
  keeper_log(KeeperLevel::Info, "keep-warm daemon started (tick " +
                                    std::to_string(settings_.tick_secs) + "s, cooldown " +
                                    std::to_string(settings_.cooldown_secs) + "s, max " +
                                    std::to_string(settings_.max_per_tick) + "/tick, " +
                                    std::to_string(settings_.max_concurrent) + " concurrent)");
  // The first due instant is the present, so the first pass does not wait for a whole period.
  Instant due = services_.monotonic_now();
  for (;;) {
    if (!services_.sleep_until(due)) return;
    const Instant fired = services_.monotonic_now();
    // The next tick stays on the grid: after a late tick it is the first
    // grid point past the moment this one fired.
    Instant next = due + period;
    // Due at 100 s with a 180 s period and fired at 500 s: 400 / 180 is 2, plus 1 is 3, so the
    // next tick is at 640 s. This is worked out before the pass, whose own duration therefore does
    // not shift the grid.
    if (fired > due) next = due + period * ((fired - due) / period + 1);
    run_pass();
    due = next;
  }
}

void KeepWarmDaemon::run_pass() {
  // Goes first so that the enumeration below reads the registry after pruning.
  prune_local_index_registry(services_.home, services_.utc_now, *services_.index_state);
  const Instant now = services_.monotonic_now();
  // Keeps the map from growing with folders no longer refreshed. Removing an expired entry changes
  // no decision, since `classify` treats a missing entry like one that has cooled down.
  std::erase_if(cooldowns_, [&](const auto& entry) {
    return cooled_down(elapsed_secs(now, entry.second), settings_.cooldown_secs);
  });

  std::vector<KeepWarmCandidate> candidates = classify(enumerate_roots(), now);
  if (candidates.empty()) return;
  // Must precede the cut, which drops candidates from the end. Dropped ones get no cooldown stamp
  // and can be chosen on the next tick.
  order_keep_warm_candidates(candidates);
  if (candidates.size() > settings_.max_per_tick) candidates.resize(settings_.max_per_tick);
  keeper_log(KeeperLevel::Info, "keep-warm: refreshing " + std::to_string(candidates.size()) +
                                    " project(s) this tick");

  auto semaphore = std::make_shared<PassSemaphore>(settings_.max_concurrent);
  const std::stop_token stop =
      services_.runtime != nullptr ? services_.runtime->stop_token() : std::stop_token();
  std::vector<types::Task<void>> refreshes;
  for (const auto& candidate : candidates) {
    if (stop.stop_requested()) break;
    // Stamped before the permit is awaited, whatever the refresh's outcome.
    cooldowns_[keep_warm_key(candidate.folder)] = services_.monotonic_now();
    // The permit is taken here and not inside the job, so waiting refreshes don't occupy threads
    // of the blocking pool.
    auto permit = PassSemaphore::acquire(semaphore);
    // Without a runtime the refreshes run one after another on this thread.
    if (services_.runtime == nullptr) {
      keep_warm_refresh_task(candidate, client_, *services_.ingest, std::move(permit));
      continue;
    }
    // Runtime jobs must be copyable; the permit rides in a shared box.
    auto held = std::make_shared<PassSemaphore::Permit>(std::move(permit));
    // The job owns copies or shared handles of all it uses and captures no `this`: on a stop
    // `await_task` gives up, so a job can outlive the pass and the daemon.
    refreshes.push_back(services_.runtime->spawn_blocking(
        [client = client_, candidate, ingest = services_.ingest, held]() mutable {
          keep_warm_refresh_task(candidate, client, *ingest, std::move(*held));
        }));
  }
  for (auto& refresh : refreshes) await_task(refresh, stop);
}

// The index registry is read before the folder mappings, so its spelling of a folder is the one
// kept. It supplies no workspace; a mapping for the same folder can add one.
KeepWarmRoots KeepWarmDaemon::enumerate_roots() const {
  KeepWarmRoots roots;
  const auto home = services_.home();
  if (!home) return roots;
  KeepWarmConflicts conflicts;

  if (const auto projects = client::IndexedProjects(home).projects()) {
    for (const auto& [folder, entry] : projects->get().items()) {
      // An entry that is not an object yields no project, which `add_keep_warm_root` then ignores.
      const auto project = entry.is_object() ? keeper_uuid_member(entry, "project_id") : std::nullopt;
      add_keep_warm_root(roots, conflicts, folder, project, std::nullopt,
                         services_.settings.allow_broad_ingest);
    }
  }

  if (const auto mappings = read_json_file(folder_mappings_path(*home))) {
    const nlohmann::json& value = mappings->get();
    const nlohmann::json* list = nullptr;
    // Two layouts are accepted, a bare array or an object with a "mappings" array; any other shape
    // adds no roots.
    if (value.is_array()) {
      list = &value;
    } else if (value.is_object()) {
      auto member = value.find("mappings");
      if (member != value.end() && member->is_array()) list = &*member;
    }
    if (list != nullptr) {
      for (const auto& mapping : *list) {
        if (!mapping.is_object()) continue;
        auto path = mapping.find("path");
        if (path == mapping.end() || !path->is_string()) continue;
        add_keep_warm_root(roots, conflicts, path->get_ref<const std::string&>(),
                           keeper_uuid_member(mapping, "project_id"), keeper_uuid_member(mapping, "workspace_id"),
                           services_.settings.allow_broad_ingest);
      }
    }
  }
  return roots;
}

// A root must pass the binding check and its cooldown before its index age is looked at. A known
// age gives Aging or Stale, a recorded start without an age gives Stranded, and neither gives
// Seed.
std::vector<KeepWarmCandidate> KeepWarmDaemon::classify(const KeepWarmRoots& roots,
                                                        Instant now) const {
  std::vector<KeepWarmCandidate> candidates;
  for (const auto& [key, root] : roots) {
    const auto bound =
        verify_maintenance_binding(*services_.bindings, root.folder, root.workspace_id,
                                   root.project_id, "keep_warm_enumeration");
    if (!bound) continue;
    if (auto cooling = cooldowns_.find(key);
        cooling != cooldowns_.end() &&
        !cooled_down(elapsed_secs(now, cooling->second), settings_.cooldown_secs)) {
      continue;
    }
    const auto age = services_.index_state->seconds_since_last_index(root.folder);
    KeepWarmReason reason = KeepWarmReason::Seed;
    if (age) {
      // With the fallback of 300, an age of 299 is skipped, 300 is Aging and 172800 is already
      // Stale.
      if (*age < setting_positive_secs_or(services_.settings.keep_warm_aging_secs, 300)) continue;
      reason = *age >= kStaleIndexSecs ? KeepWarmReason::Stale : KeepWarmReason::Aging;
    } else if (const auto started =
                   services_.index_state->indexing_started_at_for_folder(root.folder)) {
      // Uses the wall clock, as the start is a recorded time and not a steady-clock instant. A
      // start in the future gives a negative value and is skipped like a recent run.
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::seconds>(services_.utc_now() - *started).count();
      // Younger runs are taken to be still in progress.
      if (elapsed < kStrandedIndexSecs) continue;
      reason = KeepWarmReason::Stranded;
    }
    candidates.push_back({root.folder, root.project_id, bound, reason, age});
  }
  return candidates;
}

void order_keep_warm_candidates(std::vector<KeepWarmCandidate>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const KeepWarmCandidate& a, const KeepWarmCandidate& b) {
                     // Two candidates without an age compare as equal, as a strict weak ordering
                     // requires, and keep their order. Ages 400, none and 200000 come out as none,
                     // 200000, 400.
                     if (!a.age || !b.age) return !a.age && b.age;
                     return *a.age > *b.age;
                   });
}

void index_keeper_loop(client::McpClient client, KeeperServices services) {
  // The daemon lives on this thread's stack, so its cooldowns are lost when the loop returns.
  KeepWarmDaemon daemon(std::move(client), std::move(services));
  daemon.run();
}

bool spawn_keep_warm_daemon(const client::McpClient& client, KeeperServices services) {
  if (!keep_warm_enabled(services.settings.keep_warm)) {
    keeper_log(KeeperLevel::Debug, "keep-warm daemon disabled via QUORVELANTRIX_KEEP_WARM");
    return false;
  }
  // Copied out first, because `services` is moved into the job while the call is made through this
  // pointer.
  types::Runtime* runtime = services.runtime;
  if (runtime == nullptr) return false;
  // The blocking pool: the daemon sleeps and waits, and must not hold one
  // of the fixed workers that serve tool calls.
  runtime
      ->spawn_blocking([client, services = std::move(services)]() mutable {
        index_keeper_loop(std::move(client), std::move(services));
      })
      .detach();
  return true;
}

}  // namespace qx::tools

/*
 * Keeps workspaces, projects, indexed file lists and prepared replies in memory and serves them
 * through routes registered on a FakeService. One State is shared by the route handlers and the
 * ProjectStore handles, so a test's change shows in the next reply and a request's change shows in
 * the test's next read. Handlers take the state's mutex, look first for a failure set by the test
 * where the route supports one, and then read or change the lists. The free helpers that take a
 * State expect the lock to be held already, while the public methods take it themselves, so a
 * handler must release it before calling one. Registration order matters where two patterns match
 * the same path.
 */
#include "project_store.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

namespace qx::testing {

using StoreJson = nlohmann::json;

struct StoreIndexRoutes;

struct ProjectStore::State {
  // Guards every field below, including what index_routes points at. It is not recursive: locking
  // it twice on one thread is undefined behaviour and commonly a deadlock.
  mutable std::mutex mu;
  std::vector<FakeWorkspace> workspaces;
  std::vector<FakeProject> projects;
  // Bodies of project create requests in arrival order, recorded before validation, so an attempt
  // answered with 422 is listed too. Projects added by add_project do not appear here.
  std::vector<StoreJson> created;
  std::vector<StoreJson> created_workspaces;
  // While this is empty, the account route answers 404.
  std::optional<StoreJson> account_context;
  // A reply here replaces the route's normal answer on each request until heal() removes it.
  std::map<StoreRoute, Reply> failures;
  // Keyed by route and id, and read only through store_record_failure, which the single-workspace
  // and single-project GET routes use.
  std::map<std::pair<StoreRoute, std::string>, Reply> record_failures;
  // Whole reply bodies by workspace id; a known workspace without an entry lists as an empty
  // array.
  std::map<std::string, StoreJson> workspace_members;
  std::map<std::string, StoreJson> workspace_index_settings;
  // One counter for workspaces and projects, so an issued workspace id never equals an issued
  // project id.
  std::size_t issued = 0;
  // One prepared reply per view, used for whichever stored project is asked about.
  std::map<ProjectStore::View, Reply> views;
  // Paths by project id. The transparent comparator lets find() take a string_view without
  // building a string.
  std::map<std::string, std::vector<std::string>, std::less<>> indexed_files;
  std::map<std::string, std::string, std::less<>> descriptions;  // set by PUT
  // The type is still incomplete here. A shared_ptr allows that because its deleter is fixed where
  // the object is made.
  std::shared_ptr<StoreIndexRoutes> index_routes;  // the index routes' own
};

namespace {

// Which store belongs to which fake: the routes hold the state, so an entry
// expires with the fake that owned it.
std::mutex& store_registry_mutex() {
  // A function-local static is built on first use, and its initialization is thread-safe.
  static std::mutex mu;
  return mu;
}
std::map<const FakeService*, std::weak_ptr<ProjectStore::State>>& store_registry() {
  // An expired entry stays in the map until an install on a fake at the same address overwrites
  // it, so readers must test the result of lock().
  static std::map<const FakeService*, std::weak_ptr<ProjectStore::State>> registry;
  return registry;
}

// The text is 36 characters plus the terminator, hence 37 bytes. The counter is raised first and
// printed as 12 hex digits: the first id ends in 000000000001, the tenth in 00000000000a.
std::string fresh_store_id(ProjectStore::State& s) {
  char text[37];
  std::snprintf(text, sizeof text, "5e000000-0000-4000-8000-%012zx", ++s.issued);
  return text;
}

// Returns the raw value of the first pair with that name, still percent-encoded. Whole names are
// compared, so in "page_size=5&page=2" the key "page" gives "2". A name without "=" gives an empty
// string, which differs from the none returned for an absent key.
std::optional<std::string> store_query_value(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (pair.substr(0, eq) == key) {
      return std::string(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// A positive number, the default when absent, none when malformed.
std::optional<std::size_t> store_page_number(const RecordedRequest& r, std::string_view key,
                                             std::size_t fallback) {
  // Absent and malformed must stay apart: the first gives the fallback, the second a 422 in
  // store_page.
  auto text = store_query_value(r.query, key);
  if (!text) return fallback;
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  // from_chars stops at the first character it cannot use, so "12x" parses as 12 and is refused
  // only because the end was not reached. Empty text and a number too large for size_t set an
  // error code, and 0 is refused by value.
  if (ec != std::errc() || end != text->data() + text->size() || value == 0) return std::nullopt;
  return value;
}

// An unset workspace or repository address is written as an explicit null, so both keys are
// present in the record. A description set by PUT is not part of it.
StoreJson store_project_json(const FakeProject& p) {
  StoreJson out = {{"id", p.id}, {"name", p.name}};
  out["workspace_id"] = p.workspace_id ? StoreJson(*p.workspace_id) : StoreJson();
  out["repository_url"] = p.repository_url ? StoreJson(*p.repository_url) : StoreJson();
  return out;
}

// The times are constants, so the reply does not depend on the clock.
StoreJson store_workspace_json(const FakeWorkspace& w) {
  return {{"id", w.id},
          {"name", w.name},
          {"description", nullptr},
          {"created_at", "2026-01-01T00:00:00Z"},
          {"updated_at", "2026-01-01T00:00:00Z"}};
}

// One page of `all`, shaped as the service pages its listings.
Reply store_page(const RecordedRequest& r, const std::vector<StoreJson>& all) {
  // Pages count from 1. A page beyond the end is no error: it answers with an empty items array
  // and the true total.
  const auto page = store_page_number(r, "page", 1);
  const auto size = store_page_number(r, "page_size", ProjectStore::kDefaultPageSize);
  if (!page || !size) return replies::error(422, "page and page_size must be positive integers");
  StoreJson items = StoreJson::array();
  const std::size_t total = all.size();
  // Compared without multiplying, so a huge page number cannot wrap.
  const bool past_end = *page - 1 > total / *size;
  // With 5 items at 2 per page, page 3 starts at index 4 and holds one item. Page 4 gives 3 > 2,
  // so it starts at 5, the total, and holds none. The product is computed only when it cannot
  // exceed the total.
  const std::size_t first = past_end ? total : (*page - 1) * *size;
  for (std::size_t i = first; i < total && i < first + *size; ++i) items.push_back(all[i]);
  // Rounds up: 5 items at 2 per page make (5 + 1) / 2 = 3 pages. An empty list has 0 pages, so
  // has_next is false on page 1.
  const std::size_t pages = (total + *size - 1) / *size;
  return replies::json(StoreJson{
      {"items", std::move(items)},
      {"page", *page},
      {"per_page", *size},
      {"total", total},
      {"total_pages", pages},
      {"has_next", *page < pages},
      {"has_prev",
       *page > 1}}.dump());
}

// Returns a copy of the reply, so the stored failure stays in force for later requests.
std::optional<Reply> store_failure(const ProjectStore::State& s, StoreRoute route) {
  auto it = s.failures.find(route);
  if (it == s.failures.end()) return std::nullopt;
  return it->second;
}

std::optional<Reply> store_record_failure(const ProjectStore::State& s, StoreRoute route,
                                          const std::string& id) {
  // A failure set for the whole route wins over one set for a single id.
  if (auto failed = store_failure(s, route)) return failed;
  auto it = s.record_failures.find({route, id});
  if (it == s.record_failures.end()) return std::nullopt;
  return it->second;
}

Reply store_create_workspace(ProjectStore::State& s, const RecordedRequest& r) {
  // With exceptions turned off, a body that is not JSON comes back as a discarded value instead of
  // throwing. It is recorded as null and then refused by the object check.
  StoreJson body = StoreJson::parse(r.body, nullptr, false);
  s.created_workspaces.push_back(body.is_discarded() ? StoreJson() : body);
  // The order of the tests matters: contains() guards the indexing, which would otherwise insert a
  // null "name" into the body, and the type test guards get<std::string>(), which throws on
  // another type.
  if (!body.is_object() || !body.contains("name") || !body["name"].is_string() ||
      body["name"].get<std::string>().empty()) {
    return replies::error(422, "name is required");
  }
  // An id is drawn only once the body is accepted, so refused requests leave no gaps in the
  // numbering.
  FakeWorkspace made{fresh_store_id(s), body["name"].get<std::string>()};
  s.workspaces.push_back(made);
  return replies::json(store_workspace_json(made).dump(), 201);
}

Reply store_create_project(ProjectStore::State& s, const RecordedRequest& r) {
  StoreJson body = StoreJson::parse(r.body, nullptr, false);
  // Recorded ahead of the checks, so created() shows what the client sent even when it is refused.
  s.created.push_back(body.is_discarded() ? StoreJson() : body);
  if (!body.is_object() || !body.contains("name") || !body["name"].is_string() ||
      body["name"].get<std::string>().empty()) {
    return replies::error(422, "name is required");
  }
  FakeProject made;
  made.id = fresh_store_id(s);
  made.name = body["name"].get<std::string>();
  // A workspace_id of another type is ignored and the project is left without a workspace. The id
  // is not compared with the stored workspaces.
  if (body.contains("workspace_id") && body["workspace_id"].is_string()) {
    made.workspace_id = body["workspace_id"].get<std::string>();
  }
  if (body.contains("repository_url") && body["repository_url"].is_string()) {
    made.repository_url = body["repository_url"].get<std::string>();
  }
  s.projects.push_back(made);
  return replies::json(store_project_json(made).dump(), 201);
}

// ---- project views ----

// Query values as the routes compare them.
std::string store_percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both hex digits must be present and valid, otherwise the percent sign is copied as it
    // stands: "%2F" becomes "/", while "%4" and "%zz" stay unchanged. A plus sign is not turned
    // into a space.
    if (text[i] == '%' && i + 2 < text.size()) {
      unsigned value = 0;
      const auto [end, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
      // from_chars also succeeds after a single digit, as in "%4z", so the end position is checked
      // as well.
      if (ec == std::errc() && end == text.data() + i + 3) {
        out.push_back(static_cast<char>(value));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Unlike store_page_number this accepts 0 and leaves the default to the caller.
std::optional<std::size_t> views_number(const RecordedRequest& r, std::string_view key) {
  auto text = store_query_value(r.query, key);
  if (!text) return std::nullopt;
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size()) {
    // Malformed text counts as the largest number instead of an error: as an offset it is clamped
    // to the end and gives an empty page, as a limit it caps nothing.
    return std::numeric_limits<std::size_t>::max();
  }
  return value;
}

Reply views_files_page(const ProjectStore::State& s, const RecordedRequest& r,
                       const std::string& project_id) {
  // An object that outlives the call, so `all` can be a reference in both cases and the stored
  // list is not copied.
  static const std::vector<std::string> kNone;
  const auto it = s.indexed_files.find(project_id);
  const std::vector<std::string>& all = it == s.indexed_files.end() ? kNone : it->second;
  // Clamped to the list's size, so an offset past the end gives an empty page, still with the full
  // total.
  const std::size_t offset = std::min(views_number(r, "offset").value_or(0), all.size());
  const std::size_t limit = views_number(r, "limit").value_or(100);
  StoreJson files = StoreJson::array();
  // Counts from the offset by subtraction, because offset + limit could wrap when the limit is the
  // largest number.
  for (std::size_t i = offset; i < all.size() && i - offset < limit; ++i) {
    // The reported size is the length of the path text, since the store holds no file contents.
    files.push_back({{"path", all[i]}, {"size", all[i].size()}});
  }
  StoreJson body = {{"files", std::move(files)}, {"total", all.size()}};
  const auto installation = store_query_value(r.query, "installation_id");
  const auto locator = store_query_value(r.query, "checkout_locator");
  // The scope is echoed only when the request names both halves; one alone leaves it out.
  if (installation && locator) {
    body["checkout_scope"] = {{"installation_id", store_percent_decoded(*installation)},
                              {"checkout_locator", store_percent_decoded(*locator)},
                              {"matched", true}};
  }
  return replies::json(body.dump());
}

Reply views_answer(const ProjectStore::State& s, ProjectStore::View view,
                   const RecordedRequest& r) {
  // sizeof counts the terminating zero, hence the minus one. The cut relies on the route pattern
  // having matched, so the path is known to start with this prefix. "/api/v1/projects/p1/files"
  // leaves "p1/files", and the next line keeps "p1".
  const std::string_view after = std::string_view(r.path).substr(sizeof("/api/v1/projects/") - 1);
  const std::string id(after.substr(0, after.find('/')));
  const auto project = std::find_if(s.projects.begin(), s.projects.end(),
                                    [&](const FakeProject& p) { return p.id == id; });
  // The project is looked up before the prepared replies, so an unknown id gets 404 even when
  // set_view has replaced this view.
  if (project == s.projects.end()) {
    // The code is in upper case here, while the record routes below answer "not_found"; a test
    // that compares codes must use the one of its route.
    return replies::json(R"({"error":{"message":"Project not found","code":"NOT_FOUND"}})", 404);
  }
  if (auto set = s.views.find(view); set != s.views.end()) return set->second;
  const auto files = s.indexed_files.find(id);
  // Counted from the list set_indexed_files writes, so a merge, a purge or a file removal shows in
  // the next overview.
  const std::size_t file_count = files == s.indexed_files.end() ? 0 : files->second.size();
  switch (view) {
    case ProjectStore::View::Overview:
      return replies::json(StoreJson{{"project_id", id},
                                     {"name", project->name},
                                     {"summary", "Overview of " + project->name},
                                     {"file_count", file_count}}
                               .dump());
    case ProjectStore::View::Statistics:
      return replies::json(
          StoreJson{{"project_id", id}, {"file_count", file_count}, {"chunk_count", 0}}.dump());
    case ProjectStore::View::Files:
      return views_files_page(s, r, id);
    case ProjectStore::View::IndexHistory:
      return replies::json(R"({"entries":[],"total":0})");
  }
  // Reached only with a value outside the enumeration, as the switch returns for each named view.
  return replies::error(500, "unknown view");
}

void install_project_views(FakeService& fake, const std::shared_ptr<ProjectStore::State>& state) {
  using View = ProjectStore::View;
  const std::pair<View, const char*> routes[] = {
      {View::Overview, "/api/v1/projects/:id/overview"},
      {View::Statistics, "/api/v1/projects/:id/statistics"},
      {View::Files, "/api/v1/projects/:id/files"},
      {View::IndexHistory, "/api/v1/projects/:id/index/history"},
  };
  for (const auto& [view, pattern] : routes) {
    // The init capture gives each handler its own copy of the view, and the captured shared_ptr
    // keeps the state alive as long as the route.
    fake.route("GET", pattern, [state, view = view](const RecordedRequest& r) {
      std::lock_guard lock(state->mu);
      return views_answer(*state, view, r);
    });
  }
}

// ---- record changes and the team listing ----

Reply store_unknown_project() {
  return replies::json(R"({"error":{"message":"Project not found","code":"not_found"}})", 404);
}

// The id segment after "/projects/".
std::string store_record_id(const RecordedRequest& r) {
  constexpr std::string_view kPrefix = "/api/v1/projects/";
  // The id ends at the next slash or at the end of the path, so both "/api/v1/projects/p1" and
  // "/api/v1/projects/p1/merge" give "p1".
  const std::string_view rest = std::string_view(r.path).substr(kPrefix.size());
  return std::string(rest.substr(0, rest.find('/')));
}

// The pointer goes into the vector, so adding or removing a project may invalidate it. It must
// also not be used after the lock is released.
FakeProject* store_find_project(ProjectStore::State& s, std::string_view id) {
  for (auto& p : s.projects) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

// `id` must not view the id of a stored project: erase_if moves elements while it is still
// comparing, which would change the text under the view.
void store_drop_project(ProjectStore::State& s, std::string_view id) {
  std::erase_if(s.projects, [id](const FakeProject& p) { return p.id == id; });
}

// Runs `answer` on the stored project the path names, under the lock,
// unless the route was made to fail or the project is unknown.
template <class F>
Handler store_record_route(std::shared_ptr<ProjectStore::State> state, StoreRoute route, F answer) {
  return [state = std::move(state), route, answer](const RecordedRequest& r) -> Reply {
    std::lock_guard lock(state->mu);
    // The failure is checked before the project is looked up, so a failing route gives its set
    // reply for unknown ids too.
    if (auto failed = store_failure(*state, route)) return *failed;
    FakeProject* project = store_find_project(*state, store_record_id(r));
    if (project == nullptr) return store_unknown_project();
    return answer(*state, *project, r);
  };
}

void install_record_change_routes(FakeService& fake,
                                  const std::shared_ptr<ProjectStore::State>& state) {
  // After GET /projects/:id, so that "team" is not taken for an id.
  fake.route("GET", "/api/v1/projects/team", [state](const RecordedRequest& r) {
    std::lock_guard lock(state->mu);
    if (auto failed = store_failure(*state, StoreRoute::TeamProjects)) return *failed;
    const auto workspace = store_query_value(r.query, "workspace_id");
    StoreJson all = StoreJson::array();
    for (const auto& p : state->projects) {
      // Without the parameter every project is listed. With it, a project that has no workspace
      // never matches, because an empty optional differs from one that holds a value.
      if (!workspace || p.workspace_id == workspace) all.push_back(store_project_json(p));
    }
    return replies::json(all.dump());
  });
  fake.route("PUT", "/api/v1/projects/:id",
             store_record_route(
                 state, StoreRoute::UpdateProject,
                 [](ProjectStore::State& s, FakeProject& p, const RecordedRequest& r) {
                   const StoreJson body = StoreJson::parse(r.body, nullptr, false);
                   // A body that is not a JSON object changes nothing and still gets the current
                   // record with 200. Fields of the wrong type are skipped in the same way.
                   if (body.is_object()) {
                     if (auto it = body.find("name"); it != body.end() && it->is_string()) {
                       p.name = it->get<std::string>();
                     }
                     if (auto it = body.find("description"); it != body.end() && it->is_string()) {
                       // Kept beside the project, not in it. This route's reply adds it to the
                       // record; the GET routes build theirs from store_project_json alone and do
                       // not show it.
                       s.descriptions[p.id] = it->get<std::string>();
                     }
                   }
                   StoreJson record = store_project_json(p);
                   if (auto it = s.descriptions.find(p.id); it != s.descriptions.end()) {
                     record["description"] = it->second;
                   }
                   return replies::json(record.dump());
                 }));
  fake.route(
      "DELETE", "/api/v1/projects/:id",
      store_record_route(state, StoreRoute::DeleteProject,
                         [](ProjectStore::State& s, FakeProject& p, const RecordedRequest&) {
                           // Copied, because `p` refers into the vector that store_drop_project
                           // shrinks, and the id is needed again for the reply.
                           const std::string id = p.id;
                           s.indexed_files.erase(id);
                           store_drop_project(s, id);
                           return replies::json(StoreJson{{"deleted", true}, {"id", id}}.dump());
                         }));
  fake.route("POST", "/api/v1/projects/:id/merge",
             store_record_route(
                 state, StoreRoute::MergeProjects,
                 [](ProjectStore::State& s, FakeProject& p, const RecordedRequest& r) {
                   const StoreJson body = StoreJson::parse(r.body, nullptr, false);
                   // A missing or non-string source becomes an empty string. No project has an
                   // empty id, since add_project replaces one, so the lookup below answers 404.
                   const std::string source =
                       body.is_object() && body.value("source_project_id", StoreJson()).is_string()
                           ? body["source_project_id"].get<std::string>()
                           : std::string();
                   // Merging a project into itself is refused here too; otherwise the target would
                   // be dropped as its own source.
                   if (source == p.id || store_find_project(s, source) == nullptr) {
                     return replies::json(
                         R"({"error":{"message":"Source project not found","code":"not_found"}})",
                         404);
                   }
                   // Taken before the source is dropped: the erase shifts later elements, after
                   // which `p` may refer to another project or to none.
                   const StoreJson target = store_project_json(p);
                   // Indexing creates an empty list when the source had none, and the erase on the
                   // next line removes the entry either way.
                   auto moved = std::move(s.indexed_files[source]);
                   s.indexed_files.erase(source);
                   auto& files = s.indexed_files[target["id"].get<std::string>()];
                   // The target's own paths come first, then the source's. A path that both had is
                   // now listed twice.
                   files.insert(files.end(), moved.begin(), moved.end());
                   store_drop_project(s, source);  // `p` is not used after this
                   return replies::json(StoreJson{
                       {"target_project", target},
                       {"source_project_id", source},
                       {"reindex_recommended",
                        true}}.dump());
                 }));
  fake.route(
      "POST", "/api/v1/projects/:id/index/purge",
      store_record_route(
          state, StoreRoute::PurgeIndex,
          [](ProjectStore::State& s, FakeProject& p, const RecordedRequest&) {
            auto& files = s.indexed_files[p.id];
            // Counted before the clear, which would make it 0. The project and its now empty list
            // both stay.
            const std::size_t purged = files.size();
            files.clear();
            return replies::json(StoreJson{{"project_id", p.id}, {"purged_files", purged}}.dump());
          }));
  fake.route("POST", "/api/v1/projects/:id/files/remove",
             store_record_route(
                 state, StoreRoute::RemoveFiles,
                 [](ProjectStore::State& s, FakeProject& p, const RecordedRequest& r) {
                   const StoreJson body = StoreJson::parse(r.body, nullptr, false);
                   // The object test must come first, because value() throws on any other JSON
                   // type.
                   if (!body.is_object() || !body.value("paths", StoreJson()).is_array()) {
                     return replies::error(422, "paths must be an array");
                   }
                   auto& files = s.indexed_files[p.id];
                   std::size_t removed = 0;
                   StoreJson not_found = StoreJson::array();
                   for (const auto& path : body["paths"]) {
                     const std::string text =
                         path.is_string() ? path.get<std::string>() : path.dump();
                     const auto before = files.size();
                     // Erases every copy of the path, and the count comes from the change in size.
                     // With files a, a, b and the request a, a, c, removed_count is 2 and
                     // not_found is a, c, as the second "a" finds nothing left.
                     std::erase(files, text);
                     if (files.size() == before) {
                       not_found.push_back(text);
                     } else {
                       removed += before - files.size();
                     }
                   }
                   return replies::json(
                       StoreJson{{"removed_count", removed}, {"not_found", not_found}}.dump());
                 }));
}

// ---- workspace record routes ----

Reply store_workspace_missing() {
  return replies::json(R"({"error":{"message":"Workspace not found","code":"NOT_FOUND"}})", 404);
}

// The workspace id of a "/api/v1/workspaces/{id}/..." path.
std::string store_workspace_segment(const RecordedRequest& r) {
  constexpr std::string_view prefix = "/api/v1/workspaces/";
  // Works for a path with or without a further segment, since a missing slash keeps the whole
  // rest.
  const std::string rest = r.path.substr(prefix.size());
  return rest.substr(0, rest.find('/'));
}

bool store_holds_workspace(const ProjectStore::State& s, const std::string& id) {
  for (const auto& w : s.workspaces) {
    if (w.id == id) return true;
  }
  return false;
}

void install_workspace_record_routes(FakeService& fake,
                                     const std::shared_ptr<ProjectStore::State>& state) {
  // Each route: the failure set for it, else 404 for an id the store lacks,
  // else its answer.
  const auto on_workspace = [state](StoreRoute route, auto answer) {
    // The return type is deduced, so each answer passed in must itself return a Reply, like the
    // two early returns. The lock is held while it runs, so it must not call a locking
    // ProjectStore method.
    return [state, route, answer](const RecordedRequest& r) {
      std::lock_guard lock(state->mu);
      if (auto failed = store_failure(*state, route)) return *failed;
      const std::string id = store_workspace_segment(r);
      if (!store_holds_workspace(*state, id)) return store_workspace_missing();
      return answer(*state, id, r);
    };
  };
  fake.route("DELETE", "/api/v1/workspaces/:id",
             on_workspace(StoreRoute::DeleteWorkspace,
                          [](ProjectStore::State& s, const std::string& id, const RecordedRequest&) {
                            // Only the workspace entry goes. Projects that name it keep their
                            // workspace_id.
                            std::erase_if(s.workspaces,
                                          [&](const FakeWorkspace& w) { return w.id == id; });
                            return replies::json(StoreJson{{"deleted", true}, {"id", id}}.dump());
                          }));
  fake.route("GET", "/api/v1/workspaces/:id/members",
             on_workspace(StoreRoute::WorkspaceMembers,
                          [](ProjectStore::State& s, const std::string& id, const RecordedRequest&) {
                            // The value set by the test is sent whole, in whatever shape it was
                            // given.
                            auto it = s.workspace_members.find(id);
                            return replies::json(
                                (it == s.workspace_members.end() ? StoreJson::array() : it->second)
                                    .dump());
                          }));
  const auto settings_route = on_workspace(
      StoreRoute::WorkspaceIndexSettings,
      [](ProjectStore::State& s, const std::string& id, const RecordedRequest& r) {
        // Indexing creates the entry, so after a plain GET workspace_index_settings() returns an
        // empty object and no longer none.
        StoreJson& settings = s.workspace_index_settings[id];
        if (settings.is_null()) settings = StoreJson::object();
        if (r.method == "PUT") {
          StoreJson body = StoreJson::parse(r.body, nullptr, false);
          if (!body.is_object()) return replies::error(422, "settings must be an object");
          // Merges at the top level: {"a":1,"b":2} updated with {"b":3} becomes {"a":1,"b":3}. A
          // nested object is replaced as a whole.
          settings.update(body);
        }
        return replies::json(settings.dump());
      });
  // One handler serves both methods and tells them apart by r.method, so GET and PUT share a
  // failure setting and give the same reply form.
  fake.route("GET", "/api/v1/workspaces/:id/index-settings", settings_route);
  fake.route("PUT", "/api/v1/workspaces/:id/index-settings", settings_route);
  fake.route("POST", "/api/v1/workspaces/:id/associate",
             on_workspace(StoreRoute::AssociateWorkspace,
                          [](ProjectStore::State&, const std::string& id, const RecordedRequest& r) {
                            // Nothing is stored: the reply only echoes the folder_path, of
                            // whatever JSON type it is.
                            StoreJson body = StoreJson::parse(r.body, nullptr, false);
                            if (!body.is_object() || !body.contains("folder_path")) {
                              return replies::error(422, "folder_path is required");
                            }
                            return replies::json(StoreJson{{"workspace_id", id},
                                                           {"folder_path", body["folder_path"]},
                                                           {"associated", true}}
                                                     .dump());
                          }));
  fake.route("POST", "/api/v1/workspaces/bootstrap", [state](const RecordedRequest& r) {
    std::lock_guard lock(state->mu);
    if (auto failed = store_failure(*state, StoreRoute::BootstrapWorkspace)) return *failed;
    StoreJson body = StoreJson::parse(r.body, nullptr, false);
    if (!body.is_object() || !body.contains("workspace_name") ||
        !body["workspace_name"].is_string()) {
      return replies::error(422, "workspace_name is required");
    }
    // Ids come from the same counter as other creations. This route does not add to
    // created_workspaces.
    FakeWorkspace made{fresh_store_id(*state), body["workspace_name"].get<std::string>()};
    state->workspaces.push_back(made);
    return replies::json(
        StoreJson{{"workspace", store_workspace_json(made)}, {"initialized", true}}.dump(), 201);
  });
}

// Declared ahead because install() calls it, while its body needs StoreIndexRoutes, which is
// defined further down.
void install_store_index_routes(FakeService& fake,
                                const std::shared_ptr<ProjectStore::State>& state);

}  // namespace

std::shared_ptr<ProjectStore> ProjectStore::install(FakeService& fake) {
  auto store = std::make_shared<ProjectStore>();
  store->state_ = std::make_shared<State>();
  // The handlers capture this shared_ptr and not the ProjectStore, so the routes keep working
  // after the test has let go of the returned handle.
  auto state = store->state_;
  fake.route("GET", "/api/v1/workspaces", [state](const RecordedRequest& r) {
    std::lock_guard lock(state->mu);
    if (auto failed = store_failure(*state, StoreRoute::ListWorkspaces)) return *failed;
    std::vector<StoreJson> all;
    for (const auto& w : state->workspaces) all.push_back(store_workspace_json(w));
    return store_page(r, all);
  });
  fake.route("GET", "/api/v1/workspaces/:id", [state](const RecordedRequest& r) {
    std::lock_guard lock(state->mu);
    // Nothing follows the id in this pattern, so it is the text after the last slash.
    const std::string id = r.path.substr(r.path.rfind('/') + 1);
    if (auto failed = store_record_failure(*state, StoreRoute::GetWorkspace, id)) return *failed;
    for (const auto& w : state->workspaces) {
      if (w.id == id) return replies::json(store_workspace_json(w).dump());
    }
    return replies::json(R"({"error":{"message":"Workspace not found","code":"not_found"}})", 404);
  });
  fake.route("POST", "/api/v1/workspaces", [state](const RecordedRequest& r) {
    std::lock_guard lock(state->mu);
    if (auto failed = store_failure(*state, StoreRoute::CreateWorkspace)) {
      // A create that is made to fail is still recorded, so a test can count the attempts, but no
      // workspace is stored.
      state->created_workspaces.push_back(StoreJson::parse(r.body, nullptr, false));
      return *failed;
    }
    return store_create_workspace(*state, r);
  });
  fake.route("GET", "/api/v1/projects", [state](const RecordedRequest& r) {
    {
      // The inner block releases the lock before project_page(), which takes the same mutex again.
      std::lock_guard lock(state->mu);
      if (auto failed = store_failure(*state, StoreRoute::ListProjects)) return *failed;
    }
    // A temporary handle on the same state lets the route and direct callers of project_page()
    // share one implementation.
    ProjectStore view;
    view.state_ = state;
    return view.project_page(r);
  });
  fake.route("POST", "/api/v1/projects", [state](const RecordedRequest& r) {
    std::lock_guard lock(state->mu);
    if (auto failed = store_failure(*state, StoreRoute::CreateProject)) {
      // As for workspaces, the attempt is recorded and no project is made.
      state->created.push_back(StoreJson::parse(r.body, nullptr, false));
      return *failed;
    }
    return store_create_project(*state, r);
  });
  fake.route("GET", "/api/v1/projects/:id", [state](const RecordedRequest& r) {
    {
      // Scoped for the same reason as in the listing: project_record() below locks the mutex
      // itself.
      std::lock_guard lock(state->mu);
      if (auto failed = store_record_failure(*state, StoreRoute::GetProject,
                                             r.path.substr(r.path.rfind('/') + 1))) {
        return *failed;
      }
    }
    ProjectStore view;
    view.state_ = state;
    if (auto record = view.project_record(r.path.substr(r.path.rfind('/') + 1))) {
      return replies::json(record->dump());
    }
    return replies::json(R"({"error":{"message":"Project not found","code":"not_found"}})", 404);
  });
  fake.route("GET", "/api/v1/account/context", [state](const RecordedRequest&) {
    std::lock_guard lock(state->mu);
    if (auto failed = store_failure(*state, StoreRoute::AccountContext)) return *failed;
    if (!state->account_context) {
      return replies::json(R"({"error":{"message":"Not found","code":"not_found"}})", 404);
    }
    return replies::json(state->account_context->dump());
  });
  install_project_views(fake, state);
  // Must come after GET /api/v1/projects/:id above. The later route wins, and "team" would
  // otherwise be looked up as a project id.
  install_record_change_routes(fake, state);
  install_workspace_record_routes(fake, state);
  install_store_index_routes(fake, state);
  std::lock_guard lock(store_registry_mutex());
  // Installing again on the same fake replaces the entry, so of() then finds the newer state.
  store_registry()[&fake] = state;
  return store;
}

std::shared_ptr<ProjectStore> ProjectStore::of(const FakeService& fake) {
  std::lock_guard lock(store_registry_mutex());
  auto it = store_registry().find(&fake);
  if (it == store_registry().end()) return nullptr;
  // lock() tests and takes ownership in one step, so the state cannot vanish between the check and
  // its use.
  auto state = it->second.lock();
  if (!state) return nullptr;
  // Each call makes a new handle. Two handles for one fake differ as pointers but share all data.
  auto store = std::make_shared<ProjectStore>();
  store->state_ = std::move(state);
  return store;
}

std::string ProjectStore::add_workspace(std::string name, std::string id) {
  std::lock_guard lock(state_->mu);
  // Only an empty id is replaced. A given id is stored unchecked, and when two workspaces share
  // one, a GET by id returns the first added.
  if (id.empty()) id = fresh_store_id(*state_);
  state_->workspaces.push_back(FakeWorkspace{id, std::move(name)});
  return id;
}

// The workspace id is stored without checking that such a workspace exists. The returned id is the
// one to use in request paths.
std::string ProjectStore::add_project(std::string name, std::optional<std::string> workspace_id,
                                      std::optional<std::string> repository_url, std::string id) {
  std::lock_guard lock(state_->mu);
  if (id.empty()) id = fresh_store_id(*state_);
  state_->projects.push_back(
      FakeProject{id, std::move(name), std::move(workspace_id), std::move(repository_url)});
  return id;
}

std::vector<FakeProject> ProjectStore::projects() const {
  std::lock_guard lock(state_->mu);
  // Returns a copy made under the lock, so the caller can walk it while requests go on changing
  // the store.
  return state_->projects;
}

std::vector<FakeWorkspace> ProjectStore::workspaces() const {
  std::lock_guard lock(state_->mu);
  return state_->workspaces;
}

std::vector<StoreJson> ProjectStore::created_workspaces() const {
  std::lock_guard lock(state_->mu);
  return state_->created_workspaces;
}

void ProjectStore::set_account_context(std::optional<StoreJson> snapshot) {
  // Passing none brings back the route's 404.
  std::lock_guard lock(state_->mu);
  state_->account_context = std::move(snapshot);
}

void ProjectStore::fail(StoreRoute route, int status, std::string code, std::string message) {
  std::lock_guard lock(state_->mu);
  const StoreJson body = {{"error", {{"message", std::move(message)}, {"code", std::move(code)}}}};
  // The reply is built once, here, and a second call for the same route replaces it.
  state_->failures[route] = replies::json(body.dump(), status);
}

void ProjectStore::heal(StoreRoute route) {
  std::lock_guard lock(state_->mu);
  state_->failures.erase(route);
  // The key is a pair of route and id, so healing a route also drops the failures set for its
  // single records.
  std::erase_if(state_->record_failures,
                [route](const auto& entry) { return entry.first.first == route; });
}

// Takes effect for GetWorkspace and GetProject only, as the other routes look just at the
// route-wide failures. The id need not be stored.
void ProjectStore::fail_record(StoreRoute route, std::string id, int status, std::string code,
                               std::string message) {
  std::lock_guard lock(state_->mu);
  const StoreJson body = {{"error", {{"message", std::move(message)}, {"code", std::move(code)}}}};
  state_->record_failures[{route, std::move(id)}] = replies::json(body.dump(), status);
}

void ProjectStore::heal_record(StoreRoute route, const std::string& id) {
  std::lock_guard lock(state_->mu);
  // A failure set for the whole route stays in force; only heal() clears that.
  state_->record_failures.erase({route, id});
}

void ProjectStore::set_workspace_members(std::string workspace_id, StoreJson reply) {
  std::lock_guard lock(state_->mu);
  state_->workspace_members[std::move(workspace_id)] = std::move(reply);
}

// Pass an object or null: a PUT merges into the stored value, and update() throws when that is of
// another type.
void ProjectStore::set_workspace_index_settings(std::string workspace_id, StoreJson settings) {
  std::lock_guard lock(state_->mu);
  state_->workspace_index_settings[std::move(workspace_id)] = std::move(settings);
}

std::optional<StoreJson> ProjectStore::workspace_index_settings(
    std::string_view workspace_id) const {
  std::lock_guard lock(state_->mu);
  // This map has no transparent comparator, so the view must first become a string.
  auto it = state_->workspace_index_settings.find(std::string(workspace_id));
  if (it == state_->workspace_index_settings.end()) return std::nullopt;
  return it->second;
}

std::vector<StoreJson> ProjectStore::created() const {
  std::lock_guard lock(state_->mu);
  return state_->created;
}

// Takes the lock itself, so it must not be called with the state's mutex held.
Reply ProjectStore::project_page(const RecordedRequest& r) const {
  std::lock_guard lock(state_->mu);
  const auto workspace = store_query_value(r.query, "workspace_id");
  std::vector<StoreJson> all;
  for (const auto& p : state_->projects) {
    if (!workspace || p.workspace_id == workspace) all.push_back(store_project_json(p));
  }
  return store_page(r, all);
}

void ProjectStore::set_indexed_files(std::string_view project_id, std::vector<std::string> paths) {
  std::lock_guard lock(state_->mu);
  // Replaces the whole list. The project need not exist yet, but the files view answers 404 until
  // it does.
  state_->indexed_files[std::string(project_id)] = std::move(paths);
}

std::vector<std::string> ProjectStore::indexed_files(std::string_view project_id) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->indexed_files.find(project_id);
  // An unknown project and one without files both give an empty list.
  return it == state_->indexed_files.end() ? std::vector<std::string>() : it->second;
}

// Locks the state, so callers must have released it. When an id was stored twice, the first one
// added is returned.
std::optional<StoreJson> ProjectStore::project_record(std::string_view id) const {
  std::lock_guard lock(state_->mu);
  for (const auto& p : state_->projects) {
    if (p.id == id) return store_project_json(p);
  }
  return std::nullopt;
}

void ProjectStore::set_view(View view, Reply reply) {
  std::lock_guard lock(state_->mu);
  // The reply stands in for this view on all stored projects until clear_view() brings the
  // computed answer back.
  state_->views[view] = std::move(reply);
}

void ProjectStore::clear_view(View view) {
  std::lock_guard lock(state_->mu);
  state_->views.erase(view);
}

// ---- index routes ----

struct StoreIndexRoutes {
  // Sent for index requests whatever the project id, until set_index_job_reply() changes it.
  Reply job_reply = replies::json(R"({"status":"queued"})");
  std::vector<RecordedRequest> jobs;
  StoreJson receipt = {{"status", "queued"}};
  // While set, this is sent in place of the receipt.
  std::optional<Reply> refresh_failure;
  std::vector<RecordedRequest> refreshes;
  // Filled only by set_index_status and separate from the project list, so a project that was
  // merely added has no status.
  std::map<std::string, ProjectStore::IndexStatusAnswer> statuses;
  std::vector<RecordedRequest> status_requests;
};

namespace {

// "/api/v1/projects/{p}/...": the project segment.
std::string store_project_segment(std::string_view path) {
  constexpr std::string_view prefix = "/api/v1/projects/";
  // remove_prefix must not cut more than the text holds; the routes that lead here match only
  // paths with this prefix.
  path.remove_prefix(prefix.size());
  return std::string(path.substr(0, path.find('/')));
}

Reply store_index_status(StoreIndexRoutes& routes, const RecordedRequest& r) {
  // Recorded before the lookup, so polls for unknown projects are counted too.
  routes.status_requests.push_back(r);
  auto it = routes.statuses.find(store_project_segment(r.path));
  if (it == routes.statuses.end()) {
    return replies::json(R"({"error":{"message":"Project not found","code":"not_found"}})", 404);
  }
  const ProjectStore::IndexStatusAnswer& answer = it->second;
  // An error status wins over the body, and the request's scope is then not echoed.
  if (answer.error_status) return replies::error(*answer.error_status, "index status failed");
  // A copy, so the scope added below goes into this reply and not into the stored answer.
  StoreJson body = answer.body;
  const auto installation = store_query_value(r.query, "installation_id");
  const auto locator = store_query_value(r.query, "checkout_locator");
  // The object test is needed because indexing an array or a plain value with a string key throws.
  if (answer.echo_scope && installation && locator && body.is_object()) {
    body["checkout_scope"] = {{"installation_id", *installation},
                              {"checkout_locator", store_percent_decoded(*locator)},
                              {"matched", answer.matched}};
  }
  return replies::json(body.dump());
}

void install_store_index_routes(FakeService& fake,
                                const std::shared_ptr<ProjectStore::State>& state) {
  // Must be set before a request arrives or a setter runs, as they use the pointer without a null
  // check.
  state->index_routes = std::make_shared<StoreIndexRoutes>();
  fake.route("POST", "/api/v1/projects/:p/index", [state](const RecordedRequest& r) {
    std::lock_guard lock(state->mu);
    // The project id is not looked up and no StoreRoute failure is checked; a test makes this
    // route fail through set_index_job_reply().
    state->index_routes->jobs.push_back(r);
    return state->index_routes->job_reply;
  });
  fake.route("POST", "/api/v1/projects/:p/refresh-requests", [state](const RecordedRequest& r) {
    std::lock_guard lock(state->mu);
    // Recorded first, so refused refreshes also show up in refresh_requests().
    state->index_routes->refreshes.push_back(r);
    if (state->index_routes->refresh_failure) return *state->index_routes->refresh_failure;
    return replies::json(state->index_routes->receipt.dump());
  });
  fake.route("GET", "/api/v1/projects/:p/index/status", [state](const RecordedRequest& r) {
    std::lock_guard lock(state->mu);
    return store_index_status(*state->index_routes, r);
  });
}

}  // namespace

void ProjectStore::set_index_job_reply(Reply reply) {
  std::lock_guard lock(state_->mu);
  // The index data has no mutex of its own and shares the one in State.
  state_->index_routes->job_reply = std::move(reply);
}
std::vector<RecordedRequest> ProjectStore::index_jobs() const {
  std::lock_guard lock(state_->mu);
  return state_->index_routes->jobs;
}
void ProjectStore::set_refresh_receipt(StoreJson receipt) {
  std::lock_guard lock(state_->mu);
  state_->index_routes->receipt = std::move(receipt);
  // A new receipt also ends a failure set by fail_refresh(), which would otherwise keep hiding it.
  state_->index_routes->refresh_failure.reset();
}
void ProjectStore::fail_refresh(int status, std::string message) {
  std::lock_guard lock(state_->mu);
  // Stays in force for every refresh until set_refresh_receipt() is called.
  state_->index_routes->refresh_failure = replies::error(status, std::move(message));
}
std::vector<RecordedRequest> ProjectStore::refresh_requests() const {
  std::lock_guard lock(state_->mu);
  return state_->index_routes->refreshes;
}
void ProjectStore::set_index_status(const std::string& project_id, IndexStatusAnswer answer) {
  std::lock_guard lock(state_->mu);
  // Replaces the earlier answer, so a test can step through states such as queued and ready
  // between polls.
  state_->index_routes->statuses[project_id] = std::move(answer);
}
std::vector<RecordedRequest> ProjectStore::index_status_requests() const {
  std::lock_guard lock(state_->mu);
  // Holds the requests for all projects in arrival order; a test that follows one project must
  // filter by path.
  return state_->index_routes->status_requests;
}

}  // namespace qx::testing

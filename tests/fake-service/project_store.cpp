#include "project_store.hpp"

#include <charconv>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

namespace qx::testing {

using StoreJson = nlohmann::json;

struct ProjectStore::State {
  mutable std::mutex mu;
  std::vector<FakeWorkspace> workspaces;
  std::vector<FakeProject> projects;
  std::vector<StoreJson> created;
  std::vector<StoreJson> created_workspaces;
  std::optional<StoreJson> account_context;
  std::map<StoreRoute, Reply> failures;
  std::map<std::string, StoreJson> workspace_members;
  std::map<std::string, StoreJson> workspace_index_settings;
  std::size_t issued = 0;
};

namespace {

// Which store belongs to which fake: the routes hold the state, so an entry
// expires with the fake that owned it.
std::mutex& store_registry_mutex() {
  static std::mutex mu;
  return mu;
}
std::map<const FakeService*, std::weak_ptr<ProjectStore::State>>& store_registry() {
  static std::map<const FakeService*, std::weak_ptr<ProjectStore::State>> registry;
  return registry;
}

std::string fresh_store_id(ProjectStore::State& s) {
  char text[37];
  std::snprintf(text, sizeof text, "5e000000-0000-4000-8000-%012zx", ++s.issued);
  return text;
}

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
  auto text = store_query_value(r.query, key);
  if (!text) return fallback;
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size() || value == 0) return std::nullopt;
  return value;
}

StoreJson store_project_json(const FakeProject& p) {
  StoreJson out = {{"id", p.id}, {"name", p.name}};
  out["workspace_id"] = p.workspace_id ? StoreJson(*p.workspace_id) : StoreJson();
  out["repository_url"] = p.repository_url ? StoreJson(*p.repository_url) : StoreJson();
  return out;
}

StoreJson store_workspace_json(const FakeWorkspace& w) {
  return {{"id", w.id},
          {"name", w.name},
          {"description", nullptr},
          {"created_at", "2026-01-01T00:00:00Z"},
          {"updated_at", "2026-01-01T00:00:00Z"}};
}

// One page of `all`, shaped as the service pages its listings.
Reply store_page(const RecordedRequest& r, const std::vector<StoreJson>& all) {
  const auto page = store_page_number(r, "page", 1);
  const auto size = store_page_number(r, "page_size", ProjectStore::kDefaultPageSize);
  if (!page || !size) return replies::error(422, "page and page_size must be positive integers");
  StoreJson items = StoreJson::array();
  const std::size_t total = all.size();
  // Compared without multiplying, so a huge page number cannot wrap.
  const bool past_end = *page - 1 > total / *size;
  const std::size_t first = past_end ? total : (*page - 1) * *size;
  for (std::size_t i = first; i < total && i < first + *size; ++i) items.push_back(all[i]);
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

std::optional<Reply> store_failure(const ProjectStore::State& s, StoreRoute route) {
  auto it = s.failures.find(route);
  if (it == s.failures.end()) return std::nullopt;
  return it->second;
}

Reply store_create_workspace(ProjectStore::State& s, const RecordedRequest& r) {
  StoreJson body = StoreJson::parse(r.body, nullptr, false);
  s.created_workspaces.push_back(body.is_discarded() ? StoreJson() : body);
  if (!body.is_object() || !body.contains("name") || !body["name"].is_string() ||
      body["name"].get<std::string>().empty()) {
    return replies::error(422, "name is required");
  }
  FakeWorkspace made{fresh_store_id(s), body["name"].get<std::string>()};
  s.workspaces.push_back(made);
  return replies::json(store_workspace_json(made).dump(), 201);
}

Reply store_create_project(ProjectStore::State& s, const RecordedRequest& r) {
  StoreJson body = StoreJson::parse(r.body, nullptr, false);
  s.created.push_back(body.is_discarded() ? StoreJson() : body);
  if (!body.is_object() || !body.contains("name") || !body["name"].is_string() ||
      body["name"].get<std::string>().empty()) {
    return replies::error(422, "name is required");
  }
  FakeProject made;
  made.id = fresh_store_id(s);
  made.name = body["name"].get<std::string>();
  if (body.contains("workspace_id") && body["workspace_id"].is_string()) {
    made.workspace_id = body["workspace_id"].get<std::string>();
  }
  if (body.contains("repository_url") && body["repository_url"].is_string()) {
    made.repository_url = body["repository_url"].get<std::string>();
  }
  s.projects.push_back(made);
  return replies::json(store_project_json(made).dump(), 201);
}

// ---- workspace record routes ----

Reply store_workspace_missing() {
  return replies::json(R"({"error":{"message":"Workspace not found","code":"NOT_FOUND"}})", 404);
}

// The workspace id of a "/api/v1/workspaces/{id}/..." path.
std::string store_workspace_segment(const RecordedRequest& r) {
  constexpr std::string_view prefix = "/api/v1/workspaces/";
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
                            std::erase_if(s.workspaces,
                                          [&](const FakeWorkspace& w) { return w.id == id; });
                            return replies::json(StoreJson{{"deleted", true}, {"id", id}}.dump());
                          }));
  fake.route("GET", "/api/v1/workspaces/:id/members",
             on_workspace(StoreRoute::WorkspaceMembers,
                          [](ProjectStore::State& s, const std::string& id, const RecordedRequest&) {
                            auto it = s.workspace_members.find(id);
                            return replies::json(
                                (it == s.workspace_members.end() ? StoreJson::array() : it->second)
                                    .dump());
                          }));
  const auto settings_route = on_workspace(
      StoreRoute::WorkspaceIndexSettings,
      [](ProjectStore::State& s, const std::string& id, const RecordedRequest& r) {
        StoreJson& settings = s.workspace_index_settings[id];
        if (settings.is_null()) settings = StoreJson::object();
        if (r.method == "PUT") {
          StoreJson body = StoreJson::parse(r.body, nullptr, false);
          if (!body.is_object()) return replies::error(422, "settings must be an object");
          settings.update(body);
        }
        return replies::json(settings.dump());
      });
  fake.route("GET", "/api/v1/workspaces/:id/index-settings", settings_route);
  fake.route("PUT", "/api/v1/workspaces/:id/index-settings", settings_route);
  fake.route("POST", "/api/v1/workspaces/:id/associate",
             on_workspace(StoreRoute::AssociateWorkspace,
                          [](ProjectStore::State&, const std::string& id, const RecordedRequest& r) {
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
    FakeWorkspace made{fresh_store_id(*state), body["workspace_name"].get<std::string>()};
    state->workspaces.push_back(made);
    return replies::json(
        StoreJson{{"workspace", store_workspace_json(made)}, {"initialized", true}}.dump(), 201);
  });
}

}  // namespace

std::shared_ptr<ProjectStore> ProjectStore::install(FakeService& fake) {
  auto store = std::make_shared<ProjectStore>();
  store->state_ = std::make_shared<State>();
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
    if (auto failed = store_failure(*state, StoreRoute::GetWorkspace)) return *failed;
    const std::string id = r.path.substr(r.path.rfind('/') + 1);
    for (const auto& w : state->workspaces) {
      if (w.id == id) return replies::json(store_workspace_json(w).dump());
    }
    return replies::json(R"({"error":{"message":"Workspace not found","code":"not_found"}})", 404);
  });
  fake.route("POST", "/api/v1/workspaces", [state](const RecordedRequest& r) {
    std::lock_guard lock(state->mu);
    if (auto failed = store_failure(*state, StoreRoute::CreateWorkspace)) {
      state->created_workspaces.push_back(StoreJson::parse(r.body, nullptr, false));
      return *failed;
    }
    return store_create_workspace(*state, r);
  });
  fake.route("GET", "/api/v1/projects", [state](const RecordedRequest& r) {
    {
      std::lock_guard lock(state->mu);
      if (auto failed = store_failure(*state, StoreRoute::ListProjects)) return *failed;
    }
    ProjectStore view;
    view.state_ = state;
    return view.project_page(r);
  });
  fake.route("POST", "/api/v1/projects", [state](const RecordedRequest& r) {
    std::lock_guard lock(state->mu);
    if (auto failed = store_failure(*state, StoreRoute::CreateProject)) {
      state->created.push_back(StoreJson::parse(r.body, nullptr, false));
      return *failed;
    }
    return store_create_project(*state, r);
  });
  fake.route("GET", "/api/v1/projects/:id", [state](const RecordedRequest& r) {
    {
      std::lock_guard lock(state->mu);
      if (auto failed = store_failure(*state, StoreRoute::GetProject)) return *failed;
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
  install_workspace_record_routes(fake, state);
  std::lock_guard lock(store_registry_mutex());
  store_registry()[&fake] = state;
  return store;
}

std::shared_ptr<ProjectStore> ProjectStore::of(const FakeService& fake) {
  std::lock_guard lock(store_registry_mutex());
  auto it = store_registry().find(&fake);
  if (it == store_registry().end()) return nullptr;
  auto state = it->second.lock();
  if (!state) return nullptr;
  auto store = std::make_shared<ProjectStore>();
  store->state_ = std::move(state);
  return store;
}

std::string ProjectStore::add_workspace(std::string name, std::string id) {
  std::lock_guard lock(state_->mu);
  if (id.empty()) id = fresh_store_id(*state_);
  state_->workspaces.push_back(FakeWorkspace{id, std::move(name)});
  return id;
}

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
  std::lock_guard lock(state_->mu);
  state_->account_context = std::move(snapshot);
}

void ProjectStore::fail(StoreRoute route, int status, std::string code, std::string message) {
  std::lock_guard lock(state_->mu);
  const StoreJson body = {{"error", {{"message", std::move(message)}, {"code", std::move(code)}}}};
  state_->failures[route] = replies::json(body.dump(), status);
}

void ProjectStore::heal(StoreRoute route) {
  std::lock_guard lock(state_->mu);
  state_->failures.erase(route);
}

void ProjectStore::set_workspace_members(std::string workspace_id, StoreJson reply) {
  std::lock_guard lock(state_->mu);
  state_->workspace_members[std::move(workspace_id)] = std::move(reply);
}

void ProjectStore::set_workspace_index_settings(std::string workspace_id, StoreJson settings) {
  std::lock_guard lock(state_->mu);
  state_->workspace_index_settings[std::move(workspace_id)] = std::move(settings);
}

std::optional<StoreJson> ProjectStore::workspace_index_settings(
    std::string_view workspace_id) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->workspace_index_settings.find(std::string(workspace_id));
  if (it == state_->workspace_index_settings.end()) return std::nullopt;
  return it->second;
}

std::vector<StoreJson> ProjectStore::created() const {
  std::lock_guard lock(state_->mu);
  return state_->created;
}

Reply ProjectStore::project_page(const RecordedRequest& r) const {
  std::lock_guard lock(state_->mu);
  const auto workspace = store_query_value(r.query, "workspace_id");
  std::vector<StoreJson> all;
  for (const auto& p : state_->projects) {
    if (!workspace || p.workspace_id == workspace) all.push_back(store_project_json(p));
  }
  return store_page(r, all);
}

std::optional<StoreJson> ProjectStore::project_record(std::string_view id) const {
  std::lock_guard lock(state_->mu);
  for (const auto& p : state_->projects) {
    if (p.id == id) return store_project_json(p);
  }
  return std::nullopt;
}

}  // namespace qx::testing

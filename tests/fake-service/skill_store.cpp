/*
 * Keeps skills in memory and answers the skill routes from them. A table pairs each method and
 * pattern with a handler function, and `install` registers one wrapper per row that locks the
 * state, checks for a failure set by the test, and then calls the handler. Test-side methods
 * change the same `State` under the same lock. A registry keyed by the fake's address lets
 * repeated installs share one state.
 */
#include "skill_store.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

namespace qx::testing {

// Shared by each `SkillStore` handle of one fake and by its route handlers; `mu` guards all other
// members.
struct SkillStore::State {
  mutable std::mutex mu;
  std::vector<nlohmann::json> skills;
  nlohmann::json matches = nlohmann::json::array();
  nlohmann::json import_reply = nlohmann::json{{"imported", 0}, {"skipped", 0}};
  nlohmann::json export_reply = nlohmann::json{{"skills", nlohmann::json::array()}};
  // Empty means the default run reply. A JSON null set by a test still counts as set and is
  // answered as null.
  std::optional<nlohmann::json> run_reply;
  std::map<std::string, std::pair<int, std::string>, std::less<>> failures;  // "METHOD pattern"
  // One counter for skill ids and execution ids: a create followed by a default run gives a skill
  // ending in 1 and then "exec-2".
  unsigned next = 1;
};

namespace {

using SkillJson = nlohmann::json;

// The number fills the last twelve digits in hex, so 26 ends in 00000000001a.
std::string skill_store_id(unsigned n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "5c000000-0000-4000-8000-%012x", n);
  return buf;
}

// /api/v1/skills/{id} or /api/v1/skills/{id}/share: the id segment.
std::string skill_store_segment(const std::string& path) {
  constexpr std::string_view prefix = "/api/v1/skills/";
  // Relies on the route pattern having matched, so that the path is sure to start with the prefix.
  std::string rest = path.substr(prefix.size());
  return rest.substr(0, rest.find('/'));
}

// Malformed JSON counts as an empty object, so such a create still stores a skill with an id and a
// version.
SkillJson skill_store_body(const RecordedRequest& r) {
  SkillJson body = SkillJson::parse(r.body, nullptr, false);
  return body.is_discarded() ? SkillJson::object() : body;
}

// Nothing is returned when no failure is set, and the caller goes on to the real handler. An empty
// `code` is left out of the error object.
std::optional<Reply> skill_store_failure(const SkillStore::State& state, std::string_view method,
                                         std::string_view pattern) {
  const auto it = state.failures.find(std::string(method) + " " + std::string(pattern));
  if (it == state.failures.end()) return std::nullopt;
  const auto& [status, code] = it->second;
  SkillJson error{{"message", "skill store failure " + std::to_string(status)}};
  if (!code.empty()) error["code"] = code;
  Reply reply = replies::json(SkillJson{{"error", error}}.dump(), status);
  if (status == 429) {
    reply.headers.emplace_back("X-RateLimit-Limit", "100");
    // Zero seconds lets a client that honours the header retry without slowing the test.
    reply.headers.emplace_back("Retry-After", "0");
  }
  return reply;
}

// The object check is needed because `seed` takes any JSON and `value` throws on other types. The
// first match wins, and the pointer holds until `skills` gains or loses an element.
SkillJson* skill_store_find(SkillStore::State& state, const std::string& id) {
  for (SkillJson& skill : state.skills) {
    if (skill.is_object() && skill.value("id", std::string()) == id) return &skill;
  }
  return nullptr;
}

// Each known parameter must pass, and unknown ones such as `per_page` are ignored. A skill without
// the member passes the scalar filters but fails `category`: "status=active" keeps a skill with no
// status, while "category=ci" drops one with no categories.
bool skill_store_listed(const SkillJson& skill,
                        const std::vector<std::pair<std::string, std::string>>& params) {
  for (const auto& [name, value] : params) {
    if (name == "category") {
      const auto it = skill.find("categories");
      if (it == skill.end() || !it->is_array() ||
          std::find(it->begin(), it->end(), SkillJson(value)) == it->end()) {
        return false;
      }
    } else if (name == "is_personal") {
      const auto it = skill.find("is_personal");
      // Compared as text, so "is_personal=1" drops each skill that has the boolean, whether true
      // or false.
      if (it != skill.end() && it->is_boolean() && (it->get<bool>() ? "true" : "false") != value) {
        return false;
      }
    } else if (name == "scope" || name == "status" || name == "workspace_id" ||
               name == "project_id") {
      const auto it = skill.find(name);
      if (it != skill.end() && it->is_string() && *it != value) return false;
    }
  }
  return true;
}

using SkillRoute = Reply (*)(SkillStore::State&, const RecordedRequest&);

Reply skill_store_list(SkillStore::State& state, const RecordedRequest& r) {
  const auto params = query_pairs(r.query);
  SkillJson items = SkillJson::array();
  // Starting from the number of stored skills means no cut unless `per_page` is given.
  std::size_t cap = state.skills.size();
  for (const auto& [name, value] : params) {
    if (name == "per_page") cap = static_cast<std::size_t>(std::stoul(value));
  }
  for (const SkillJson& skill : state.skills) {
    if (items.size() >= cap) break;
    if (skill_store_listed(skill, params)) items.push_back(skill);
  }
  // Taken after the cut and before the move: three matches with per_page=2 report a total of 2.
  const std::size_t total = items.size();
  return replies::json(SkillJson{{"items", std::move(items)}, {"total", total}}.dump());
}

Reply skill_store_create(SkillStore::State& state, const RecordedRequest& r) {
  SkillJson skill = skill_store_body(r);
  // Set after the body is read, so an id or version sent by the client is overwritten.
  skill["id"] = skill_store_id(state.next++);
  skill["version"] = 1;
  state.skills.push_back(skill);
  return replies::json(skill.dump(), 201);
}

Reply skill_store_get(SkillStore::State& state, const RecordedRequest& r) {
  const SkillJson* skill = skill_store_find(state, skill_store_segment(r.path));
  if (skill == nullptr) return replies::error(404, "Skill not found");
  return replies::json(skill->dump());
}

Reply skill_store_patch(SkillStore::State& state, const RecordedRequest& r) {
  const std::string id = skill_store_segment(r.path);
  SkillJson* skill = skill_store_find(state, id);
  if (skill == nullptr) {
    // An unknown id is created rather than refused. It starts at version 1 and is raised below
    // like any other, so the first PATCH answers version 2.
    state.skills.push_back(SkillJson{{"id", id}, {"version", 1}});
    skill = &state.skills.back();
  }
  const SkillJson body = skill_store_body(r);
  // Null values are stored too. The version is raised after the merge, so a body with version 7
  // leaves the skill at 8.
  for (const auto& [key, value] : body.items()) (*skill)[key] = value;
  (*skill)["version"] = skill->value("version", 0) + 1;
  return replies::json(skill->dump());
}

Reply skill_store_delete(SkillStore::State& state, const RecordedRequest& r) {
  const std::string id = skill_store_segment(r.path);
  // The erase removes each skill with the id; an unchanged size is how an unknown id is noticed.
  const auto before = state.skills.size();
  std::erase_if(state.skills, [&](const SkillJson& s) {
    return s.is_object() && s.value("id", std::string()) == id;
  });
  if (state.skills.size() == before) return replies::error(404, "Skill not found");
  return replies::no_content();
}

Reply skill_store_share(SkillStore::State& state, const RecordedRequest& r) {
  SkillJson* skill = skill_store_find(state, skill_store_segment(r.path));
  if (skill == nullptr) return replies::error(404, "Skill not found");
  const SkillJson body = skill_store_body(r);
  // Without a `scope` the skill is answered unchanged. Sharing doesn't raise the version.
  if (body.contains("scope")) (*skill)["scope"] = body["scope"];
  return replies::json(skill->dump());
}

Reply skill_store_match(SkillStore::State& state, const RecordedRequest&) {
  return replies::json(state.matches.dump());
}

Reply skill_store_import(SkillStore::State& state, const RecordedRequest&) {
  return replies::json(state.import_reply.dump());
}

Reply skill_store_export(SkillStore::State& state, const RecordedRequest&) {
  return replies::json(state.export_reply.dump());
}

// The run of a stored skill: the reply set with set_run_reply, else a
// completed execution without steps, numbered by the store.
Reply skill_store_run(SkillStore::State& state, const RecordedRequest& r) {
  // Comes before the set reply, so a run of an unknown skill is 404 even after `set_run_reply`.
  if (skill_store_find(state, skill_store_segment(r.path)) == nullptr) {
    return replies::error(404, "Skill not found");
  }
  if (state.run_reply) return replies::json(state.run_reply->dump());
  return replies::json(SkillJson{{"status", "completed"},
                                 {"execution_id", "exec-" + std::to_string(state.next++)},
                                 {"steps", SkillJson::array()}}
                           .dump());
}

struct SkillStoreRoute {
  const char* method;
  const char* pattern;  // under /api/v1
  SkillRoute answer;
};

// The method and pattern here are also the key that `fail_with` must spell exactly, without the
// /api/v1 prefix.
constexpr SkillStoreRoute kSkillStoreRoutes[] = {
    {"GET", "/skills", skill_store_list},
    {"POST", "/skills", skill_store_create},
    {"POST", "/skills/match", skill_store_match},
    {"POST", "/skills/import", skill_store_import},
    {"POST", "/skills/export", skill_store_export},
    {"GET", "/skills/:id", skill_store_get},
    {"PATCH", "/skills/:id", skill_store_patch},
    {"DELETE", "/skills/:id", skill_store_delete},
    {"POST", "/skills/:id/share", skill_store_share},
    {"POST", "/skills/:id/run", skill_store_run},
};

// One store per fake, so the fake's default routes and a test can both ask
// for it without registering its routes twice.
std::mutex skill_store_registry_mu;
// Weak pointers, so the registry keeps no state alive; the handlers and the store handles do. Once
// those are gone the entry expires, and a new fake at the same address gets fresh state and
// routes.
std::map<const FakeService*, std::weak_ptr<SkillStore::State>> skill_store_registry;

}  // namespace

std::shared_ptr<SkillStore> SkillStore::install(FakeService& fake) {
  auto store = std::make_shared<SkillStore>();
  // Held until the routes are registered, so two installs at once can't both find the entry empty
  // and register twice.
  std::lock_guard registry_lock(skill_store_registry_mu);
  // For a new fake the lookup inserts an empty weak pointer, whose `lock` gives null and falls
  // through.
  if (auto existing = skill_store_registry[&fake].lock()) {
    store->state_ = std::move(existing);
    return store;
  }
  store->state_ = std::make_shared<State>();
  skill_store_registry[&fake] = store->state_;
  for (const SkillStoreRoute& route : kSkillStoreRoutes) {
    std::shared_ptr<State> state = store->state_;
    fake.route(route.method, "/api/v1" + std::string(route.pattern),
               [state, route](const RecordedRequest& r) {
                 // Covers both the failure check and the handler, which is why the handlers take
                 // no lock; one that did would deadlock.
                 std::lock_guard lock(state->mu);
                 // Checked first, so a request that is made to fail leaves the stored skills as
                 // they were.
                 if (auto failure = skill_store_failure(*state, route.method, route.pattern)) {
                   return *failure;
                 }
                 return route.answer(*state, r);
               });
  }
  return store;
}

void SkillStore::set_run_reply(nlohmann::json reply) {
  std::lock_guard lock(state_->mu);
  state_->run_reply = std::move(reply);
}

// Ids aren't compared with those already stored. A second skill with the same id is listed, but
// lookups by id find the first.
void SkillStore::seed(nlohmann::json skill) {
  std::lock_guard lock(state_->mu);
  state_->skills.push_back(std::move(skill));
}

std::vector<nlohmann::json> SkillStore::skills() const {
  std::lock_guard lock(state_->mu);
  return state_->skills;
}

void SkillStore::set_matches(nlohmann::json reply) {
  std::lock_guard lock(state_->mu);
  state_->matches = std::move(reply);
}

void SkillStore::set_import_reply(nlohmann::json reply) {
  std::lock_guard lock(state_->mu);
  state_->import_reply = std::move(reply);
}

void SkillStore::set_export_reply(nlohmann::json reply) {
  std::lock_guard lock(state_->mu);
  state_->export_reply = std::move(reply);
}

// A later call for the same route replaces the earlier failure, which stays until cleared. A key
// that matches no table row has no effect.
void SkillStore::fail_with(std::string_view method, std::string_view pattern,
                           std::optional<int> status, std::string code) {
  std::lock_guard lock(state_->mu);
  const std::string key = std::string(method) + " " + std::string(pattern);
  if (status) {
    state_->failures[key] = {*status, std::move(code)};
  } else {
    state_->failures.erase(key);
  }
}

}  // namespace qx::testing

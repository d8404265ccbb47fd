#include "memory_store.hpp"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>

namespace qx::testing {
namespace {

using StoreJson = nlohmann::json;

struct KindRoutes {
  StoreKind kind;
  const char* base;     // create and, unless `by_workspace`, list
  bool by_workspace;    // listed under {base}/workspace/{ws}
  const char* update;   // PATCH or PUT
};

// The number of rows sizes State::items, which is indexed by the enum value, so a new StoreKind
// needs a row here to have both its routes and its vector. The order of rows does not matter for
// that, as each names its kind.
constexpr KindRoutes kKindRoutes[] = {
    {StoreKind::tasks, "/api/v1/tasks", false, "PATCH"},
    {StoreKind::todos, "/api/v1/todos", false, "PATCH"},
    {StoreKind::diagrams, "/api/v1/diagrams", false, "PATCH"},
    {StoreKind::docs, "/api/v1/docs", false, "PATCH"},
    {StoreKind::nodes, "/api/v1/memory/nodes", true, "PUT"},
    {StoreKind::events, "/api/v1/memory/events", true, "PUT"},
    {StoreKind::plans, "/api/v1/plans", false, "PATCH"},
};

// A fixed time keeps replies identical from run to run, so tests can compare them whole.
constexpr const char* kStoreTime = "2026-01-01T00:00:00Z";

int store_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns "a%20b+c" into "a b c". An escape that is incomplete or not hexadecimal, such as "%4" at
// the end or "%zz", is kept as written.
std::string store_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound makes sure both digits exist before they are read.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = store_hex(text[i + 1]);
      const int lo = store_hex(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i] == '+' ? ' ' : text[i]);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> store_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> params;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    // Splitting comes before decoding, so an encoded "%26" or "%3D" remains part of its value.
    // "a=1&b" gives {"a", "1"} and {"b", ""}.
    params.emplace_back(store_decode(pair.substr(0, eq)),
                        eq == std::string_view::npos ? std::string() : store_decode(pair.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return params;
}

std::string store_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The text a member is compared by: strings as they are, booleans as
// "true"/"false", anything else never matches.
std::optional<std::string> store_member_text(const StoreJson& item, const std::string& name) {
  auto it = item.find(name);
  if (it == item.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_boolean()) return it->get<bool>() ? "true" : "false";
  return std::nullopt;
}

// Parameters compared for equality with the item's member of that name;
// any other parameter (dates, scope, paging) is accepted and ignored.
bool is_store_filter(std::string_view name) {
  for (std::string_view known : {"workspace_id", "project_id", "plan_id", "status", "priority",
                                 "is_personal", "doc_type", "node_type", "event_type",
                                 "diagram_type"}) {
    if (name == known) return true;
  }
  return false;
}

Reply store_data(const StoreJson& value, int status = 200) {
  return replies::json(StoreJson{{"data", value}}.dump(), status);
}

std::string last_segment(const std::string& path, std::size_t from_end = 0) {
  std::string_view rest = path;
  for (std::size_t i = 0; i < from_end; ++i) rest = rest.substr(0, rest.rfind('/'));
  return std::string(rest.substr(rest.rfind('/') + 1));
}

}  // namespace

struct MemoryStore::State {
  mutable std::mutex mu;
  // Each vector stays in insertion order, which is also the order of listings.
  std::vector<StoreJson> items[std::size(kKindRoutes)];

  std::vector<StoreJson>& of(StoreKind kind) { return items[static_cast<std::size_t>(kind)]; }

  // Completes the item and stores it. What comes back is a copy, so changing it does not touch the
  // store. Anything but an object is replaced by an empty object first.
  StoreJson add(StoreKind kind, StoreJson fields) {
    if (!fields.is_object()) fields = StoreJson::object();
    if (!fields.contains("id") || !fields["id"].is_string()) {
      char id[37];
      // The counter runs across all kinds, and the kind's value is added above the low six hex
      // digits. The very first item, if its kind has the value 1, ends in "000001000001". The
      // buffer holds exactly 36 characters and the terminator.
      std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012zx",
                    ++next_id + static_cast<std::size_t>(kind) * 0x1000000);
      fields["id"] = id;
    }
    for (const char* stamp : {"created_at", "updated_at"}) {
      // An explicit null counts as missing, so a client that sends null still gets the default.
      if (!fields.contains(stamp) || fields[stamp].is_null()) fields[stamp] = kStoreTime;
    }
    if ((kind == StoreKind::tasks || kind == StoreKind::todos) &&
        (!fields.contains("status") || fields["status"].is_null()))
      fields["status"] = "pending";
    of(kind).push_back(fields);
    return fields;
  }

  // The pointer refers into the vector and is valid only until that vector is next changed, so use
  // it under the same lock.
  StoreJson* find(StoreKind kind, std::string_view id) {
    for (auto& item : of(kind)) {
      // add ensures a text id, but an update may overwrite it with another type; get_ptr then
      // gives null and the item is skipped.
      const auto* text = item["id"].get_ptr<const std::string*>();
      if (text != nullptr && *text == id) return &item;
    }
    return nullptr;
  }

  std::size_t next_id = 0;
};

std::shared_ptr<MemoryStore> MemoryStore::install(FakeService& fake) {
  auto store = std::make_shared<MemoryStore>();
  store->state_ = std::make_shared<State>();
  std::shared_ptr<State> state = store->state_;
  const Reply not_found = replies::error(404, "Item not found");

  for (const KindRoutes& r : kKindRoutes) {
    const StoreKind kind = r.kind;
    const std::string base = r.base;

    fake.route("POST", base, [state, kind](const RecordedRequest& request) {
      StoreJson body = StoreJson::parse(request.body, nullptr, false);
      if (body.is_discarded() || !body.is_object()) return replies::error(400, "Invalid body");
      std::lock_guard lock(state->mu);
      return store_data(state->add(kind, std::move(body)), 201);
    });

    // ws carries the workspace for kinds listed by path, and is empty for kinds that take it, if
    // at all, as a query parameter.
    auto list = [state, kind](const RecordedRequest& request, std::optional<std::string> ws) {
      std::optional<std::size_t> cap;
      std::vector<std::pair<std::string, std::string>> filters;
      std::optional<std::string> text;
      for (auto& [name, value] : store_query(request.query)) {
        if (name == "limit" || name == "per_page") {
          // Text that is not a number reads as 0 and negatives are raised to 0, so "limit=abc" and
          // "limit=-3" both give an empty list. Without either parameter there is no cap.
          cap = static_cast<std::size_t>(std::max(0L, std::strtol(value.c_str(), nullptr, 10)));
        } else if (name == "query") {
          text = store_lower(value);
        } else if (is_store_filter(name)) {
          filters.emplace_back(name, value);
        }
      }
      // Joins the filters from the query instead of replacing them, so an item has to satisfy
      // both.
      if (ws) filters.emplace_back("workspace_id", *ws);
      StoreJson found = StoreJson::array();
      std::lock_guard lock(state->mu);
      for (const auto& item : state->of(kind)) {
        const bool kept = std::all_of(filters.begin(), filters.end(), [&](const auto& f) {
          // A member that is missing or neither text nor boolean yields no value, which equals no
          // filter text, so the item is left out. A boolean true matches "is_personal=true".
          return store_member_text(item, f.first) == f.second;
        });
        if (!kept) continue;
        if (text) {
          // Free text searches the title alone; items without a text title drop out.
          const auto title = store_member_text(item, "title");
          if (!title || store_lower(*title).find(*text) == std::string::npos) continue;
        }
        // Tested only for items that passed the filters, and before adding, so a cap of 0 returns
        // nothing.
        if (cap && found.size() >= *cap) break;
        found.push_back(item);
      }
      // Must be read before found is moved into the reply. It is the number of items returned,
      // after the cap.
      const std::size_t total = found.size();
      // The plan listing is a bare array.
      if (kind == StoreKind::plans) return store_data(found);
      return store_data(StoreJson{{"items", std::move(found)}, {"total", total}});
    };
    if (r.by_workspace) {
      fake.route("GET", base + "/workspace/:ws", [list](const RecordedRequest& request) {
        return list(request, last_segment(request.path));
      });
    } else {
      fake.route("GET", base,
                 [list](const RecordedRequest& request) { return list(request, std::nullopt); });
    }

    fake.route("GET", base + "/:id", [state, kind, not_found](const RecordedRequest& request) {
      std::lock_guard lock(state->mu);
      const StoreJson* item = state->find(kind, last_segment(request.path));
      if (item == nullptr) return not_found;
      if (kind == StoreKind::plans && request.query.find("include_tasks=true") != std::string::npos) {
        // The tasks go into a copy, so they appear in this reply without being stored in the plan.
        StoreJson plan = *item;
        plan["tasks"] = StoreJson::array();
        for (const auto& task : state->of(StoreKind::tasks)) {
          // A task without a plan_id compares as null and so does not match a plan's text id.
          if (task.value("plan_id", StoreJson()) == plan["id"]) plan["tasks"].push_back(task);
        }
        return store_data(plan);
      }
      return store_data(*item);
    });
    fake.route(r.update, base + "/:id", [state, kind, not_found](const RecordedRequest& request) {
      StoreJson body = StoreJson::parse(request.body, nullptr, false);
      if (body.is_discarded() || !body.is_object()) return replies::error(400, "Invalid body");
      std::lock_guard lock(state->mu);
      StoreJson* item = state->find(kind, last_segment(request.path));
      if (item == nullptr) return not_found;
      // Merges at the top level for PUT as well as PATCH: members in the body replace the stored
      // ones whole, the others stay. A null is stored as null, and updated_at changes only if the
      // body carries it.
      for (auto& [name, value] : body.items()) (*item)[name] = value;
      return store_data(*item);
    });
    fake.route("DELETE", base + "/:id", [state, kind, not_found](const RecordedRequest& request) {
      std::lock_guard lock(state->mu);
      auto& items = state->of(kind);
      const std::string id = last_segment(request.path);
      // Reading "id" from a const item requires the member to exist. add puts it there, and the
      // merge above can overwrite members but not remove them.
      auto it = std::find_if(items.begin(), items.end(),
                             [&](const StoreJson& item) { return item["id"] == id; });
      if (it == items.end()) return not_found;
      items.erase(it);
      return replies::no_content();
    });
  }

  fake.route("POST", "/api/v1/todos/:id/complete", [state, not_found](const RecordedRequest& request) {
    std::lock_guard lock(state->mu);
    StoreJson* item = state->find(StoreKind::todos, last_segment(request.path, 1));
    if (item == nullptr) return not_found;
    (*item)["status"] = "completed";
    (*item)["completed_at"] = kStoreTime;
    return store_data(*item);
  });
  return store;
}

// Returns the item as stored, so the test can read the id generated for it.
nlohmann::json MemoryStore::seed(StoreKind kind, const nlohmann::json& fields) {
  std::lock_guard lock(state_->mu);
  return state_->add(kind, fields);
}

std::vector<nlohmann::json> MemoryStore::items(StoreKind kind) const {
  std::lock_guard lock(state_->mu);
  return state_->of(kind);
}

// Copies the item while the lock is held, since the pointer could dangle once another request
// changes the vector. An unknown id gives a null JSON value.
nlohmann::json MemoryStore::find(StoreKind kind, std::string_view id) const {
  std::lock_guard lock(state_->mu);
  const StoreJson* item = state_->find(kind, id);
  return item != nullptr ? *item : StoreJson(nullptr);
}

}  // namespace qx::testing

/*
 * Keeps media assets as pairs of workspace and JSON record in one list, and answers listing,
 * search, lookup, clip, download and delete requests from it. Each route's own lambda is wrapped
 * by guarded in install, which locks the shared State, records the request, returns the failure if
 * one is set, and otherwise calls the lambda with the path cut into segments. Those lambdas
 * therefore run with the mutex held and must not lock it again. seed, set_list_shape and fail_with
 * change the same State, so they take effect from the next request on.
 */
#include "media_store.hpp"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>

namespace qx::testing {

// The route handlers hold a shared_ptr to this as well, so it outlives the MediaStore object for
// as long as the routes exist.
struct MediaStore::State {
  mutable std::mutex mu;
  // (workspace, record) in seeding order.
  std::vector<std::pair<std::string, nlohmann::json>> assets;
  ListShape shape = ListShape::items;
  // While this holds a status, no route lambda runs, so a refused DELETE removes nothing.
  std::optional<int> failure;
  std::string failure_code;
  std::vector<RecordedRequest> requests;
};

namespace {

using MediaJson = nlohmann::json;

// Segments: api, v1, workspaces, {w}, content, ...
std::vector<std::string> media_segments(const std::string& path) {
  std::vector<std::string> out;
  // Starting at 1 skips the leading slash, which puts the workspace at index 3 and the asset id at
  // index 5: "/api/v1/workspaces/w1/content/a1" gives {"api", "v1", "workspaces", "w1", "content",
  // "a1"}. Empty segments are kept, so later indexes do not shift.
  std::size_t start = 1;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    // For the last segment slash is npos; the length is then larger than what remains, and substr
    // cuts it to the end of the path.
    out.push_back(path.substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

// Folds ASCII letters only; other bytes stay as they are, so accented letters must match in their
// exact case.
std::string media_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A member that is missing or not a string reads as empty text, which lets the filters compare
// without checking types.
std::string media_member(const MediaJson& record, const char* name) {
  const auto it = record.find(name);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Tests one query parameter against one record. Names it does not know count as a match, which is
// how "limit" passes through without filtering anything out.
bool media_matches(const MediaJson& record, const std::string& name, const std::string& value) {
  if (name == "project_id") return media_member(record, "project_id") == value;
  if (name == "content_type") {
    const std::string kind = media_member(record, "content_type");
    std::size_t start = 0;
    while (true) {
      // Compares whole pieces between commas. For "image,video" and a record of kind "video", the
      // first piece "image" fails, start moves to 6, and the second piece matches.
      const std::size_t comma = value.find(',', start);
      if (value.substr(start, comma - start) == kind) return true;
      if (comma == std::string::npos) return false;
      start = comma + 1;
    }
  }
  if (name == "q") {
    const std::string needle = media_lower(value);
    for (const char* member : {"filename", "title", "transcript"}) {
      if (media_lower(media_member(record, member)).find(needle) != std::string::npos) return true;
    }
    return false;
  }
  return true;
}

Reply media_coded_error(int status, const std::string& code, const std::string& message) {
  return replies::json(MediaJson{{"error", {{"message", message}, {"code", code}}}}.dump(), status);
}

Reply media_not_found() { return media_coded_error(404, "NOT_FOUND", "Content not found"); }

}  // namespace

std::shared_ptr<MediaStore> MediaStore::install(FakeService& fake) {
  auto store = std::make_shared<MediaStore>();
  store->state_ = std::make_shared<State>();
  std::shared_ptr<State> state = store->state_;

  // Every media request passes here: recorded, then failed on demand.
  const auto guarded = [state](auto answer) {
    // The returned handler keeps its own copies of state and answer. Its return type is deduced,
    // so each wrapped lambda has to return Reply, like media_coded_error.
    return [state, answer](const RecordedRequest& r) {
      std::lock_guard lock(state->mu);
      // Recorded before the failure check, so requests() also lists the requests that were
      // refused.
      state->requests.push_back(r);
      if (state->failure) {
        return media_coded_error(*state->failure, state->failure_code, "media request refused");
      }
      return answer(*state, r, media_segments(r.path));
    };
  };
  // Both workspace and id must match, so an asset seeded in one workspace is not found through
  // another. If an id was seeded twice, the earlier record is the one returned.
  const auto find = [](State& s, const std::string& ws, const std::string& id) {
    return std::find_if(s.assets.begin(), s.assets.end(), [&](const auto& entry) {
      return entry.first == ws && media_member(entry.second, "content_id") == id;
    });
  };

  const auto listing = [](State& s, const RecordedRequest& r,
                          const std::vector<std::string>& seg) {
    const auto params = query_pairs(r.query);
    MediaJson items = MediaJson::array();
    // Zero stands for no limit. If the parameter appears more than once, the last value counts.
    std::int64_t limit = 0;
    for (const auto& [name, value] : params) {
      if (name == "limit") limit = std::stoll(value);
    }
    for (const auto& [ws, record] : s.assets) {
      if (ws != seg[3]) continue;
      const bool keep = std::all_of(params.begin(), params.end(), [&](const auto& p) {
        return media_matches(record, p.first, p.second);
      });
      if (keep) items.push_back(record);
      // Checked after the record is added, so records that were filtered out do not use up the
      // limit.
      if (limit > 0 && static_cast<std::int64_t>(items.size()) == limit) break;
    }
    // Taken before items is moved into the reply. It counts the records returned: with five
    // matches and limit=2, total is 2.
    const std::size_t total = items.size();
    switch (s.shape) {
      case ListShape::array: return replies::json(items.dump());
      case ListShape::results:
        return replies::json(MediaJson{{"results", std::move(items)}, {"total", total}}.dump());
      case ListShape::items: break;
    }
    return replies::json(MediaJson{{"items", std::move(items)}, {"total", total}}.dump());
  };

  fake.route("GET", "/api/v1/workspaces/:ws/content/:c",
             guarded([find](State& s, const RecordedRequest&, const std::vector<std::string>& seg) {
               const auto it = find(s, seg[3], seg[5]);
               return it == s.assets.end() ? media_not_found() : replies::json(it->second.dump());
             }));
  fake.route("GET", "/api/v1/workspaces/:ws/content/:c/clip",
             guarded([find](State& s, const RecordedRequest& r,
                            const std::vector<std::string>& seg) {
               if (find(s, seg[3], seg[5]) == s.assets.end()) return media_not_found();
               MediaJson clip = {{"content_id", seg[5]}};
               // Pairs are assigned in query order, so a name that occurs twice ends up with its
               // last value.
               for (const auto& [name, value] : query_pairs(r.query)) clip[name] = value;
               return replies::json(clip.dump());
             }));
  fake.route("GET", "/api/v1/workspaces/:ws/content/:c/download-url",
             guarded([find](State& s, const RecordedRequest&, const std::vector<std::string>& seg) {
               if (find(s, seg[3], seg[5]) == s.assets.end()) return media_not_found();
               return replies::json(MediaJson{{"download_url", std::string(kFakeMediaDownloadBase) + seg[5]},
                                              {"expires_in_seconds", 900}}
                                        .dump());
             }));
  fake.route("DELETE", "/api/v1/workspaces/:ws/content/:c",
             guarded([find](State& s, const RecordedRequest&, const std::vector<std::string>& seg) {
               const auto it = find(s, seg[3], seg[5]);
               if (it == s.assets.end()) return media_not_found();
               s.assets.erase(it);
               return replies::json(MediaJson{{"deleted", true}, {"content_id", seg[5]}}.dump());
             }));
  // Newest routes match first: the search must not be read as an asset id.
  fake.route("GET", "/api/v1/workspaces/:ws/content", guarded(listing));
  // Both paths share one lambda, so `q` also filters the plain listing, and a search without `q`
  // returns the same as that listing.
  fake.route("GET", "/api/v1/workspaces/:ws/content/search", guarded(listing));
  return store;
}

// Appends without looking for an existing record with the same id.
void MediaStore::seed(std::string_view workspace_id, nlohmann::json record) {
  std::lock_guard lock(state_->mu);
  state_->assets.emplace_back(std::string(workspace_id), std::move(record));
}

// Returns copies made under the lock, so later requests do not change what the test holds.
std::vector<nlohmann::json> MediaStore::assets(std::string_view workspace_id) const {
  std::lock_guard lock(state_->mu);
  std::vector<nlohmann::json> out;
  for (const auto& [ws, record] : state_->assets) {
    if (ws == workspace_id) out.push_back(record);
  }
  return out;
}

void MediaStore::set_list_shape(ListShape shape) {
  std::lock_guard lock(state_->mu);
  state_->shape = shape;
}

// Passing no status restores normal answers; the code is stored in that case too but is read only
// while a status is set.
void MediaStore::fail_with(std::optional<int> status, std::string code) {
  std::lock_guard lock(state_->mu);
  state_->failure = status;
  state_->failure_code = std::move(code);
}

std::vector<RecordedRequest> MediaStore::requests() const {
  std::lock_guard lock(state_->mu);
  return state_->requests;
}

}  // namespace qx::testing

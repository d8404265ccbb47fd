/*
 * Plays the server side of an upload: init hands out an id with an address on the object store,
 * complete-upload answers from the body kept at init, and external returns its body under a new id
 * without keeping it. The handlers and the MediaUploadRoutes object share one State under its
 * mutex. complete-upload needs an earlier init for the same id, but does not look at whether
 * anything was put in the store.
 */
#include "media_upload_routes.hpp"

#include <cstdio>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

namespace qx::testing {

struct MediaUploadRoutes::State {
  mutable std::mutex mu;
  std::map<std::string, nlohmann::json> uploads;  // init body by content id
  // Kept apart from the map, which sorts by id, to preserve the order of the init calls.
  std::vector<std::string> order;
  // Shared by init and external, so the two do not hand out the same id. An external call between
  // two inits leaves a gap in initialized().
  unsigned next = 1;
};

namespace {

// Pads the number to twelve hex digits: 26 gives "c0000000-0000-4000-8000-00000000001a". The text
// is 36 characters long and fits the buffer with its terminator.
std::string media_upload_id(unsigned n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "c0000000-0000-4000-8000-%012x", n);
  return buf;
}

// "/api/v1/workspaces/{w}/content/{c}/complete-upload" -> c
std::string media_upload_segment_before_last(const std::string& path) {
  const auto last = path.rfind('/');
  // Searching from last - 1 steps over the slash just found, so this one is the slash in front of
  // the id.
  const auto before = path.rfind('/', last - 1);
  return path.substr(before + 1, last - before - 1);
}

}  // namespace

std::shared_ptr<MediaUploadRoutes> MediaUploadRoutes::install(FakeService& api,
                                                              const FakeObjectStore& store) {
  auto routes = std::make_shared<MediaUploadRoutes>();
  routes->state_ = std::make_shared<State>();
  std::shared_ptr<State> state = routes->state_;
  // Read once and captured as text, so the handlers hold no reference to the store.
  const std::string objects = store.url_for("");

  api.route("POST", "/api/v1/workspaces/:ws/content/uploads/init",
            [state, objects](const RecordedRequest& r) {
              // Malformed JSON gives a discarded value, which also fails the object check below
              // and is answered with 422 before an id is used up.
              nlohmann::json body = nlohmann::json::parse(r.body, nullptr, false);
              if (!body.is_object()) return replies::error(422, "init body must be an object");
              std::lock_guard lock(state->mu);
              const std::string id = media_upload_id(state->next++);
              state->uploads[id] = body;
              state->order.push_back(id);
              nlohmann::json reply = {{"content_id", id},
                                      {"upload_url", objects + id},
                                      {"headers", nlohmann::json::parse(kFakeUploadHeaders)}};
              return replies::json(reply.dump());
            });

  api.route("POST", "/api/v1/workspaces/:ws/content/:c/complete-upload",
            [state](const RecordedRequest& r) {
              const std::string id = media_upload_segment_before_last(r.path);
              std::lock_guard lock(state->mu);
              // Looks up by id alone. The entry stays in the map, so completing the same upload
              // twice gives the same answer.
              auto it = state->uploads.find(id);
              if (it == state->uploads.end()) return replies::error(404, "upload not found");
              nlohmann::json reply = {{"content_id", id},
                                      {"status", "processing"},
                                      {"filename", it->second.value("filename", "")},
                                      {"content_type", it->second.value("content_type", "")}};
              return replies::json(reply.dump());
            });

  api.route("POST", "/api/v1/workspaces/:ws/content/external", [state](const RecordedRequest& r) {
    nlohmann::json body = nlohmann::json::parse(r.body, nullptr, false);
    if (!body.is_object()) return replies::error(422, "external body must be an object");
    std::lock_guard lock(state->mu);
    // Set after parsing, so these values replace any `content_id` or `status` the client sent.
    body["content_id"] = media_upload_id(state->next++);
    body["status"] = "queued";
    return replies::json(body.dump());
  });
  return routes;
}

std::vector<std::string> MediaUploadRoutes::initialized() const {
  std::lock_guard lock(state_->mu);
  return state_->order;
}

}  // namespace qx::testing

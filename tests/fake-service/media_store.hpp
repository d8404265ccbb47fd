// A stateful stand-in for the media assets of the cloud API, installed on a
// FakeService: GET /workspaces/{w}/content lists a workspace's assets, GET
// content/search finds them by text, GET content/{c} gives one, GET
// content/{c}/clip describes a clip of it, GET content/{c}/download-url
// gives a download address, DELETE content/{c} removes it.
//
//   auto media = MediaStore::install(fake);
//   media->seed(ws, {{"content_id", "..."}, {"filename", "a.png"}, {"project_id", pj}});
//   media->fail_with(404, "NOT_FOUND");
//
// A listing is {"items": [...], "total"} (or the other shapes the service
// answers with, see ListShape) of the workspace's assets in seeding order,
// filtered by `project_id` on equality, `content_type` as a ","-joined list
// of kinds, `q` (search) as a case-insensitive part of filename, title or
// transcript (an empty q matches every asset); `limit` cuts it when it is
// positive. A clip reply echoes the asset id and the query's pairs as
// texts. A download address is kFakeMediaDownloadBase + the id, valid for
// 900 seconds. Unknown assets answer 404 with the code NOT_FOUND; a failure
// set with fail_with answers every request of the store with that status
// and code until it is cleared. Requests are recorded by the FakeService
// as always; the store keeps its own in arrival order too.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_service.hpp"

namespace qx::testing {

inline constexpr std::string_view kFakeMediaDownloadBase = "https://media.example.test/download/";

class MediaStore {
 public:
  enum class ListShape { items, results, array };

  static std::shared_ptr<MediaStore> install(FakeService& fake);

  // Stores an asset of the workspace as it is; it must carry its own
  // "content_id".
  void seed(std::string_view workspace_id, nlohmann::json record);
  // The workspace's assets in seeding order (deleted ones gone).
  std::vector<nlohmann::json> assets(std::string_view workspace_id) const;

  void set_list_shape(ListShape shape);
  // {"error":{"message","code"}} with the status on every request; none:
  // normal again.
  void fail_with(std::optional<int> status, std::string code = "");
  // The requests the store answered, in arrival order.
  std::vector<RecordedRequest> requests() const;

  struct State;  // opaque; shared with the routes

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qx::testing

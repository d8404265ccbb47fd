// The upload routes of workspace content on the fake API, talking to a
// FakeObjectStore:
//   POST /workspaces/{w}/content/uploads/init gives a new `content_id`, an
//     `upload_url` on the store and the `headers` the PUT must carry
//     (kFakeUploadHeaders), and keeps the init body;
//   POST /workspaces/{w}/content/{c}/complete-upload answers the kept
//     upload with `status` "processing" (404 for an id it never gave);
//   POST /workspaces/{w}/content/external answers the body back with a new
//     `content_id` and `status` "queued".
// Requests are recorded by the FakeService as always; a test replaces an
// answer by routing its own on the same fake afterwards.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fake_service.hpp"
#include "object_store.hpp"

namespace qx::testing {

// The `headers` member of every init reply, as JSON text.
inline constexpr std::string_view kFakeUploadHeaders =
    R"({"Content-Type":"application/octet-stream","x-amz-meta-origin":"fake-init"})";

class MediaUploadRoutes {
 public:
  static std::shared_ptr<MediaUploadRoutes> install(FakeService& api, const FakeObjectStore& store);

  // The content ids the init route gave, in order.
  std::vector<std::string> initialized() const;

  struct State;  // opaque; shared with the routes

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qx::testing

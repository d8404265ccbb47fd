// Handing one asset to the service: a local file goes up through the
// upload init, a PUT of its bytes to the pre-signed address and the
// completion; an external URL goes in one request and the service fetches
// it itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/files/guarded_read.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

struct MediaIndexRequest {
  std::optional<std::string> file_path;     // as given
  std::optional<std::string> external_url;  // as given
  std::optional<std::string> content_type;  // canonical
  std::optional<std::vector<std::string>> tags;
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
};

// 60 s, and a second more for every started MiB: a large file on a slow
// link gets its time, a stalled store does not hold the call for ever.
std::chrono::milliseconds media_put_time_limit(std::uint64_t size_bytes);

struct MediaUploadOptions {
  // The PUT's limit for a file of this size; media_put_time_limit when empty.
  std::function<std::chrono::milliseconds(std::uint64_t)> put_time_limit;
  // Where a local file may be read from; none set: nowhere.
  types::UploadPlaces places;
  // How the file is read and judged (guarded_read.hpp); a test passes
  // smaller sizes, so that a small file is judged as a large one is.
  types::UploadStreamSizes stream_sizes;
};

// The completion's reply for a local file (external_url is then ignored),
// else the external call's reply.
Result<types::JsonValue, types::ClientError> upload_media(const client::McpClient& client,
                                                          const MediaIndexRequest& request,
                                                          const MediaUploadOptions& options = {});

}  // namespace qx::tools

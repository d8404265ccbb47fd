/*
 * Sends one media asset to the service, either a local file's bytes or an external URL.
 * upload_media resolves the workspace first, then picks the branch. The local branch opens the
 * file once and takes size, name checks and content from that open file. It then runs
 * body.start(), the init request, the PUT and the completion, in that order. Each step returns
 * early on failure, so the completion is sent only after a PUT that was answered with a 2xx
 * status.
 */
#include "mcp-tools/domains/media/upload.hpp"

#include <cctype>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "mcp-client/calls/media.hpp"
#include "mcp-client/calls/media_names.hpp"
#include "mcp-client/http.hpp"
#include "mcp-client/ingest/file_classification.hpp"
#include "mcp-client/percent_encoding.hpp"
#include "mcp-tools/domains/media/asset_guards.hpp"
#include "mcp-tools/domains/media/normalize.hpp"
#include "mcp-tools/local_path_guard.hpp"
#include "mcp-types/files/guarded_read.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

// Only the last path component is sent to the service: "/a/b.png" gives "b.png". A path that ends
// in a slash has an empty filename, and a name that is not valid UTF-8 cannot be put into JSON
// text, so both become "unknown".
std::string media_upload_file_name(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  return name.empty() || !types::valid_utf8(name) ? std::string("unknown") : name;
}

std::string media_upload_lower(std::string text) {
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
  // plain char can hold for bytes above 127.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The system error code wins when the read error has one, and the text is then left empty. Without
// one a generic io_error stands in, and the described failure goes along as text.
types::ClientError media_upload_io(const types::GuardedReadError& error) {
  return types::ClientError::Io(error.source ? error.source
                                             : std::make_error_code(std::errc::io_error),
                                error.source ? std::string() : types::describe(error, 0));
}

// The named file's own name is blocked.
types::ClientError media_upload_blocked_name(const std::string& path) {
  return media_refusal("media upload refused: '" + path +
                       "' matches the blocked-file (secret/credential) filter");
}

// What the PUT's read callback needs, passed to it as an untyped pointer. `body` is a reference,
// so the stream must outlive this object; `failure` carries a read error out of the callback,
// whose own result can only say that reading stopped.
struct StreamedBody {
  types::UploadStream& body;
  std::optional<types::GuardedReadError> failure;
};

Result<types::JsonValue, types::ClientError> upload_local_media(const client::McpClient& client,
                                                                const types::Uuid& workspace,
                                                                const MediaIndexRequest& request,
                                                                const MediaUploadOptions& options) {
  const std::string& path = *request.file_path;
  const std::string filename = media_upload_file_name(path);
  // The bytes sent are those of this descriptor, checked once: a file
  // swapped for a FIFO or a device after the index guards cannot block the
  // upload or feed it without end, and a pseudo-file or a link to a secret
  // (past the index guards, which judge the path) is refused on it.
  auto file = types::open_guarded(
      path, types::GuardedReadOptions{
                .limit = types::kNoSizeCap, .for_upload = true, .places = options.places});
  if (!file) {
    const types::GuardedFailure failure = file.error().failure;
    if (failure == types::GuardedFailure::NotRegular) {
      return err(media_refusal("media upload requires a regular file, not a directory or special file: " + path));
    }
    // This message is given only when the file's own name is blocked. A SecretName failure for
    // another reason, such as a harmless name that links to a secret, goes on to the checks below.
    if (failure == types::GuardedFailure::SecretName &&
        client::is_excluded_file_name(filename, true)) {
      return err(media_upload_blocked_name(path));
    }
    if (types::is_upload_refusal(failure)) {
      return err(media_refusal("media upload refused: '" + path + "' because " +
                               types::describe(file.error(), 0)));
    }
    return err(media_upload_io(file.error()));
  }
  // Taken from the open descriptor, not from the path. The same number feeds the size limit, the
  // stream, the init request, the PUT's content length and its time limit, so these agree with
  // each other.
  const auto size = static_cast<std::uint64_t>(file->status().st_size);
  if (size > MEDIA_ASSET_BYTE_LIMIT) {
    return err(media_refusal("media upload refused: '" + path + "' is " + std::to_string(size) +
                             " bytes, exceeding the " + std::to_string(MEDIA_ASSET_BYTE_LIMIT) +
                             "-byte single-asset limit"));
  }
  // Judges the name the caller gave, for a file that open_guarded accepted.
  if (client::is_excluded_file_name(filename, true)) return err(media_upload_blocked_name(path));
  // The whole file is judged, what it inflates to as well, as a file read
  // whole for any other upload is, before the upload is announced; the PUT
  // then sends only bytes whose digest is the one judged, so a file changed
  // since stops it before they leave, and the upload is never completed.
  types::UploadStream body(file->fd(), size, options.stream_sizes);
  // Shared by the check before the init and by the read failures during the PUT, so both report
  // alike. A refusal names its reason, an error without detail text becomes an I/O error, and one
  // with detail text is reported as a network error.
  const auto stream_failure = [&](const types::GuardedReadError& error) {
    if (types::is_upload_refusal(error.failure)) {
      return media_refusal("media upload refused: '" + path + "' because " +
                           types::describe(error, 0));
    }
    return error.detail.empty() ? media_upload_io(error)
                                : types::ClientError::Network{error.detail};
  };
  if (auto started = body.start(); !started) return err(stream_failure(started.error()));
  const std::string content_type = media_upload_lower(infer_media_content_type(request.content_type, path));

  auto init = client::init_media_upload(client, workspace,
                                        client::MediaUploadInit{.filename = filename,
                                                                .size_bytes = size,
                                                                .content_type = content_type,
                                                                .tags = request.tags.value_or(std::vector<std::string>{}),
                                                                .project_id = request.project_id});
  if (!init) return err(std::move(init).error());
  // A reference into `init`, as are the iterators found through it, so `init` must stay alive and
  // unmoved until the id, URL and headers have been read.
  const nlohmann::json& reply = init->get();
  // A reply that is no object yields end(), so the one test below covers both a wrong reply type
  // and a missing member. Past that test `reply` is known to be an object.
  const auto id_it = reply.is_object() ? reply.find("content_id") : reply.end();
  if (id_it == reply.end() || !id_it->is_string()) {
    return err(types::ClientError::Tool{"No content_id in upload init response"});
  }
  const auto url_it = reply.find("upload_url");
  if (url_it == reply.end() || !url_it->is_string()) {
    return err(types::ClientError::Tool{"No upload_url in upload init response"});
  }
  // The id goes into the completion's path: one segment, never one that
  // climbs out of the workspace's content.
  const auto segment = client::encode_path_segment(id_it->get_ref<const std::string&>());
  if (!segment) return err(types::ClientError::Tool{"Invalid content_id in upload init response"});

  client::ObjectUpload put;
  put.url = url_it->get<std::string>();
  // Headers are optional. Those with a string value are copied to the PUT, and others are skipped
  // without an error.
  if (auto headers = reply.find("headers"); headers != reply.end() && headers->is_object()) {
    for (const auto& [name, value] : headers->items()) {
      if (value.is_string()) put.headers.push_back({name, value.get<std::string>()});
    }
  }
  // The lambda captures nothing and reaches its state through `context`. On a read error it stores
  // the error in StreamedBody and returns nullopt; the reason is picked up after put_object
  // returns.
  put.body_source = [](void* context, char* out, std::size_t want) -> std::optional<std::size_t> {
    auto* stream = static_cast<StreamedBody*>(context);
    auto n = stream->body.read(out, want);
    if (n) return *n;
    stream->failure = std::move(n).error();
    return std::nullopt;
  };
  // Lives on this stack frame, and `put` holds its address, so put_object has to finish with the
  // callback before this function returns.
  StreamedBody streamed{body, std::nullopt};
  put.body_source_context = &streamed;
  put.content_length = size;
  put.time_limit = options.put_time_limit ? options.put_time_limit(size) : media_put_time_limit(size);
  auto sent = client::put_object(put);
  // Looked at before `sent`: when reading the file failed, the PUT's own outcome is only a
  // consequence, and reporting that would hide the real reason.
  if (streamed.failure) return err(stream_failure(*streamed.failure));
  if (!sent) return err(types::ClientError::Network{std::move(sent).error().message});
  if (sent->status < 200 || sent->status > 299) {
    return err(upload_status_error(sent->status, "Upload failed: " + client::status_line(sent->status)));
  }
  return client::complete_media_upload(client, workspace, *segment);
}

}  // namespace

std::chrono::milliseconds media_put_time_limit(std::uint64_t size_bytes) {
  // Adding kMib - 1 rounds the division up. 0 bytes gives 60 s, 1 byte and exactly 1 MiB both give
  // 61 s, 1 MiB and one byte gives 62 s, and 10 MiB gives 70 s.
  constexpr std::uint64_t kMib = 1u << 20;
  return std::chrono::seconds(60) + std::chrono::seconds((size_bytes + kMib - 1) / kMib);
}

Result<types::JsonValue, types::ClientError> upload_media(const client::McpClient& client,
                                                          const MediaIndexRequest& request,
                                                          const MediaUploadOptions& options) {
  auto workspace = client::media_workspace(request.workspace_id, client.config());
  if (!workspace) return err(std::move(workspace).error());
  if (request.file_path) {
    // Applies to the file branch only and runs before the path is touched, so a refused caller
    // learns nothing about whether the file exists.
    if (auto refused = refuse_local_files_for_remote_caller("media upload"))
      return err(std::move(*refused));
    return upload_local_media(client, *workspace, request, options);
  }
  if (request.external_url) {
    return client::index_external_media(
        client, *workspace,
        client::ExternalMediaAsset{.external_url = *request.external_url,
                                   .filename = client::media_file_name(*request.external_url, request.content_type),
                                   .content_type = request.content_type,
                                   .tags = request.tags.value_or(std::vector<std::string>{}),
                                   .project_id = request.project_id});
  }
  return err(media_refusal("Either file_path or external_url is required"));
}

}  // namespace qx::tools

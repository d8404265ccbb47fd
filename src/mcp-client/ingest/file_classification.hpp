// What a checkout file is, judged by its name alone before anything is
// read: names never uploaded, media, entries left out of every walk, the
// language an upload entry names and the type a media file is sent with.
// Callers pass the empty text for a name that is not valid UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qx::client {

// Credentials, keys, environment files, agent MCP configurations (the
// secrets of types::is_secret_file_name), lock files, archives and native
// binaries; media too unless `allow_media`. Compared on the lower-cased
// name.
bool is_excluded_file_name(std::string_view name, bool allow_media);

// Images, audio, video, PDF and office documents, by the lower-cased name.
bool has_media_extension(std::string_view name);

// Version-control, dependency, build, cache and agent state entries (among
// them each editor's folder and file in a checkout that setup's catalogue
// names), left out of every walk with everything below them. Exact and
// case-sensitive, but for the credential folders (.ssh, .aws, ...), which
// are compared without case.
bool is_skipped_entry_name(std::string_view name);

// The language of the final component's extension: a known one by its
// lower-cased spelling, any other as written; none without an extension.
std::optional<std::string> language_for_path(std::string_view path);

// The MIME type a media file is sent with; "application/octet-stream" for
// anything without a row.
std::string_view media_content_type(std::string_view name);

}  // namespace qx::client

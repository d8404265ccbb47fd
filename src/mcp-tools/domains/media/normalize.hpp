// The media dispatcher's checks of the agent's values before any request:
// content types and their friendly aliases, the asset id, the clip bounds,
// the kind of a local file by its extension, and the error of an upload
// whose bytes were refused. Every refusal is a Validation error whose
// message is the whole text the agent sees.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

template <class T>
using MediaChecked = Result<T, types::ClientError>;

// In the order every message lists them.
inline constexpr std::string_view MEDIA_CONTENT_TYPES[] = {"video", "audio", "image", "document"};

types::ClientError media_refusal(std::string message);

// Trimmed, ASCII-lowered and looked up among the aliases; the canonical
// value, else "content_type cannot be empty" or the invalid-type message.
MediaChecked<std::string> normalize_media_content_type(std::string_view text);
// Each entry normalised in order (the first failure wins), repeats of a
// canonical value dropped; none for none or an empty list.
MediaChecked<std::optional<std::vector<std::string>>> normalize_media_content_types(
    const std::optional<std::vector<std::string>>& texts);

// The untrimmed text as a UUID in any of its four forms; "content_id is
// required" or "Invalid content_id".
MediaChecked<types::Uuid> parse_media_content_id(const std::optional<std::string>& text);

// Present texts pass unchanged (an empty one too); the times are read
// later.
MediaChecked<std::string> require_clip_start(const std::optional<std::string>& text);
MediaChecked<std::string> require_clip_end(const std::optional<std::string>& text);

// The media kind (not a MIME type): the given canonical type, else the
// kind of the file name's extension; "document" for anything else.
std::string infer_media_content_type(const std::optional<std::string>& content_type,
                                     std::string_view file_path);

// Http with the message, the status and its code; no underlying cause.
types::ClientError upload_status_error(std::uint16_t status, std::string message);

}  // namespace qx::tools

/*
 * Turns loosely written values into canonical kinds and typed ids, or into the error to return.
 * Two constant tables drive the matching: one of words for a kind, the other of file extensions.
 * The list check runs its entries through the single-value check, and the refusals are all built
 * by media_refusal, so they share one error variant. Kind inference has no failure path: whatever
 * it cannot match becomes "document". The functions keep no state and do not touch the disk, a
 * path being examined as text.
 */
#include "mcp-tools/domains/media/normalize.hpp"

#include <algorithm>
#include <filesystem>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

// `texts` has 14 fixed slots, and unused ones are empty views that the lookup skips. The document
// row fills all 14, so another alias there needs a larger bound.
struct MediaAliasRow {
  std::string_view canonical;
  std::string_view texts[14];
};

// Each canonical value is its own alias; nothing else is accepted (no
// plural of an extension, say).
constexpr MediaAliasRow kMediaAliases[] = {
    {"video", {"video", "videos", "movie", "movies", "clip", "clips", "footage"}},
    {"audio",
     {"audio", "sound", "voice", "podcast", "podcasts", "recording", "recordings"}},
    {"image",
     {"image", "images", "photo", "photos", "picture", "pictures", "screenshot", "screenshots",
      "png", "jpg", "jpeg", "gif", "webp"}},
    {"document",
     {"document", "documents", "doc", "docs", "docx", "pdf", "pdfs", "deck", "decks", "slide",
      "slides", "pptx", "presentation", "presentations"}},
};

// Extensions are stored lower-case and without the dot, as the lookup compares them. The image row
// uses all six slots; shorter rows end in empty views.
struct MediaExtensionRow {
  std::string_view kind;
  std::string_view extensions[6];
};

// There is no document row because "document" is the fallback: "report.pdf" matches nothing here
// and gets that kind.
constexpr MediaExtensionRow kMediaExtensions[] = {
    {"video", {"mp4", "mov", "avi", "mkv", "webm"}},
    {"audio", {"mp3", "wav", "ogg", "m4a", "flac"}},
    {"image", {"jpg", "jpeg", "png", "gif", "bmp", "webp"}},
};

std::string media_content_type_list() {
  std::string out;
  for (std::string_view type : MEDIA_CONTENT_TYPES) {
    if (!out.empty()) out += ", ";
    out += type;
  }
  return out;
}

// Shared by both clip bounds, which differ only in the message for an absent value.
MediaChecked<std::string> media_required_text(const std::optional<std::string>& text,
                                              std::string_view message) {
  if (!text) return err(media_refusal(std::string(message)));
  return *text;
}

// Statuses without a case, such as 418, become UnknownError; the caller stores the number next to
// the code, so it is not lost.
types::ApiErrorCode media_upload_code(std::uint16_t status) {
  using C = types::ApiErrorCode;
  switch (status) {
    case 400: return C::BadRequest;
    case 401: return C::Unauthorized;
    case 402: return C::PaymentRequired;
    case 403: return C::Forbidden;
    case 404: return C::NotFound;
    case 409: return C::Conflict;
    case 422: return C::ValidationError;
    case 429: return C::RateLimited;
    case 500: return C::InternalError;
    case 502: return C::BadGateway;
    case 503: return C::ServiceUnavailable;
    case 504: return C::GatewayTimeout;
    default: return C::UnknownError;
  }
}

}  // namespace

types::ClientError media_refusal(std::string message) {
  return types::ClientError(types::ClientError::Validation{std::move(message)});
}

MediaChecked<std::string> normalize_media_content_type(std::string_view text) {
  // Trimming comes before the emptiness test, so "   " is refused as empty and not as an invalid
  // type.
  const std::string_view trimmed = types::trim_white_space(text);
  if (trimmed.empty()) return err(media_refusal("content_type cannot be empty"));
  // ASCII lowering is enough because the aliases are all ASCII; " PNG " becomes "png" and yields
  // "image".
  const std::string lowered = types::ascii_lowercase(trimmed);
  for (const MediaAliasRow& row : kMediaAliases) {
    for (std::string_view alias : row.texts) {
      if (!alias.empty() && alias == lowered) return std::string(row.canonical);
    }
  }
  // The message quotes the trimmed and lowered text, so " Hologram " is reported as 'hologram'.
  return err(media_refusal("Invalid content_type '" + lowered + "'. Use one of: " +
                           media_content_type_list() +
                           ". Friendly aliases are supported: photos/images -> image, "
                           "docs/PDFs/slides -> document."));
}

MediaChecked<std::optional<std::vector<std::string>>> normalize_media_content_types(
    const std::optional<std::vector<std::string>>& texts) {
  using Out = std::optional<std::vector<std::string>>;
  // An empty list is treated like an absent one, meaning no filter by type.
  if (!texts || texts->empty()) return Out();
  std::vector<std::string> out;
  for (const std::string& text : *texts) {
    auto canonical = normalize_media_content_type(text);
    if (!canonical) return err(std::move(canonical).error());
    // Repeats are judged on canonical values, not on the texts sent: ["photos", "PNG", "clip"]
    // gives ["image", "video"], in order of first appearance. The linear search stays cheap
    // because at most four distinct values can be kept.
    if (std::find(out.begin(), out.end(), *canonical) == out.end()) {
      out.push_back(std::move(canonical).value());
    }
  }
  return Out(std::move(out));
}

MediaChecked<types::Uuid> parse_media_content_id(const std::optional<std::string>& text) {
  if (!text) return err(media_refusal("content_id is required"));
  auto id = types::Uuid::parse(*text);
  if (!id) return err(media_refusal("Invalid content_id"));
  return *id;
}

MediaChecked<std::string> require_clip_start(const std::optional<std::string>& text) {
  return media_required_text(text, "start is required for get_clip");
}

MediaChecked<std::string> require_clip_end(const std::optional<std::string>& text) {
  return media_required_text(text, "end is required for get_clip");
}

std::string infer_media_content_type(const std::optional<std::string>& content_type,
                                     std::string_view file_path) {
  // A given type is returned without another alias lookup, so callers must pass one that is
  // already canonical.
  if (content_type) return *content_type;
  const std::filesystem::path path{std::string(file_path)};
  const std::string name = path.filename().string();
  // A path that ends in a slash has an empty file name.
  if (name.empty() || name == "." || name == "..") return "document";
  // The last dot decides, so "talk.backup.mp4" is read as "mp4".
  const std::size_t dot = name.rfind('.');
  // No dot, or only a leading one (.bashrc): no extension.
  if (dot == std::string::npos || dot == 0) return "document";
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  // File names can hold arbitrary bytes on some platforms. An extension that is not UTF-8 cannot
  // equal an ASCII table entry, so it is settled before lowering.
  if (!types::valid_utf8(extension)) return "document";
  const std::string lowered = types::unicode_lowercase(extension);
  for (const MediaExtensionRow& row : kMediaExtensions) {
    for (std::string_view known : row.extensions) {
      // The empty test matters here: "clip." has an empty extension, which would otherwise equal
      // the unused slot of the video row and be called a video.
      if (!known.empty() && known == lowered) return std::string(row.kind);
    }
  }
  return "document";
}

types::ClientError upload_status_error(std::uint16_t status, std::string message) {
  return types::ClientError(types::ClientError::Http{
      .status = status,
      .message = std::move(message),
      .code = media_upload_code(status),
      .source = std::nullopt});
}

}  // namespace qx::tools

// The media tool's checks of content types, asset ids, clip bounds, file
// kinds and refused uploads.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mcp-tools/domains/media/normalize.hpp"

namespace qx::tools {
namespace {

using Texts = std::vector<std::string>;

// Folds both outcomes into one string so that a single comparison covers value and refusal. A
// validation error gives "refused: " and its text; an error of another kind goes through
// types::to_string, so it shows up as a mismatch instead of a null dereference.
std::string media_outcome(const MediaChecked<std::string>& r) {
  if (r) return *r;
  const auto* v = r.error().get<types::ClientError::Validation>();
  return "refused: " + (v != nullptr ? v->text : types::to_string(r.error()));
}

// Starts with the closing quote of the rejected word, so an expected refusal is "Invalid
// content_type '", the word and this tail.
const std::string kMediaInvalidTail =
    "'. Use one of: video, audio, image, document. Friendly aliases are supported: "
    "photos/images -> image, docs/PDFs/slides -> document.";

// Input is trimmed, the wide space U+3000 included, and lower-cased before the alias lookup, which
// is why "GIFs" is quoted back as 'gifs'. Plurals are not derived by rule: "sounds" is refused
// here although "sound" is accepted in the list test.
TEST(MediaNormalize, ContentTypeAliases) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" Photos ", "image"},       {"PDF", "document"},          {"Clip", "video"},
      {"podcast", "audio"},        {"screenshots", "image"},     {"presentations", "document"},
      {"\u3000footage\u3000", "video"},
      {"   ", "refused: content_type cannot be empty"},
      {"", "refused: content_type cannot be empty"},
      {"mp3", "refused: Invalid content_type 'mp3" + kMediaInvalidTail},
      {"GIFs", "refused: Invalid content_type 'gifs" + kMediaInvalidTail},
      {"sounds", "refused: Invalid content_type 'sounds" + kMediaInvalidTail},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(media_outcome(normalize_media_content_type(text)), expected) << text;
  }
}

TEST(MediaNormalize, ContentTypeLists) {
  // The result has two layers: an error, or an optional list. "none" stands for success with no
  // filter at all, which differs from a refusal.
  const auto list = [](std::optional<Texts> in) -> std::string {
    auto r = normalize_media_content_types(in);
    if (!r) return "refused: " + r.error().get<types::ClientError::Validation>()->text;
    if (!*r) return "none";
    std::string out;
    for (const auto& t : **r) out += (out.empty() ? "" : ",") + t;
    return out;
  };
  // Duplicates are removed after aliasing, and the first occurrence keeps its place: photos,
  // images, docs, image become image, document.
  EXPECT_EQ(list(Texts{"audio", "sound", "VOICE"}), "audio");
  EXPECT_EQ(list(Texts{"photos", "images", "docs", "image"}), "image,document");
  EXPECT_EQ(list(Texts{}), "none");
  EXPECT_EQ(list(std::nullopt), "none");
  // One bad entry refuses the whole list, and the first bad one is named: "films", not the later
  // "nope".
  EXPECT_EQ(list(Texts{"video", "films", "nope"}),
            "refused: Invalid content_type 'films" + kMediaInvalidTail);
}

TEST(MediaNormalize, ContentIdsAndClipBounds) {
  const auto id = [](std::optional<std::string> text) -> std::string {
    auto r = parse_media_content_id(text);
    if (!r) return "refused: " + r.error().get<types::ClientError::Validation>()->text;
    return r->to_string();
  };
  const std::string canonical = "0e1f2a3b-4c5d-4e6f-8a7b-9c0d1e2f3a4b";
  // Upper case, missing hyphens, braces and the urn:uuid: prefix all lead to the same lower-case
  // hyphenated id. Padding is not forgiven: one leading space is refused.
  EXPECT_EQ(id("0E1F2A3B-4C5D-4E6F-8A7B-9C0D1E2F3A4B"), canonical);
  EXPECT_EQ(id("0e1f2a3b4c5d4e6f8a7b9c0d1e2f3a4b"), canonical);
  EXPECT_EQ(id("{0e1f2a3b-4c5d-4e6f-8a7b-9c0d1e2f3a4b}"), canonical);
  EXPECT_EQ(id("urn:uuid:0e1f2a3b-4c5d-4e6f-8a7b-9c0d1e2f3a4b"), canonical);
  EXPECT_EQ(id(" " + canonical), "refused: Invalid content_id");
  EXPECT_EQ(id(std::nullopt), "refused: content_id is required");

  // Only presence is checked at this stage. An empty start and an end of "abc" both pass; text
  // that is no time is left out later, when the clip request is built.
  EXPECT_EQ(media_outcome(require_clip_start(std::string())), "");
  EXPECT_EQ(media_outcome(require_clip_start(std::nullopt)),
            "refused: start is required for get_clip");
  EXPECT_EQ(media_outcome(require_clip_end(std::string("abc"))), "abc");
  EXPECT_EQ(media_outcome(require_clip_end(std::nullopt)), "refused: end is required for get_clip");
}

TEST(MediaNormalize, KindOfAFileByItsExtension) {
  // Case is ignored and only the last extension counts, so archive.tar.gz is judged by "gz". A
  // dotfile, a bare directory, a trailing dot and bytes that are not UTF-8 fall back to document.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/v/movie.MP4", "video"},       {"photo.jpeg", "image"},     {"notes", "document"},
      {"/home/u/.bashrc", "document"}, {"archive.tar.gz", "document"},
      {"clip.webm", "video"},          {"song.FLAC", "audio"},      {"scan.bmp", "image"},
      {"dir/", "document"},            {"..", "document"},          {"a.", "document"},
      {"bad.\xff\xfe", "document"},
  };
  for (const auto& [path, kind] : cases) {
    EXPECT_EQ(infer_media_content_type(std::nullopt, path), kind) << path;
  }
  // A content type given by the caller wins over the extension, even when the two disagree.
  EXPECT_EQ(infer_media_content_type(std::string("audio"), "movie.mp4"), "audio");
}

TEST(MediaNormalize, RefusedUploadsCarryTheirCode) {
  using C = types::ApiErrorCode;
  // 413 and 418 have no code of their own and become UnknownError; the numeric status is kept
  // beside the code, so they can still be told apart.
  const std::vector<std::pair<std::uint16_t, C>> cases = {
      {400, C::BadRequest},      {401, C::Unauthorized},     {402, C::PaymentRequired},
      {403, C::Forbidden},       {404, C::NotFound},         {409, C::Conflict},
      {413, C::UnknownError},    {422, C::ValidationError},  {429, C::RateLimited},
      {500, C::InternalError},   {502, C::BadGateway},       {503, C::ServiceUnavailable},
      {504, C::GatewayTimeout},  {418, C::UnknownError},
  };
  for (const auto& [status, code] : cases) {
    const types::ClientError error = upload_status_error(status, "upload refused");
    const auto* http = error.get<types::ClientError::Http>();
    // Has to be fatal, because the lines below read through the pointer.
    ASSERT_NE(http, nullptr) << status;
    EXPECT_EQ(http->status, status);
    EXPECT_EQ(http->code, code) << status;
    EXPECT_EQ(http->message, "upload refused");
    EXPECT_FALSE(http->source);
  }
}

}  // namespace
}  // namespace qx::tools

/*
 * Describes the arguments of the `media` tool in one static table and decodes a JSON value through
 * it. Each entry ties a member of MediaInput to its JSON name and to the facts given about it,
 * such as a description, a format or a word list. The decoder turns a failure into a validation
 * error. Meaning is settled later: ids, content types and clip times arrive here as given and are
 * parsed by the dispatcher or the actions.
 */
#include "mcp-tools/domains/media/input.hpp"

#include <nlohmann/json.hpp>

namespace qx::tools {
namespace {

namespace j = types::json;

// These are the canonical words only. The friendly aliases are mentioned in the descriptions and
// resolved by the normalisers that run_media_call uses, so a new kind of content needs a change
// there as well.
constexpr std::string_view kMediaInputContentTypes[] = {"video", "audio", "image", "document"};
constexpr std::string_view kMediaInputOutputFormats[] = {"remotion", "ffmpeg", "raw"};

}  // namespace

// The unnamed pointer is never read; its type alone selects this overload for MediaInput.
const j::Record& describe(const MediaInput*) {
  using M = MediaInput;
  // The descriptions promise behaviour kept elsewhere and must change with it. For example,
  // allow_broad is said not to lift the secret filter or the size cap, which holds because
  // check_local_media_file runs both before it returns early for a broad call. The table is static
  // because the record built from it outlives this function.
  static constexpr j::Field fields[] = {
      j::field<&M::action>("action").facts(
          {.description = "Action to perform", .words = MEDIA_ACTIONS}),
      j::field<&M::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID", .format = "uuid"}),
      j::field<&M::project_id>("project_id").facts({.description = "Project ID", .format = "uuid"}),
      j::field<&M::target_project>("target_project")
          .facts({.description = "Target child project by folder name or project name (e.g. "
                                 "'quorvelantrix', 'mcp-server')"}),
      j::field<&M::file_path>("file_path")
          .facts({.description =
                      "Local path to a media asset (photo/image, video, audio, document/PDF)"}),
      j::field<&M::external_url>("external_url")
          .facts({.description =
                      "External URL to a media asset (http/https only; IP-literal "
                      "private/loopback/link-local/metadata hosts are rejected as a best-effort "
                      "pre-filter \u2014 authoritative SSRF checks run server-side at fetch "
                      "time)"}),
      j::field<&M::content_type>("content_type")
          .facts({.description = "Type of media content. Canonical values: video, audio, image, "
                                 "document. Friendly aliases are normalized: photos/images -> "
                                 "image; docs/PDFs/slides -> document.",
                  .words = kMediaInputContentTypes}),
      j::field<&M::tags>("tags").facts({.description = "Tags to associate with media"}),
      j::field<&M::allow_broad>("allow_broad")
          .facts({.description =
                      "Opt in to index a file_path outside the active project root (P0 ingestion "
                      "containment). Does not bypass the filename/dirname secret filter or the "
                      "size cap (those always apply). Also settable via "
                      "QUORVELANTRIX_ALLOW_BROAD_INGEST=1."}),
      j::field<&M::content_id>("content_id")
          .facts({.description = "Content ID from index/list/search results", .format = "uuid"}),
      j::field<&M::query>("query").facts(
          {.description = "Semantic search query for indexed media content, transcripts, "
                          "OCR/document text, titles, and tags"}),
      j::field<&M::content_types>("content_types")
          .facts({.description = "Filter to specific media content types (video, audio, image, "
                                 "document). Friendly aliases are normalized: photos/images -> "
                                 "image; docs/PDFs/slides -> document."}),
      j::field<&M::limit>("limit").facts({.description = "Maximum results"}),
      j::field<&M::start>("start").facts({.description = "Start time (e.g., '1:34', '94s')"}),
      j::field<&M::end>("end").facts({.description = "End time (e.g., '2:15', '135s')"}),
      j::field<&M::output_format>("output_format")
          .facts({.description = "Output format for clip", .words = kMediaInputOutputFormats}),
      j::field<&M::fps>("fps").facts({.description = "Frames per second for remotion format"}),
  };
  static constexpr j::Record record{"MediaInput", fields};
  return record;
}

// Consumes `arguments`: the value is moved into the decoder, so the caller should not read it
// afterwards.
Result<MediaInput, types::ClientError> media_input_from_value(nlohmann::json&& arguments) {
  auto decoded = j::from_value<MediaInput>(std::move(arguments));
  if (!decoded) {
    // Only the decoder's message is carried over, rewrapped as a Validation error so that bad
    // arguments reach the caller as the same error type the rest of the tool returns.
    return err(
        types::ClientError(types::ClientError::Validation{std::move(decoded).error().message}));
  }
  return std::move(decoded).value();
}

}  // namespace qx::tools

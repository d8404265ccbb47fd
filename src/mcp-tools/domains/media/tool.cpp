/*
 * Binds the media dispatcher to the tool framework. One constant declaration holds the name,
 * texts, facts and input record, and both the definition and the bound tool are made from it. A
 * call reaches MediaTool with a decoded MediaInput and goes straight on to run_media_call with the
 * stored handles.
 */
#include "mcp-tools/domains/media/tool.hpp"

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/media/dispatch.hpp"
#include "mcp-tools/schema.hpp"

namespace qx::tools {
namespace {

constexpr std::string_view kMediaToolBundles[] = {"core", "media"};

// The keys are the six names in MEDIA_ACTIONS, so a new or renamed action has to be changed in
// both places.
constexpr ActionTitle kMediaToolActions[] = {
    {"index", "Indexing media in Quorvelantrix"},
    {"delete", "Deleting media in Quorvelantrix"},
    {"list", "Listing Quorvelantrix media"},
    {"search", "Searching Quorvelantrix media"},
    {"status", "Checking Quorvelantrix media status"},
    {"get_clip", "Extracting clip from Quorvelantrix media"},
};
// Must have static storage, because the constant declaration below keeps its address.
constexpr DisplayTitles kMediaToolTitles{"Saving media in Quorvelantrix",
                                         "Media saved to Quorvelantrix", kMediaToolActions};

constexpr std::string_view kMediaToolDescription =
    "Media operations for indexed assets: photos/images, videos, audio, and documents/PDFs. "
    "Actions: index (upload URL/local assets and trigger ML processing), status (check "
    "processing), search (semantic search with Quillfen fallback), get_clip (extract video/audio "
    "clip details with output_format: remotion/ffmpeg/raw), list, delete.";

}  // namespace

// The header's `extern` declaration gives this constant external linkage; without it a
// namespace-scope constexpr would be private to this source.
constexpr ToolDeclaration MEDIA_TOOL{
    .name = "media",
    .title = "Media Operations",
    .description = kMediaToolDescription,
    .category = ToolCategory::Ai,
    .annotations = DESTRUCTIVE,
    .facts = {.surfaces = {.toolset = types::Toolset::Light,
                           .core = true,
                           .consolidated = true,
                           .always_on = true,
                           .bundles = kMediaToolBundles},
              .titles = &kMediaToolTitles},
    .input = &types::json::record_of<MediaInput>,
    .schema_description =
        "Media asset operations for photos/images, videos, audio, and "
        "documents/PDFs",
    .repeated_fields_refused = true,
};

const ToolDefinition& media_tool_definition() {
  // A function-local static is initialised once even when several threads make the first call, and
  // the returned reference stays valid afterwards.
  static const ToolDefinition definition = definition_of(MEDIA_TOOL);
  return definition;
}

nlohmann::json media_tool_input_schema() {
  return input_schema_of(types::json::record_of<MediaInput>(), MEDIA_TOOL.schema_description);
}

// The context is not used, and the dispatcher's outcome, error or result, is returned unchanged.
ToolOutcome MediaTool::operator()(const MediaInput& input, ToolContext&) const {
  return run_media_call(handles, input);
}

std::shared_ptr<BoundTool> make_media_tool(MediaToolHandles handles) {
  // The handles are moved into the handler, which uses the same ones for each call it receives.
  return bind_tool<MediaInput>(MEDIA_TOOL, MediaTool{std::move(handles)});
}

}  // namespace qx::tools

#include "mcp-tools/domains/media/index.hpp"

#include "mcp-tools/domains/unbuilt.hpp"

namespace qx::tools {

// Indexing is not part of this build yet: the call is refused as the
// stand-in refused every media call, before anything is read or sent.
ToolOutcome index_media_action(const MediaCall&) { return tool_not_built("media"); }

}  // namespace qx::tools

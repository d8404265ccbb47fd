// The `index` action of the `media` tool: a local file uploaded, or an
// external URL handed to the service to fetch.
#pragma once

#include "mcp-tools/domains/media/call.hpp"

namespace qx::tools {

ToolOutcome index_media_action(const MediaCall& call);

}  // namespace qx::tools

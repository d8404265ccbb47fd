// The local tasks one search launched and what the enrichments add.
#pragma once

namespace qx::tools {

struct SearchEnrichmentState {};

}  // namespace qx::tools

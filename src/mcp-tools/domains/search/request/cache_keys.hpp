// The canonical order of the weighted hot-path records digested into the
// search reply cache key (the digest and the keys are result_cache.hpp's,
// the framing types::push_framed_key_part, the cache search_result_cache()).
#pragma once

#include <vector>

#include "mcp-tools/domains/search/request/request_options.hpp"

namespace qx::tools {

// Higher weight first (a weight that is no number last); equal weights by
// path, then by source, byte order.
void sort_hot_path_records(std::vector<HotPathEntry>& records);

}  // namespace qx::tools

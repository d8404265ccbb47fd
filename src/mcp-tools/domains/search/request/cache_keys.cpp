#include "mcp-tools/domains/search/request/cache_keys.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace qx::tools {

void sort_hot_path_records(std::vector<HotPathEntry>& records) {
  // A weight that is no number goes after every number: "compares equal to
  // all" is no ordering a sort may be given.
  std::stable_sort(records.begin(), records.end(),
                   [](const HotPathEntry& a, const HotPathEntry& b) {
                     const bool a_nan = std::isnan(a.weight);
                     const bool b_nan = std::isnan(b.weight);
                     if (a_nan != b_nan) return b_nan;
                     if (!a_nan && a.weight != b.weight) return a.weight > b.weight;
                     return std::tie(a.path, a.source) < std::tie(b.path, b.source);
                   });
}

}  // namespace qx::tools

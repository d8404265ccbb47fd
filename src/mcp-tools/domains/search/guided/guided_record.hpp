// The structured half of a guided search reply: the record as JSON, or a
// compact copy with fixed limits when the full copy passes the structured
// byte cap.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>

namespace qx::client {
struct GuidedSearchApiResponse;
}

namespace qx::tools {

nlohmann::json guided_search_structured_value(const client::GuidedSearchApiResponse& record);
// The same under a given cap.
nlohmann::json guided_search_structured_value(const client::GuidedSearchApiResponse& record,
                                              std::uint64_t cap);
// The two forms on their own.
nlohmann::json guided_search_full_value(const client::GuidedSearchApiResponse& record);
nlohmann::json guided_search_compact_value(const client::GuidedSearchApiResponse& record);

}  // namespace qx::tools

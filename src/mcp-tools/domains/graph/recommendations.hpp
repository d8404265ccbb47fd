// Next steps for the agent after a Code Health read, derived from the
// service's reply alone. Each builder takes any JSON value and gives at
// least one text; a reply of an unexpected shape gets its fallback.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace qx::tools {

struct ComplexityCounts {
  std::int64_t complex_functions = 0;
  std::int64_t long_functions = 0;
  std::optional<double> average_complexity;
};

// The summary's counts win over the totals, the totals over the lengths of
// the listed functions.
ComplexityCounts complexity_counts(const nlohmann::json& reply);

std::vector<std::string> complexity_recommendations(const nlohmann::json& reply);
std::vector<std::string> quality_trend_recommendations(const nlohmann::json& reply);
std::vector<std::string> quality_history_recommendations(const nlohmann::json& reply);
std::vector<std::string> quality_freshness_recommendations(const nlohmann::json& reply);

}  // namespace qx::tools

// The fuzzy and vector modes, which leave the search early: one provider
// search, a reply, the wire-budget fit. They use neither the checkout, the
// result cache nor the scope chain.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-tools/domains/search/guided/guided_finalize.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/protocol/tool.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

class FuzzySearchProvider;
class ProductLayer;

// 20 when absent; else clamped to 1..50.
std::uint32_t provider_search_limit(std::optional<std::int64_t> limit);

struct ProviderModeRequest {
  std::string query;
  std::optional<types::Uuid> workspace_id;  // input, else resolved scope, else session
  std::optional<types::Uuid> project_id;    // the input's only
  std::uint32_t limit = 20;
  std::string user_scope;  // the caller's partition, handed to the fuzzy provider
};

// Without a provider: the disabled note (its wording by `hosted`), never an
// error. With one but no workspace: Validation "fuzzy search requires a
// resolved workspace_id". Provider errors become a reply.
Result<types::ToolResult, types::ClientError> run_fuzzy_search_mode(
    const std::shared_ptr<FuzzySearchProvider>& provider, bool hosted,
    const ProviderModeRequest& request, const SearchResultFitter& fit);

// The filtered vector search of the product layer, then the wire fit.
Result<types::ToolResult, types::ClientError> run_vector_search_mode(
    const ProductLayer& layer, const ProviderModeRequest& request,
    const std::optional<std::vector<float>>& query_vector, const SearchResultFitter& fit);

}  // namespace qx::tools

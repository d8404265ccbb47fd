// The cold archive search: the acceleration layer's archive provider first,
// else the product layer's cold archive (counted), else a fixed notice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mcp-tools/domains/memory/providers.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/protocol/tool.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

class AccelerationLayer;
class ProductLayer;

inline constexpr std::size_t ARCHIVE_LINES_SHOWN = 10;

// The collection whose name equals the ASCII-lower-cased scope; none (all
// collections) for any other text.
std::optional<SearchCollection> archive_collection_filter(const std::optional<std::string>& scope);
// 20 without a limit, else clamped to 1..50.
std::uint32_t archive_search_limit(std::optional<std::int64_t> limit);

// "  {n}. [{collection}] {title} (archived {at}{ score}{ degraded})" for up
// to `take` hits, numbered from `first`.
std::vector<std::string> render_archive_hits(std::span<const ArchiveHit> hits, std::size_t take,
                                             std::size_t first);
std::vector<std::string> render_cold_archive_hits(std::span<const ColdArchiveHit> hits,
                                                  std::size_t take, std::size_t first);
nlohmann::json archive_hits_to_json(std::span<const ArchiveHit> hits);
nlohmann::json cold_archive_hits_to_json(std::span<const ColdArchiveHit> hits);

struct ArchiveSearchArgs {
  std::optional<types::Uuid> workspace_id;  // the call's effective scope
  std::optional<types::Uuid> project_id;
  std::optional<std::string> query;
  std::optional<std::string> scope;
  std::optional<std::int64_t> limit;
};

// Fails only without a workspace (Validation "search_archive requires a
// resolved workspace_id"); provider errors and a missing archive are
// answered as replies. Either layer may be null (read as disabled).
Result<types::ToolResult, types::ClientError> memory_search_archive_action(
    const ArchiveSearchArgs& args, const std::shared_ptr<AccelerationLayer>& acceleration,
    const std::shared_ptr<ProductLayer>& product);

}  // namespace qx::tools

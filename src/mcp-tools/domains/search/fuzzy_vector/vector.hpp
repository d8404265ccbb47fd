// The vector mode: a filtered nearest-neighbour search over the product
// layer's vector index, which only hosted deployments supply. Structured
// filters are read out of the free-text query; the agent supplies the query
// vector. Without a provider the mode answers with a fixed explanation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-tools/domains/memory/providers.hpp"
#include "mcp-tools/domains/search/fuzzy_vector/vector_filter.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/protocol/tool.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::tools {

class ProductLayer;

// The seven collections share their labels with the fuzzy search's.
using VectorCollection = SearchCollection;

// The query split into its filter tokens and the words left over. The
// filter's project_id stays unset; a `project:` token lands in
// `project_filter`.
struct ParsedVectorQuery {
  ParsedVectorFilter filter;
  std::optional<types::Uuid> project_filter;
  std::string residual;  // residual words joined by single spaces
};

// `now` anchors `recent:` durations.
ParsedVectorQuery parse_vector_query(std::string_view query, types::Timestamp now);

struct VectorSearchRequest {
  ParsedVectorFilter filter;  // its project_id is the effective project
  types::Uuid workspace_id;
  std::optional<types::Uuid> project_id;
  std::optional<VectorCollection> collection;  // never set here: all collections
};

struct VectorSearchHit {
  std::string id;
  std::string snippet;
  std::optional<std::string> title;
  std::optional<std::string> location;
  types::JsonValue filter_metadata;  // an object of strings
  double score = 0;
  VectorCollection collection = VectorCollection::Transcripts;
};

struct VectorSearchError {
  enum class Kind : std::uint8_t { NotConfigured, ConnectionFailed, QueryFailed, TimedOut, MissingVector };
  Kind kind = Kind::NotConfigured;
  std::string message;
};
// "vector search is not configured for this deployment", "vector search
// connection failed: {}", ...
std::string vector_search_error_text(const VectorSearchError& error);

class VectorProvider {
 public:
  virtual ~VectorProvider() = default;
  virtual Result<std::vector<VectorSearchHit>, VectorSearchError> search(
      const std::vector<float>& query_vector, const VectorSearchRequest& request,
      std::uint32_t limit) = 0;
};

// `limit` arrives bounded by the caller and is passed on unchanged. Fails
// only without a workspace (when a provider exists); a provider failure is
// a reply. The reply is fitted to the wire byte limit.
Result<types::ToolResult, types::ClientError> run_filtered_vector_search(
    const ProductLayer& layer, std::string_view query,
    const std::optional<std::vector<float>>& query_vector, std::uint32_t limit,
    std::optional<types::Uuid> workspace_id, std::optional<types::Uuid> project_id);

}  // namespace qx::tools

// What hosted deployments plug into the memory tool: the product layer's
// fuzzy search provider and cold archive, and the acceleration layer's
// archive provider. This program ships none of them; the layers hand out
// null and the callers take their disabled paths. Searches block their
// caller; a caller that bounds the wait runs them on the runtime.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::tools {

// The kind of a search or archive hit; the names are the JSON texts.
enum class SearchCollection : std::uint8_t {
  Transcripts = 0,
  Decisions = 1,
  Lessons = 2,
  Docs = 3,
  QaQuestions = 4,
  QaAnswers = 5,
  QaKbItems = 6,
};

std::string_view search_collection_name(SearchCollection collection);
// The collection whose name equals the text exactly.
std::optional<SearchCollection> search_collection_from_name(std::string_view name);

// ---- fuzzy search (product layer) ----

struct FuzzySearchRequest {
  std::vector<SearchCollection> collections;
  std::string user_scope;
  types::Uuid workspace_id;
  std::optional<types::Uuid> project_id;
  std::optional<std::uint8_t> option;  // never set by the memory tool
};

struct FuzzySearchHit {
  std::string id;
  std::optional<std::string> title;
  std::string snippet;
  double score = 0;
  std::optional<std::string> url;
  std::optional<std::string> content;
  SearchCollection collection = SearchCollection::Transcripts;
};

struct FuzzySearchError {
  enum class Kind : std::uint8_t { NotConfigured, ConnectionFailed, QueryFailed, TimedOut };
  Kind kind = Kind::NotConfigured;
  std::string message;
};
// "fuzzy search is not configured for this deployment", "fuzzy search
// connection failed: {}", ...
std::string fuzzy_search_error_text(const FuzzySearchError& error);

class FuzzySearchProvider {
 public:
  virtual ~FuzzySearchProvider() = default;
  virtual Result<std::vector<FuzzySearchHit>, FuzzySearchError> search(
      std::string_view query, const FuzzySearchRequest& request, std::uint32_t limit) = 0;
};

// ---- archive (acceleration layer) ----

struct ArchiveSearchRequest {
  types::Uuid workspace_id;
  std::optional<std::string> reserved;  // always absent
  std::optional<SearchCollection> collection;
  bool flag = false;  // always false
  std::optional<types::Uuid> project_id;
};

struct ArchiveHit {
  std::string id;
  std::string snippet;
  std::optional<std::string> subject_id;
  std::optional<std::string> title;
  std::optional<std::string> note;
  std::optional<types::Timestamp> archived_at;
  std::optional<double> score;
  bool degraded = false;
  SearchCollection collection = SearchCollection::Transcripts;
};

struct ArchiveProviderError {
  enum class Kind : std::uint8_t { Unavailable, RequestFailed, DecodeFailed };
  Kind kind = Kind::Unavailable;
  std::string message;
};
std::string archive_provider_error_text(const ArchiveProviderError& error);

class ArchiveProvider {
 public:
  virtual ~ArchiveProvider() = default;
  virtual Result<std::vector<ArchiveHit>, ArchiveProviderError> search(
      std::string_view query, const ArchiveSearchRequest& request, std::uint32_t limit) = 0;
};

// ---- cold archive (product layer) ----

struct ColdArchiveRequest {
  types::Uuid workspace_id;
  std::optional<std::string> reserved;  // always absent
  std::optional<SearchCollection> collection;
};

struct ColdArchiveHit {
  std::string id;
  std::string snippet;
  std::optional<std::string> title;
  std::optional<types::Timestamp> archived_at;
  std::optional<double> score;
  SearchCollection collection = SearchCollection::Transcripts;
};

struct ColdArchiveError {
  enum class Kind : std::uint8_t { NotConfigured, QueryFailed, TimedOut };
  Kind kind = Kind::NotConfigured;
  std::string message;
};
std::string cold_archive_error_text(const ColdArchiveError& error);

class ColdArchive {
 public:
  virtual ~ColdArchive() = default;
  virtual Result<std::vector<ColdArchiveHit>, ColdArchiveError> search(
      std::string_view query, const ColdArchiveRequest& request, std::uint32_t limit) = 0;
};

}  // namespace qx::tools

/*
 * Converts search collections to and from their names and turns provider errors into readable
 * text, by a table lookup and by one switch per error type.
 */
#include "mcp-tools/domains/memory/providers.hpp"

#include <array>

namespace qx::tools {
namespace {

// Positions must follow the values of `SearchCollection`, since both conversions use the index:
// `Docs` is 3 and finds "docs" at index 3.
constexpr std::array<std::string_view, 7> kCollectionNames = {
    "transcripts", "decisions", "lessons", "docs", "qa_questions", "qa_answers", "qa_kb_items"};

}  // namespace

std::string_view search_collection_name(SearchCollection collection) {
  // The bound check covers a value cast from outside the enumeration, which reads as "unknown" and
  // not past the end of the table.
  const auto index = static_cast<std::size_t>(collection);
  return index < kCollectionNames.size() ? kCollectionNames[index] : std::string_view("unknown");
}

std::optional<SearchCollection> search_collection_from_name(std::string_view name) {
  // The comparison is exact, so "Docs" or " docs" gives no collection.
  for (std::size_t i = 0; i < kCollectionNames.size(); ++i) {
    if (kCollectionNames[i] == name) return static_cast<SearchCollection>(i);
  }
  return std::nullopt;
}

// `NotConfigured` has a fixed text and leaves `message` out; the other kinds append it. The return
// after the switch covers a value outside the enumeration.
std::string fuzzy_search_error_text(const FuzzySearchError& error) {
  switch (error.kind) {
    case FuzzySearchError::Kind::NotConfigured:
      return "fuzzy search is not configured for this deployment";
    case FuzzySearchError::Kind::ConnectionFailed:
      return "fuzzy search connection failed: " + error.message;
    case FuzzySearchError::Kind::QueryFailed:
      return "fuzzy search query failed: " + error.message;
    case FuzzySearchError::Kind::TimedOut:
      return "fuzzy search timed out: " + error.message;
  }
  return error.message;
}

std::string archive_provider_error_text(const ArchiveProviderError& error) {
  switch (error.kind) {
    case ArchiveProviderError::Kind::Unavailable:
      return "archive provider is unavailable: " + error.message;
    case ArchiveProviderError::Kind::RequestFailed:
      return "archive request failed: " + error.message;
    case ArchiveProviderError::Kind::DecodeFailed:
      return "archive response decode failed: " + error.message;
  }
  return error.message;
}

// As with fuzzy search, `message` is ignored for `NotConfigured`.
std::string cold_archive_error_text(const ColdArchiveError& error) {
  switch (error.kind) {
    case ColdArchiveError::Kind::NotConfigured:
      return "cold archive is not configured for this deployment";
    case ColdArchiveError::Kind::QueryFailed:
      return "cold archive query failed: " + error.message;
    case ColdArchiveError::Kind::TimedOut:
      return "cold archive timed out: " + error.message;
  }
  return error.message;
}

}  // namespace qx::tools

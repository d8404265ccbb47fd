// The input record shared by `search` and its legacy siblings: its decoder
// (JSON shape only; limits and defaults belong to the flow), the published
// schemas and the encoder the legacy tools hand on to `search`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mcp-types/client_error.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

// Declaration order is the order of the array form (19 elements). Every
// field but `query` is optional; JSON null counts as absent.
struct SearchInput {
  std::string query;
  std::optional<std::string> mode;
  std::optional<std::string> tokenizer;  // also read from `encoding`
  std::optional<std::string> intent;
  std::optional<std::string> workspace_id;
  std::optional<std::string> project_id;
  std::optional<std::int64_t> limit;
  std::optional<std::vector<std::string>> file_types;
  std::optional<bool> include_content;
  std::optional<bool> include_memory;
  std::optional<bool> include_vcs;
  std::optional<bool> code_rerank_learning_opt_in;
  std::optional<std::string> output_format;
  std::optional<std::int64_t> context_lines;
  std::optional<std::int64_t> content_max_chars;
  std::optional<double> exact_match_boost;
  std::optional<std::int64_t> offset;
  std::optional<std::string> cursor;
  std::optional<std::vector<float>> query_vector;  // never published
};
const types::json::Record& describe(const SearchInput*);

inline constexpr std::size_t SEARCH_INPUT_FIELD_COUNT = 19;

// The call's arguments (used up) decoded; a failure is the Validation error
// carrying the decoder's text. Nothing is kept from a failed decoding.
Result<SearchInput, types::ClientError> search_input_from_value(nlohmann::json&& arguments);

// The `query_vector` member alone (null when missing): no vector for null,
// else an array of numbers each rounded to the nearest 32-bit float; the
// error is the decoder's text.
Result<std::optional<std::vector<float>>, std::string> decode_query_vector(
    const nlohmann::json* member);

// A fresh value on each call.
nlohmann::json search_tool_input_schema();
// The five-property schema the three legacy tools share, and the record it
// is generated from (schema only: the legacy tools decode SearchInput).
nlohmann::json legacy_search_input_schema();
const types::json::Record& legacy_search_schema_record();

// The input as the object the `search` call decodes again: absent fields
// as null except `tokenizer`, `code_rerank_learning_opt_in` and
// `query_vector`, which are left out; a non-finite vector element is null.
nlohmann::json serialize_search_input(const SearchInput& input);

// The output level a guided reply uses when the search must choose one:
// `output_format` when given, else "minimal" when `include_content` is
// false and "full" otherwise.
std::string guided_output_format(const SearchInput& input);

}  // namespace qx::tools

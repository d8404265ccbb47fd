/*
 * Defines the search tool's input as tables that tie each struct member to its JSON name and
 * schema facts. The same SearchInput table serves the decoding of arguments and the published
 * schema, while a smaller legacy table serves only a schema. serialize_search_input is written by
 * hand and does not read the table, so a new field has to be added there too. Decoding failures
 * come back as error results that carry the decoder's message.
 */
#include "mcp-tools/domains/search/request/input.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

#include "mcp-tools/schema.hpp"
#include "mcp-types/json/json_or_null.hpp"

namespace qx::tools {
namespace {

namespace j = types::json;

// The constexpr field table refers to this array, so it needs static storage. The modes fuzzy and
// vector, which attempt_direct_api_search refuses, are not offered here; guided is offered
// although that function refuses it too.
constexpr std::string_view kSchemaModes[] = {"auto",       "hybrid",   "semantic", "keyword",
                                             "pattern",    "exhaustive", "refactor", "team",
                                             "crawl",      "guided"};
constexpr std::string_view kSchemaOutputFormats[] = {"full", "paths", "minimal", "count"};

// Shared by both schemas so that the consent wording cannot drift apart between them.
constexpr std::string_view kRerankOptInText =
    "Optional reranker-learning consent; output unchanged.";

// The five fields the legacy tools publish; they decode the whole input.
struct LegacySearchSchema {
  std::string query;
  std::optional<std::string> workspace_id;
  std::optional<std::string> project_id;
  std::optional<std::int64_t> limit;
  std::optional<bool> code_rerank_learning_opt_in;
};

// The unnamed pointer only selects the overload by type and is never read. The record and its
// fields are static, so the returned reference stays valid after the call.
const j::Record& describe(const LegacySearchSchema*) {
  using L = LegacySearchSchema;
  static constexpr j::Field fields[] = {
      j::field<&L::query>("query").facts({.description = "Search query"}),
      j::field<&L::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID", .format = "uuid"}),
      j::field<&L::project_id>("project_id").facts({.description = "Project ID", .format = "uuid"}),
      j::field<&L::limit>("limit").facts({.description = "Maximum results"}),
      j::field<&L::code_rerank_learning_opt_in>("code_rerank_learning_opt_in")
          .facts({.description = kRerankOptInText, .default_json = "false"}),
  };
  static constexpr j::Record record{"LegacySearchInput", fields};
  return record;
}

}  // namespace

const j::Record& describe(const SearchInput*) {
  using S = SearchInput;
  // A second name in an entry, as with "tokenizer" and "encoding", is an alias for the same
  // member. query_vector is marked unpublished: it belongs to the input but is kept out of the
  // schema shown to callers.
  static constexpr j::Field fields[] = {
      j::field<&S::query>("query").facts(
          {.description = "Search query string. Be specific for better results."}),
      j::field<&S::mode>("mode").facts(
          {.description =
               "Search mode. Omit or use 'auto' for intelligent mode selection. Use 'guided' with "
               "optional intent for one-call raw evidence plus bounded navigation. Use 'crawl' for "
               "complex exploratory queries requiring parallel cross-index extraction.",
           .words = kSchemaModes}),
      j::field<&S::tokenizer>("tokenizer", "encoding")
          .facts({.description = "Optional tokenizer encoding for whole-wire budget accounting "
                                 "(for example o200k_base). Alias: encoding."}),
      j::field<&S::intent>("intent").facts(
          {.description = "Optional task intent for mode='guided' (max 2000 characters). Helps "
                          "the Navigator explain where to work."}),
      j::field<&S::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID", .format = "uuid"}),
      j::field<&S::project_id>("project_id").facts({.description = "Project ID", .format = "uuid"}),
      j::field<&S::limit>("limit").facts(
          {.description = "Maximum results (defaults to configured client/server search_limit)"}),
      j::field<&S::file_types>("file_types")
          .facts({.description = "Filter by file types (e.g., ['ts', 'js'])"}),
      j::field<&S::include_content>("include_content")
          .facts({.description = "Include file content in results"}),
      j::field<&S::include_memory>("include_memory")
          .facts({.description = "Include memory/doc matches in search results (defaults to false "
                                 "for project-scoped searches)"}),
      j::field<&S::include_vcs>("include_vcs")
          .facts({.description = "Also search linked VCS repositories (PRs, issues, code). "
                                 "Auto-detected when query mentions repos/PRs/issues."}),
      j::field<&S::code_rerank_learning_opt_in>("code_rerank_learning_opt_in")
          .facts({.description = kRerankOptInText, .default_json = "false"}),
      j::field<&S::output_format>("output_format")
          .facts({.description = "Response format", .words = kSchemaOutputFormats}),
      j::field<&S::context_lines>("context_lines")
          .facts({.description = "Lines of context around matches (like grep -C)"}),
      j::field<&S::content_max_chars>("content_max_chars")
          .facts({.description = "Max chars per result content (defaults to configured "
                                 "client/server search_max_chars)"}),
      j::field<&S::exact_match_boost>("exact_match_boost")
          .facts({.description = "Boost factor for exact matches (default: 2.0)"}),
      j::field<&S::offset>("offset").facts({.description = "Offset for pagination"}),
      j::field<&S::cursor>("cursor").facts(
          {.description = "Opaque continuation returned as next_cursor by mode='refactor'. Pass "
                          "it back unchanged with the same query and scope."}),
      j::field<&S::query_vector>("query_vector").facts({.unpublished = true}),
  };
  // Compilation stops if the number of entries differs from the declared field count, which
  // catches a field added to only one of the two. It compares counts only, so the pairing of name
  // and member still needs care.
  static_assert(std::size(fields) == SEARCH_INPUT_FIELD_COUNT);
  static constexpr j::Record record{"SearchInput", fields};
  return record;
}

// Consumes the arguments, so the caller must not rely on their content afterwards. A decoding
// failure becomes a Validation error with the decoder's message.
Result<SearchInput, types::ClientError> search_input_from_value(nlohmann::json&& arguments) {
  auto input = j::from_value<SearchInput>(std::move(arguments));
  if (!input) {
    return err(types::ClientError(types::ClientError::Validation{input.error().message}));
  }
  return std::move(input).value();
}

// Distinguishes three outcomes: no member gives success with an empty optional, a decodable member
// gives its vector, and anything else gives the error text.
Result<std::optional<std::vector<float>>, std::string> decode_query_vector(
    const nlohmann::json* member) {
  if (member == nullptr) return std::optional<std::vector<float>>();
  // from_value takes its JSON as an rvalue, so the const member is copied first and the caller's
  // document stays intact.
  nlohmann::json copy = *member;
  auto vector = j::from_value<std::optional<std::vector<float>>>(std::move(copy));
  if (!vector) return err(std::move(vector).error().message);
  return std::move(vector).value();
}

nlohmann::json search_tool_input_schema() {
  return input_schema_of(j::record_of<SearchInput>(), "Search the indexed codebase");
}

// Exposes the legacy record outside this source, since LegacySearchSchema itself is local to the
// unnamed namespace.
const j::Record& legacy_search_schema_record() { return j::record_of<LegacySearchSchema>(); }

nlohmann::json legacy_search_input_schema() {
  return input_schema_of(legacy_search_schema_record(), {});
}

// Absent optionals are written as null, except tokenizer, code_rerank_learning_opt_in and
// query_vector, whose keys are left out. Anything that compares or stores this output depends on
// that difference, so keep it when adding fields.
nlohmann::json serialize_search_input(const SearchInput& input) {
  nlohmann::json out = nlohmann::json::object();
  out["query"] = input.query;
  out["mode"] = types::json_or_null(input.mode);
  if (input.tokenizer) out["tokenizer"] = *input.tokenizer;
  out["intent"] = types::json_or_null(input.intent);
  out["workspace_id"] = types::json_or_null(input.workspace_id);
  out["project_id"] = types::json_or_null(input.project_id);
  out["limit"] = types::json_or_null(input.limit);
  out["file_types"] = types::json_or_null(input.file_types);
  out["include_content"] = types::json_or_null(input.include_content);
  out["include_memory"] = types::json_or_null(input.include_memory);
  out["include_vcs"] = types::json_or_null(input.include_vcs);
  if (input.code_rerank_learning_opt_in) {
    out["code_rerank_learning_opt_in"] = *input.code_rerank_learning_opt_in;
  }
  out["output_format"] = types::json_or_null(input.output_format);
  out["context_lines"] = types::json_or_null(input.context_lines);
  out["content_max_chars"] = types::json_or_null(input.content_max_chars);
  out["exact_match_boost"] = types::json_or_null(input.exact_match_boost);
  out["offset"] = types::json_or_null(input.offset);
  out["cursor"] = types::json_or_null(input.cursor);
  if (input.query_vector) {
    nlohmann::json vector = nlohmann::json::array();
    for (const float component : *input.query_vector) {
      // JSON has no NaN or infinity, so such a component becomes null and keeps its place: 0.5,
      // NaN, 1.0 is written as [0.5, null, 1.0]. Skipping it would shift the later components and
      // shorten the vector.
      if (std::isfinite(component)) {
        vector.push_back(static_cast<double>(component));
      } else {
        vector.push_back(nullptr);
      }
    }
    out["query_vector"] = std::move(vector);
  }
  return out;
}

// An explicit output format always wins, even when include_content is false.
std::string guided_output_format(const SearchInput& input) {
  if (input.output_format) return *input.output_format;
  // Compares an optional with false, so only an explicit false selects "minimal". An absent value
  // is not equal to false and gives "full", just as true does.
  return input.include_content == false ? "minimal" : "full";
}

}  // namespace qx::tools

/*
 * Writes the reply text for a search that found nothing. append_zero_result_reply gathers the
 * inputs from the run and appends the text that zero_result_reply returns. That function chooses
 * exactly one body, in fixed order: invalid scope, docs, skills, then general tips. The inputs
 * mostly point into the run, so the run must stay unchanged until the text is built.
 */
#include "mcp-tools/domains/search/reply/zero_results.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "mcp-tools/domains/init/init_input.hpp"
#include "mcp-tools/domains/search/query/query_shape.hpp"
#include "mcp-tools/domains/search/reply/reply_helpers.hpp"
#include "mcp-tools/domains/search/run_state/search_run.hpp"

namespace qx::tools {
namespace {

// Returns an owned string in both cases, so the result does not depend on the lifetime of the JSON
// or of the fallback.
std::string zero_text_member_or(const nlohmann::json& value, std::string_view key,
                                std::string_view fallback) {
  const auto* text = types::json_string_member(value, key);
  return text != nullptr ? *text : std::string(fallback);
}

// The first present of "title", "name", "summary" decides, text or not.
std::string doc_title(const nlohmann::json& doc) {
  if (!doc.is_object()) {
    return "Untitled";
  }
  for (std::string_view key : {"title", "name", "summary"}) {
    const auto* member = types::json_member(doc, key);
    if (member != nullptr) {
      // The loop stops at the first key found. For {"title": 5, "name": "Setup"} the result is
      // "Untitled", because the number under "title" ends the search before "name" is tried.
      return member->is_string() ? member->get<std::string>() : "Untitled";
    }
  }
  return "Untitled";
}

void append_invalid_scope(std::string& text, const ZeroResultInputs& in) {
  const auto& response = *in.response;
  text += fmt::format("Requested search scope is invalid (reason: `{}`).\n",
                      response.scope_reason.value_or("invalid_scope"));
  // Concise replies end here: they keep the reason and the checkout hint but drop the requested
  // and resolved scope details.
  if (in.concise) {
    if (in.rebind_folder.has_value()) {
      text += format_reinit_checkout_hint(*in.rebind_folder);
      text += '\n';
    }
    text += '\n';
    return;
  }
  if (response.scope_remediation.has_value()) {
    const auto& fix = *response.scope_remediation;
    text += fmt::format("Requested scope: `{}`. Resolved scope: `{}`.\n",
                        fix.requested_scope.value_or("unknown_scope"),
                        fix.resolved_scope.value_or("none"));
    if (fix.requested_project_id.has_value()) {
      text += fmt::format("Requested project_id: `{}`.\n", *fix.requested_project_id);
    }
    if (fix.requested_workspace_id.has_value()) {
      text += fmt::format("Requested workspace_id: `{}`.\n", *fix.requested_workspace_id);
    }
  }
  if (in.rebind_folder.has_value()) {
    text += "\nIf scope metadata may be stale, ";
    text += format_reinit_checkout_hint(*in.rebind_folder);
  }
}

// Needs a non-null docs pointer, which zero_result_reply checks before calling.
void append_docs(std::string& text, const ZeroResultInputs& in) {
  const auto& docs = *in.docs;
  std::string suffix;
  if (in.docs_project.has_value()) {
    suffix = fmt::format(" (project_id: {})", in.docs_project->to_string());
  }
  text += fmt::format(
      "No codebase results found. This query looks like a docs lookup; found {} docs in "
      "Quorvelantrix memory{}:\n\n",
      docs.size(), suffix);
  // The heading gives the full count while the list stops at ten: with 23 docs it says 23 and
  // prints entries 1 to 10.
  const std::size_t shown = std::min<std::size_t>(docs.size(), 10);
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& doc = *docs[i];
    text += fmt::format("{}. **{}** (id: {}) [{}]\n", i + 1, doc_title(doc),
                        zero_text_member_or(doc, "id", "unknown"),
                        zero_text_member_or(doc, "doc_type", "doc"));
  }
  text +=
      "\nUse memory(action=\"get_doc\", doc_id=\"...\") to open a specific doc or "
      "memory(action=\"list_docs\") to browse more.\n";
}

void append_skills(std::string& text, const ZeroResultInputs& in) {
  text += fmt::format("No codebase results, but found {} matching skill(s):\n\n",
                      in.kept_skills.size());
  // As with docs, the heading counts every kept skill but at most five are listed.
  const std::size_t shown = std::min<std::size_t>(in.kept_skills.size(), 5);
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& skill = *in.kept_skills[i];
    // The name also stands in for a missing title, so a skill with only the name "deploy" prints
    // as "1. **deploy** (deploy)". Without a name, "?" is used.
    const std::string name = zero_text_member_or(skill, "name", "?");
    text +=
        fmt::format("{}. **{}** ({})\n", i + 1, zero_text_member_or(skill, "title", name), name);
  }
  text +=
      "\nUse skill(action=\"run\", name=\"...\") to execute or skill(action=\"list\") to browse "
      "all skills.\n";
}

void append_tips(std::string& text, const ZeroResultInputs& in) {
  std::string took;
  if (in.response->query_time_ms.has_value()) {
    took = fmt::format(" in {}ms", *in.response->query_time_ms);
  }
  text += fmt::format(
      "Indexed codebase searched{}. Matches did not meet the relevance threshold for \"{}\" ({} "
      "search). Narrow or adjust your query:\n\n",
      took, in.query, search_mode_label(in.mode));
  // Each case proposes modes other than the one that just ran. Modes without a case, such as
  // refactor, get only the general suggestions below.
  switch (in.mode) {
    case SearchMode::keyword:
    case SearchMode::pattern:
      text += "  - mode=\"semantic\" — conceptual match, useful when exact text isn't known\n";
      break;
    case SearchMode::hybrid:
      text += "  - mode=\"keyword\" — strict text match for exact identifiers\n";
      text += "  - mode=\"semantic\" — broader conceptual search\n";
      break;
    case SearchMode::semantic:
      text += "  - mode=\"keyword\" — exact text match for specific identifiers or strings\n";
      break;
    default:
      break;
  }
  // An exhaustive search has already done the full scan, so suggesting it again would not help.
  if (in.mode != SearchMode::exhaustive) {
    text += "  - mode=\"exhaustive\" — full scan across all indexed files\n";
  }
  text += "  - Rephrase with different terms or fewer words\n";
  // Reached only when no docs list was supplied, since a list would have selected append_docs. The
  // query can still look like a docs lookup, so the reader is pointed to the memory tool.
  if (is_docs_lookup_query(in.query)) {
    text +=
        "\nThis looks like a docs query. Try memory(action=\"list_docs\") then "
        "memory(action=\"get_doc\", doc_id=\"...\").\n";
  }
}

}  // namespace

std::string zero_result_reply(const ZeroResultInputs& in) {
  std::string text;
  const bool scope_invalid = in.response->scope_valid == false;
  // The path notice precedes whichever body follows, but it is held back for an invalid scope so
  // that the scope problem comes first.
  if (!scope_invalid && in.probed_file.has_value()) {
    text += fmt::format("Local file path exists: `{}`.\n\n", *in.probed_file);
  }
  if (scope_invalid) {
    append_invalid_scope(text, in);
  } else if (in.docs != nullptr) {
    append_docs(text, in);
  } else if (!in.kept_skills.empty()) {
    append_skills(text, in);
  } else {
    append_tips(text, in);
  }
  return text;
}

}  // namespace qx::tools

namespace qx::tools {

void append_zero_result_reply(SearchRun& run) {
  auto& state = run.reply;
  // Does nothing unless a response was served and it was marked as having no hits.
  if (!state.served.has_value() || !state.no_hits) {
    return;
  }
  ZeroResultInputs in;
  in.response = &state.served->response;
  // A probed directory is not passed on, because the notice speaks of a file path.
  if (state.path_probe.has_value() && !state.path_probe->is_directory) {
    in.probed_file = state.path_probe->display_path;
  }
  in.rebind_folder = run.checkout.folder;
  if (run.enrichment.memory_docs.has_value()) {
    in.docs = &run.enrichment.memory_docs->docs;
    in.docs_project = run.enrichment.memory_docs->project_id;
  }
  in.kept_skills = run.enrichment.skills.kept;
  // The mode that was executed, not the one requested, keeps the tips from recommending the search
  // that has just come back empty.
  in.mode = state.served->executed_mode;
  in.query = run.input.query;
  in.concise = concise_tool_text_enabled();
  state.text += zero_result_reply(in);
}

}  // namespace qx::tools

// The texts the Q&A tool answers with: the page of prior questions a search
// returns, and the knowledge-base item and page texts. Pure functions of the
// decoded replies; titles and answers are shown as one-line previews, an
// item's content whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mcp-tools/domains/qa/records.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::tools {

// ceil(total / per_page), a page size below 1 counting as 1; saturated at
// the 64-bit bounds (a negative total gives zero or a negative count).
std::int64_t qa_page_count(std::int64_t total, std::int32_t per_page);

// "✓ {total} prior Q&A · page {p} of {pages} · per_page {n}", then per hit
// its question line, an asked_by/session/created line and, when it has
// answers, the first answer's line; "No prior Q&A in scope." for an empty
// page. Times there end in "+00:00" (structured content keeps "Z").
std::string render_qa_search_text(const QaSearchResult& result);

// "workspace={w}" or "workspace={w} project={p}".
std::string kb_scope_label(const types::Uuid& workspace_id,
                           const std::optional<types::Uuid>& project_id);

// "✓ {kind} · {title} · {id} · scope={scope}", an empty line, the content
// unchanged, and "Tags: a, b" after another empty line when there are tags.
std::string render_kb_item_text(const QaKbItem& item);

// "✓ {total} KB items · page {p} of {pages} · per_page {n}", then one
// "- [{kind}] {title} · {id} · scope={scope}" line per item, or "No KB items
// in scope." for an empty page whatever its total says.
std::string render_kb_list_text(const QaListKbResult& result);

}  // namespace qx::tools

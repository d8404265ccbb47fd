/*
 * Ranks registered tools against a text query and returns the best as JSON cards. The query is
 * trimmed and lowered once, then each registry entry is filtered by category and scored on its
 * names, descriptions and card texts. Direct tools are collected before operations, and a name
 * present in both is considered only as direct. Entries that score nothing give no card; the rest
 * are sorted by score and cut to the limit.
 */
#include "mcp-tools/tool_search.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "mcp-tools/registry.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
using Texts = Words;

// These arrays have static storage, so the spans that category_tags returns stay valid after it
// ends.
constexpr std::string_view kCategorySessionTags[] = {"session"};
constexpr std::string_view kCategorySearchTags[] = {"search", "code"};
constexpr std::string_view kCategoryMemoryTags[] = {"memory", "knowledge"};
constexpr std::string_view kCategoryGraphTags[] = {"graph", "dependencies"};
constexpr std::string_view kCategoryWorkspaceTags[] = {"workspace"};
constexpr std::string_view kCategoryProjectTags[] = {"project", "indexing"};
constexpr std::string_view kCategoryAiTags[] = {"ai"};
constexpr std::string_view kCategoryRemindersTags[] = {"reminders"};
constexpr std::string_view kCategoryIntegrationsTags[] = {"integrations"};
constexpr std::string_view kCategoryUtilityTags[] = {"utility"};

Texts category_tags(ToolCategory category) {
  switch (category) {
    case ToolCategory::Session:
      return kCategorySessionTags;
    case ToolCategory::Search:
      return kCategorySearchTags;
    case ToolCategory::Memory:
      return kCategoryMemoryTags;
    case ToolCategory::Graph:
      return kCategoryGraphTags;
    case ToolCategory::Workspace:
      return kCategoryWorkspaceTags;
    case ToolCategory::Project:
      return kCategoryProjectTags;
    case ToolCategory::Ai:
      return kCategoryAiTags;
    case ToolCategory::Reminders:
      return kCategoryRemindersTags;
    case ToolCategory::Integrations:
      return kCategoryIntegrationsTags;
    case ToolCategory::Utility:
      return kCategoryUtilityTags;
    case ToolCategory::Router:
      // Router has no default tags; leaving the switch gives an empty list. Without a default
      // label, the compiler can warn when a new category is not handled.
      break;
  }
  return {};
}

// The tool's hand-written card, else the default card of its category.
SearchCard card_for(const ToolDefinition& d) {
  if (d.facts.card != nullptr) return *d.facts.card;
  // Fields are filled by position in SearchCard's order. A read-only, idempotent but long-running
  // tool, for example, becomes "slow", not parallel safe, yet batch safe.
  return SearchCard{d.long_running ? "slow" : "fast",
                    d.read_only && !d.long_running,
                    d.read_only && d.idempotent,
                    "Use when this tool best matches the requested capability.",
                    "Avoid when a more specific tool or code search path exists.",
                    {},
                    category_tags(d.category),
                    {}};
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Lowering ASCII letters keeps the length, so the size test can reject a mismatch before two
  // strings are built.
  return a.size() == b.size() && types::ascii_lowercase(a) == types::ascii_lowercase(b);
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// `lowered` holds the texts already ASCII-lowered.
bool any_equals(const std::vector<std::string>& lowered, std::string_view needle) {
  return std::find(lowered.begin(), lowered.end(), needle) != lowered.end();
}
bool any_contains(const std::vector<std::string>& lowered, std::string_view needle) {
  return std::any_of(lowered.begin(), lowered.end(),
                     [&](const std::string& t) { return contains(t, needle); });
}

std::vector<std::string> lowered_all(const Texts& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (std::string_view t : texts) out.push_back(types::ascii_lowercase(t));
  return out;
}

// Decodes one scalar of well-formed UTF-8 at `i` and advances past it.
char32_t next_scalar(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length. For C3 A9 it is 2: the lead contributes 3, the next byte 0x29,
  // and (3 << 6) | 0x29 is U+00E9.
  std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  // Cuts a sequence that would run past the end, so the loop below never reads outside the text.
  // The caller must ensure that i is less than the size.
  if (i + len > s.size()) len = s.size() - i;
  char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t k = 1; k < len; ++k)
    c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return c;
}

// Returns views into `text`, which must outlive them. `start` is npos between tokens and otherwise
// marks where the current one began, so runs of white space produce no empty tokens.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t start = std::string_view::npos;
  std::size_t i = 0;
  while (i < text.size()) {
    // The position is kept before next_scalar advances `i`, so a token ends in front of the white
    // space even when that character takes several bytes.
    const std::size_t at = i;
    if (types::is_unicode_white_space(next_scalar(text, i))) {
      if (start != std::string_view::npos) tokens.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  // Text that does not end in white space still has its last token open here.
  if (start != std::string_view::npos) tokens.push_back(text.substr(start));
  return tokens;
}

// Compares the token with each whole part between underscores. In "search_code", "code" matches
// once `start` has moved to 7, while "sear" matches no part and is left to the weaker substring
// test.
bool name_segment_equals(std::string_view name, std::string_view token) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = name.find('_', start);
    if (name.substr(start, end == std::string_view::npos ? end : end - start) == token) {
      return true;
    }
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

json texts_to_json(const Texts& texts) {
  // Starting from an explicit array makes an empty list come out as [] instead of null.
  json out = json::array();
  for (std::string_view t : texts) out.push_back(t);
  return out;
}

}  // namespace

// Scores one entry and builds its card, or returns nothing when the category differs or no text
// matches. The query must be lowered already, since it is compared with lowered texts, and not
// empty, since an empty needle is found in every string.
std::optional<json> build_tool_search_cards(std::string_view registered_name,
                                            const RegisteredTool& entry,
                                            std::optional<std::string_view> category, bool visible,
                                            std::string_view lowered_query) {
  const ToolDefinition& d = entry.definition;
  const std::string_view label = category_label(d.category);
  if (category && !equals_ignoring_ascii_case(label, *category)) return std::nullopt;

  const SearchCard card = card_for(d);
  // Matching uses the name of this registration, whereas the card below reports the definition's
  // own name; the two can differ for a tool with a second name.
  const std::string name = types::ascii_lowercase(registered_name);
  const std::string title = types::ascii_lowercase(d.title);
  const std::string description = types::ascii_lowercase(d.description);
  const std::string when_to_use = types::ascii_lowercase(card.when_to_use);
  const auto aliases = lowered_all(card.aliases);
  const auto tags = lowered_all(card.tags);
  const auto examples = lowered_all(card.examples);

  const std::string_view q = lowered_query;
  std::int64_t score = 0;
  // The whole-query points add up. For query "memory" and a tool named "memory", the name alone
  // earns 120 + 70 here and 18 in the token loop, 208 in total.
  if (name == q) score += 120;
  if (title == q) score += 100;
  if (contains(name, q)) score += 70;
  if (contains(title, q)) score += 50;
  if (contains(description, q)) score += 25;
  if (any_equals(aliases, q)) score += 80;
  if (any_equals(tags, q)) score += 45;

  // Tokens let words match in any order: "code search" is not contained in "search_code", yet each
  // word equals a name segment, giving 18 + 18 = 36. A one-word query goes through this loop as
  // well, on top of its whole-query points.
  for (std::string_view token : split_white_space(q)) {
    if (name_segment_equals(name, token)) {
      score += 18;
    } else if (contains(name, token)) {
      score += 10;
    }
    if (contains(title, token)) score += 8;
    if (contains(description, token)) score += 4;
    if (any_contains(aliases, token)) score += 14;
    if (any_contains(tags, token)) score += 10;
    // The default card's sentence is matched too, so the token "capability" gives 6 points to a
    // tool without its own card.
    if (contains(when_to_use, token)) score += 6;
    if (any_contains(examples, token)) score += 6;
  }
  if (score <= 0) return std::nullopt;

  return json{
      {"name", d.name},
      {"title", d.title},
      {"description", d.description},
      {"category", label},
      {"call_mode", visible ? "direct" : "execute_operation"},
      {"aliases", texts_to_json(card.aliases)},
      {"tags", texts_to_json(card.tags)},
      {"when_to_use", card.when_to_use},
      {"avoid_when", card.avoid_when},
      {"examples", texts_to_json(card.examples)},
      {"latency_class", card.latency_class},
      {"parallel_safe", card.parallel_safe},
      {"batch_safe", card.batch_safe},
      {"annotations",
       {{"read_only", d.read_only},
        {"destructive", d.destructive},
        {"requires_confirmation", d.requires_confirmation},
        {"idempotent", d.idempotent},
        {"long_running", d.long_running}}},
      {"inputSchema", *entry.input_schema},
      {"score", score},
  };
}

std::vector<json> search_tools(const ToolRegistry& registry, std::string_view query,
                               std::optional<std::string_view> category, std::size_t limit) {
  const std::string_view trimmed = types::trim_white_space(query);
  // An empty query stops here; otherwise the substring tests would succeed for every tool and
  // return arbitrary ones.
  if (trimmed.empty()) return {};
  const std::string lowered = types::ascii_lowercase(trimmed);
  // A limit of 0 becomes 1 and 50 becomes 20.
  limit = std::clamp<std::size_t>(limit, 1, 20);

  std::vector<json> cards;
  for (const NamedTool& t : registry.named_tool_entries(ToolMap::Direct)) {
    auto card = build_tool_search_cards(t.name, *t.entry, category,
                                        registry.is_tool_visible(t.name), lowered);
    if (card) cards.push_back(std::move(*card));
  }
  for (const NamedTool& t : registry.named_tool_entries(ToolMap::Operations)) {
    // Skips a name already handled in the direct pass, even if that pass produced no card for it.
    if (registry.has_direct_tool(t.name)) continue;
    // Passing false for visibility gives every card of this pass the call mode
    // "execute_operation".
    auto card = build_tool_search_cards(t.name, *t.entry, category, false, lowered);
    if (card) cards.push_back(std::move(*card));
  }

  // The view points into the card's own string, so no copy is made per comparison.
  const auto name_of = [](const json& card) -> std::string_view {
    auto it = card.find("name");
    return it != card.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>())
                                               : std::string_view();
  };
  // Higher scores come first, then names in ascending order. Cards equal in both keep their
  // collection order, direct before operations. Reading "score" without a check relies on the
  // builder always setting it.
  std::stable_sort(cards.begin(), cards.end(), [&](const json& a, const json& b) {
    const auto sa = a["score"].get<std::int64_t>();
    const auto sb = b["score"].get<std::int64_t>();
    if (sa != sb) return sa > sb;
    return name_of(a) < name_of(b);
  });
  // Cutting must follow the sort, so that the lowest-ranked cards are the ones dropped.
  if (cards.size() > limit) cards.resize(limit);
  return cards;
}

std::vector<json> ToolRegistry::search_tools(std::string_view query,
                                             std::optional<std::string_view> category,
                                             std::size_t limit) const {
  // The namespace qualifier is needed: inside the member, the plain name would find the member
  // itself and not the free function.
  return tools::search_tools(*this, query, category, limit);
}

}  // namespace qx::tools

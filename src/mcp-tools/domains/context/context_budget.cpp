/*
 * Shrinks a reply's text until the whole serialised reply fits a token budget. The text is split
 * into ranked blocks, whole blocks are dropped by rank, and if that is not enough a binary search
 * finds the largest character cap that fits, first per block and then over the joined text. Each
 * trial is priced by `ContextWireMeasurer`, which adds serialised lengths to a cached envelope
 * size instead of rendering again. Text that is not UTF-8 has no length, and that absence travels
 * up as an unmeasurable cost that fails the fit test.
 */
#include "mcp-tools/domains/context/context_budget.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "mcp-tools/wire_result.hpp"
#include "mcp-types/json/json_writer.hpp"
#include "mcp-types/protocol/tool.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

using nlohmann::json;

constexpr std::string_view kBudgetReminderOpen = "<system-reminder>";
constexpr std::string_view kBudgetReminderClose = "</system-reminder>";
constexpr std::string_view kBudgetReminderCloser = "\n</system-reminder>";
// Counted in characters, not bytes: the ellipsis is one and "[truncated]" eleven, although the
// marker takes 14 bytes. Must change together with `kTruncatedMarker`.
constexpr std::uint64_t kBudgetMarkerChars = 12;
// The line feed plus the 18 characters of the closing tag; must match `kBudgetReminderCloser`.
constexpr std::uint64_t kBudgetCloserChars = 19;

// Tags are written in upper case because they are searched for in an upper-cased line. One without
// its closing bracket matches as a prefix: "[MEMORY" also finds "[MEMORY_NOTES]".
struct BudgetTagRank {
  std::string_view tag;
  std::uint8_t rank;
};

// First match wins, so the order is part of the rule.
constexpr std::array<BudgetTagRank, 36> kBudgetTagRanks = {{
    {"[LESSONS_WARNING]", 3}, {"[COORDINATION]", 3},    {"[PARTIAL]", 3},
    {"[PREFERENCE]", 3},      {"[PREFS]", 3},           {"[ACTION_REQUIRED]", 3},
    {"ACTION REQUIRED]", 3},  {"[PROJECT_ROUTING]", 3}, {"[RULES_NOTICE]", 3},
    {"[VERSION_NOTICE]", 3},  {"[CTX_TIMEOUT]", 3},     {"[SETUP_REQUIRED]", 3},
    {"[CONTEXT_PRESSURE]", 3}, {"[CHECKOUT_SCOPE]", 3}, {"[GROUNDING]", 3},
    {"[CRIT]", 3},            {"[HIGH]", 3},            {"[MATCHED_SKILLS", 2},
    {"[SKILLS", 2},           {"[INSTRUCTIONS]", 2},    {"[DECISIONS]", 2},
    {"[RECENT_DECISIONS]", 2}, {"[FLASH]", 2},          {"[CTX]", 1},
    {"[CONTEXT]", 1},         {"[MEMORY", 1},           {"[ACCOUNT", 1},
    {"[TEAM", 1},             {"[VCS", 1},              {"[SEARCH]", 0},
    {"[WIRE_BUDGET]", 0},     {"[INSTRUCT]", 0},        {"[AGENTIC]", 0},
    {"[SUGGESTED_RULES]", 0}, {"[DIAGRAM", 0},          {"[WARM_CACHE]", 0},
}};

// Extra bytes a character takes inside a JSON string beyond itself: quote,
// backslash and the short escapes take two bytes, other controls six.
constexpr std::array<std::uint8_t, 128> kJsonEscapeExtra = [] {
  std::array<std::uint8_t, 128> t{};
  // Fills all 32 controls first; the next loop then lowers the ones with short escapes. In the
  // other order a line feed would count six bytes instead of two.
  for (int c = 0; c < 0x20; ++c) t[c] = 5;
  for (const char c : {'\b', '\f', '\n', '\r', '\t', '"', '\\'}) t[static_cast<unsigned>(c)] = 1;
  return t;
}();

// Counts matches that do not overlap. `needle` must not be empty, or the search would never
// advance.
std::size_t count_budget_tags(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

std::string remove_budget_tags(std::string_view text, std::string_view needle) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, from)) {
    out.append(text.substr(from, at - from));
    from = at + needle.size();
  }
  out.append(text.substr(from));
  return out;
}

// Changes ASCII letters only, so multi-byte characters pass through intact.
std::string budget_ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// `kUnmeasurableTokens` is the largest 64-bit value, so a reply that cannot be measured fails
// every budget below that.
bool fits_budget(std::uint64_t tokens, std::uint64_t budget) { return tokens <= budget; }

// The block list under a running serialised length, so that dropping a
// block costs no re-render.
struct BudgetBlockSet {
  std::vector<ContextTextBlock> blocks;
  std::vector<std::optional<std::size_t>> lengths;  // serialised, per block
  std::vector<bool> alive;
  std::size_t total = 0;
  // While this is above zero the set has no length at all; dropping the offending blocks makes it
  // measurable again.
  std::size_t unwritable = 0;  // alive blocks that are not UTF-8

  explicit BudgetBlockSet(std::vector<ContextTextBlock> b) : blocks(std::move(b)) {
    lengths.reserve(blocks.size());
    for (const auto& block : blocks) {
      lengths.push_back(ContextWireMeasurer::text_length(block.text));
      if (lengths.back()) {
        total += *lengths.back();
      } else {
        ++unwritable;
      }
    }
    alive.assign(blocks.size(), true);
  }
  std::optional<std::size_t> text_length() const {
    if (unwritable != 0) return std::nullopt;
    return total;
  }
  // Call at most once per block: a second call would subtract its length again and wrap the
  // unsigned total.
  void drop(std::size_t i) {
    alive[i] = false;
    if (lengths[i]) {
      total -= *lengths[i];
    } else {
      --unwritable;
    }
  }
  // The pointers lead into `blocks`, so they hold only while the set lives and that vector is left
  // alone.
  std::vector<const ContextTextBlock*> kept() const {
    std::vector<const ContextTextBlock*> out;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      if (alive[i]) out.push_back(&blocks[i]);
    }
    return out;
  }
  std::string render() const {
    std::string out;
    // `total` counts escaped bytes, so it is at least the raw size of the writable blocks.
    out.reserve(total);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      if (alive[i]) out += blocks[i].text;
    }
    return out;
  }
};

}  // namespace

// A tag counts anywhere in the line, not just at its start. Unlisted brackets still open a block
// at rank 1, as in "see [1]", while a line with only one kind of bracket and no listed tag stays
// plain.
ContextLineClass classify_context_line(std::string_view line) {
  // Every tag holds a bracket; a line without one is plain text.
  if (line.find_first_of("[]") == std::string_view::npos) return {false, 1};
  const std::string upper = budget_ascii_upper(line);
  for (const auto& [tag, rank] : kBudgetTagRanks) {
    if (upper.find(tag) != std::string::npos) return {true, rank};
  }
  const bool bracketed = line.find('[') != std::string_view::npos &&
                         line.find(']') != std::string_view::npos;
  return {bracketed, 1};
}

// Outside a reminder each tagged line starts a new block and plain lines join the current one;
// text before the first tag gets rank 1. Inside a reminder nothing splits, so the wrapper is kept
// or dropped as a whole.
std::vector<ContextTextBlock> split_context_blocks(std::string_view text) {
  std::vector<ContextTextBlock> blocks;
  std::string current;
  std::uint8_t rank = 1;
  bool inside = false;
  std::uint64_t seq = 0;
  // Empty text yields no block and uses no sequence number. `clear` is needed because a moved-from
  // string has unspecified content. The rank is left for the caller to reset.
  auto close = [&] {
    if (current.empty()) return;
    blocks.push_back({std::move(current), seq++, rank});
    current.clear();
  };
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t nl = text.find('\n', from);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    const std::string_view line = text.substr(from, end - from);
    from = end;
    const std::string_view trimmed = types::trim_white_space(line);
    if (!inside) {
      if (trimmed == kBudgetReminderOpen) {
        close();
        current.assign(line);
        inside = true;
        rank = 1;
      } else if (trimmed == kBudgetReminderClose) {
        // A stray closer belongs to no block.
      } else if (const auto c = classify_context_line(line); c.opens_block) {
        close();
        current.assign(line);
        rank = c.rank;
      } else {
        current.append(line);
      }
      continue;
    }
    const auto c = classify_context_line(line);
    current.append(line);
    // The rank can only rise from 1 within a reminder: a "[SEARCH]" line leaves it at 1, a
    // "[SKILLS" line makes it 2, and a later lower tag does not undo that.
    if (c.opens_block && c.rank > rank) rank = c.rank;
    if (trimmed == kBudgetReminderClose) {
      close();
      inside = false;
      rank = 1;
    }
  }
  // Also emits a reminder whose closing line never came.
  close();
  return blocks;
}

std::string render_context_blocks(const std::vector<ContextTextBlock>& blocks) {
  std::size_t size = 0;
  for (const auto& b : blocks) size += b.text.size();
  std::string out;
  out.reserve(size);
  for (const auto& b : blocks) out += b.text;
  return out;
}

// With `max_chars` 20, a longer text keeps 8 characters plus the 12 of the marker. At 12 or less
// there is no room for both, so the text is cut bare.
std::string truncate_context_text(std::string_view text, std::uint64_t max_chars) {
  if (types::count_scalar_values(text) <= max_chars) return std::string(text);
  if (max_chars == 0) return {};
  if (max_chars <= kBudgetMarkerChars) return types::take_first_chars(text, max_chars);
  std::string cut = types::take_first_chars(text, max_chars - kBudgetMarkerChars);
  cut += kTruncatedMarker;
  // The opening tag is not part of the closing one, because of the slash, so the two counts are
  // independent.
  const std::size_t opens = count_budget_tags(cut, kBudgetReminderOpen);
  const std::size_t closes = count_budget_tags(cut, kBudgetReminderClose);
  if (opens == closes) return cut;
  if (opens < closes) return remove_budget_tags(cut, kBudgetReminderClose);
  // The limit is 32: marker, closer and at least one character of text. With `max_chars` 100 the
  // head gets 69 characters.
  if (max_chars >= kBudgetMarkerChars + kBudgetCloserChars + 1) {
    std::string head = types::take_first_chars(text, max_chars - kBudgetMarkerChars - kBudgetCloserChars);
    // The head is 19 characters shorter than the first cut and may have lost the opening tag
    // itself. A closer added then would be a stray, so the test is repeated on the head.
    if (count_budget_tags(head, kBudgetReminderOpen) > count_budget_tags(head, kBudgetReminderClose)) {
      head += kTruncatedMarker;
      head += kBudgetReminderCloser;
      return head;
    }
  }
  return remove_budget_tags(cut, kBudgetReminderOpen);
}

std::uint64_t estimate_context_wire_tokens(std::string_view text, const json* structured) {
  types::ToolResult reply;
  reply.content.push_back(types::ContentItem::text(std::string(text)));
  if (structured != nullptr) reply.structured_content = types::JsonValue(*structured);
  const auto rendered = render_wire_envelope(reply, current_wire_context());
  if (!rendered) return kUnmeasurableTokens;
  // Adding 3 before dividing rounds up: 9 bytes give 3 tokens.
  return (static_cast<std::uint64_t>(rendered->size()) + 3) / 4;
}

// `context_` is declared before `carries_structured_` and so is set first; the second initialiser
// reads the member because the parameter has already been moved from.
ContextWireMeasurer::ContextWireMeasurer(WireContext context)
    : context_(std::move(context)),
      carries_structured_(context_.include_structured && types::include_structured_content()) {}

// Quotes are not included. A letter, a quote and a line feed count 1 + 2 + 2 = 5; multi-byte
// characters count their own bytes, as they are written unescaped.
std::optional<std::size_t> ContextWireMeasurer::text_length(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      n += 1 + kJsonEscapeExtra[b];
      ++i;
      continue;
    }
    const types::Utf8Char c = types::decode_utf8_at(text, i);
    // Zero length marks an invalid sequence. It has to return here, since adding zero to `i` would
    // loop forever.
    if (c.length == 0) return std::nullopt;
    n += c.length;
    i += c.length;
  }
  return n;
}

std::optional<std::size_t> ContextWireMeasurer::value_length(const json& value) {
  // Counted rather than written: the value can hold the whole of a large
  // service reply. Its text is UTF-8 exactly when each of its strings is.
  switch (value.type()) {
    case json::value_t::string: {
      const auto n = text_length(value.get_ref<const std::string&>());
      if (!n) return std::nullopt;
      return *n + 2;
    }
    case json::value_t::array: {
      // Two brackets and the commas between elements: [1,2,3] gives 2 + 2 + 3 = 7. The empty case
      // is split off because `size() - 1` would wrap.
      std::size_t n = 2 + (value.empty() ? 0 : value.size() - 1);
      for (const json& element : value) {
        const auto m = value_length(element);
        if (!m) return std::nullopt;
        n += *m;
      }
      return n;
    }
    case json::value_t::object: {
      // Two braces, n colons and n - 1 commas; the two quotes of each name are added in the loop.
      // {"a":1} gives 2 + 1 + 4 = 7.
      std::size_t n = 2 + (value.empty() ? 0 : 2 * value.size() - 1);
      for (const auto& [name, member] : value.items()) {
        const auto k = text_length(name);
        const auto m = value_length(member);
        if (!k || !m) return std::nullopt;
        n += *k + 2 + *m;
      }
      return n;
    }
    default:
      return types::json::written_length(value).bytes;
  }
}

// Anything but an object is wrapped into one before measuring, so the wrapper's bytes are counted
// too.
std::optional<std::size_t> ContextWireMeasurer::structured_length(const json& value) {
  if (value.is_object()) return value_length(value);
  return value_length(types::to_structured_object(value));
}

std::optional<std::size_t> ContextWireMeasurer::base_length(bool with_structured) {
  // The slot has two levels: an unset outer optional means not rendered yet, an empty inner one
  // means rendering failed. The failure is cached as well and not tried again.
  auto& slot = with_structured ? base_structured_ : base_plain_;
  if (!slot) {
    types::ToolResult empty;
    empty.content.push_back(types::ContentItem::text(""));
    if (with_structured) empty.structured_content = types::JsonValue(json::object());
    const auto rendered = render_wire_envelope(empty, context_);
    // The typed optional matters: assigning a bare `nullopt` to the slot would clear the outer
    // level, and the dereference below would then have nothing to read.
    slot = rendered ? std::optional<std::size_t>(rendered->size()) : std::nullopt;
  }
  return *slot;
}

std::optional<std::size_t> ContextWireMeasurer::reply_length(
    std::optional<std::size_t> text_len,
    std::optional<std::optional<std::size_t>> structured_len) {
  if (!text_len) return std::nullopt;
  // When the context carries no structured content the part is ignored, even if it is unwritable.
  // Otherwise a base of 100, text of 20 and object of 50 make 168 bytes.
  if (structured_len && carries_structured_) {
    if (!*structured_len) return std::nullopt;
    const auto base = base_length(true);
    if (!base) return std::nullopt;
    // The empty reply's "{}" stands where the object goes.
    return *base + *text_len + **structured_len - 2;
  }
  const auto base = base_length(false);
  if (!base) return std::nullopt;
  return *base + *text_len;
}

std::uint64_t ContextWireMeasurer::tokens(
    std::optional<std::size_t> text_len,
    std::optional<std::optional<std::size_t>> structured_len) {
  ++measurements_;
  const auto n = reply_length(text_len, structured_len);
  if (!n) return kUnmeasurableTokens;
  return (static_cast<std::uint64_t>(*n) + 3) / 4;
}

std::uint64_t ContextWireMeasurer::tokens(std::string_view text, const json* structured) {
  std::optional<std::optional<std::size_t>> s;
  if (structured != nullptr) {
    // The zero is a placeholder that `reply_length` ignores; it spares walking a value that will
    // not be sent.
    s = carries_structured_ ? structured_length(*structured) : std::optional<std::size_t>(0);
  }
  return tokens(text_length(text), s);
}

// Works in three stages, each used only if the one before did not fit: drop whole blocks, shorten
// the remaining blocks under a common cap, shorten the joined text. The structured part is a fixed
// cost throughout, so only the text gives way.
TextBudgetOutcome fit_context_text_with(std::string_view text, ContextWireMeasurer& measurer,
                                        std::optional<std::optional<std::size_t>> structured_len,
                                        std::uint64_t budget_tokens) {
  auto measure_len = [&](std::optional<std::size_t> len) {
    return measurer.tokens(len, structured_len);
  };
  auto measure = [&](std::string_view candidate) {
    return measure_len(ContextWireMeasurer::text_length(candidate));
  };

  BudgetBlockSet set(split_context_blocks(text));
  TextBudgetOutcome out;

  // Stops at 2, so rank 3 blocks are never dropped. A level is skipped once the reply fits, which
  // leaves higher ranks untouched.
  for (std::uint8_t level = 0; level <= 2; ++level) {
    if (fits_budget(measure_len(set.text_length()), budget_tokens)) continue;
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < set.blocks.size(); ++i) {
      if (set.alive[i] && set.blocks[i].rank == level) order.push_back(i);
    }
    // Longest first; of equal lengths the later block.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      // Compares raw text bytes, not serialised length. `seq` is unique per block, so the order is
      // fully determined.
      const auto la = set.blocks[a].text.size(), lb = set.blocks[b].text.size();
      return la != lb ? la > lb : set.blocks[a].seq > set.blocks[b].seq;
    });
    for (const std::size_t i : order) {
      set.drop(i);
      ++out.dropped_text_blocks;
      // Measured after each drop, so no further block goes once the reply fits.
      if (fits_budget(measure_len(set.text_length()), budget_tokens)) break;
    }
  }
  std::string rendered = set.render();
  if (fits_budget(measure_len(set.text_length()), budget_tokens)) {
    out.text = std::move(rendered);
    return out;
  }

  out.truncated_text = true;
  const auto kept = set.kept();
  // With a single block a per-block cap would be the same as cutting the joined text, which the
  // last stage does.
  if (kept.size() >= 2) {
    std::vector<std::size_t> chars;
    chars.reserve(kept.size());
    for (const auto* b : kept) chars.push_back(types::count_scalar_values(b->text));
    const std::uint64_t most = *std::max_element(chars.begin(), chars.end());
    std::optional<std::string> best;
    std::uint64_t lo = 1, hi = most;
    while (most != 0 && lo <= hi) {
      // One cap serves all blocks, so short ones stay whole and long ones pay: lengths 10, 90 and
      // 200 under a cap of 40 become 10, 40 and 40.
      const std::uint64_t cap = lo + (hi - lo) / 2;
      std::string candidate;
      for (std::size_t k = 0; k < kept.size(); ++k) {
        if (chars[k] <= cap) {
          candidate += kept[k]->text;
        } else {
          candidate += truncate_context_text(kept[k]->text, cap);
        }
      }
      if (fits_budget(measure(candidate), budget_tokens)) {
        best = std::move(candidate);
        lo = cap + 1;
      } else {
        // Cannot wrap, since `lo` starts at 1 and `cap` is never below it.
        hi = cap - 1;
      }
    }
    if (best && !best->empty()) {
      out.text = std::move(*best);
      return out;
    }
  }

  std::optional<std::string> best;
  // Starts at 0 so that empty text is tried too, as the last resort.
  std::uint64_t lo = 0, hi = types::count_scalar_values(rendered);
  while (lo <= hi) {
    const std::uint64_t cap = lo + (hi - lo) / 2;
    std::string candidate = truncate_context_text(rendered, cap);
    if (fits_budget(measure(candidate), budget_tokens)) {
      best = std::move(candidate);
      lo = cap + 1;
    } else {
      // `hi` is unsigned, so stepping below 0 would wrap and keep the loop going.
      if (cap == 0) break;
      hi = cap - 1;
    }
  }
  // If even empty text does not fit, the outcome keeps its empty text with `truncated_text` set,
  // so the reply may still exceed the budget.
  if (best) out.text = std::move(*best);
  return out;
}

TextBudgetOutcome fit_context_text_to_wire_budget(std::string_view text, const json* structured,
                                                  std::uint64_t budget_tokens) {
  // One measurer serves the whole fit, so the envelope is rendered once and every trial reuses its
  // size. The structured value is likewise measured once, up front.
  ContextWireMeasurer measurer(current_wire_context());
  std::optional<std::optional<std::size_t>> structured_len;
  if (structured != nullptr) {
    structured_len = measurer.carries_structured()
                         ? ContextWireMeasurer::structured_length(*structured)
                         : std::optional<std::size_t>(0);
  }
  return fit_context_text_with(text, measurer, structured_len, budget_tokens);
}

}  // namespace qx::tools

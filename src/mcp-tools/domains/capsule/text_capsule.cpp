/*
 * Turns capsule records into reply text for the open, create and list actions, plus the JSON that
 * goes with the create and list replies. The one-line headlines are gathered as a vector of parts,
 * where an absent value adds no part, and are joined at the end. The create reply embeds the whole
 * detail block under its headline, so a change to the detail text shows in both. Optional
 * bootstrap JSON is read through borrowed pointers into the record, with each type checked before
 * use, so odd input falls back to fixed words. No state is kept between calls.
 */
#include "mcp-tools/domains/capsule/text_capsule.hpp"

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string_view>

#include "mcp-tools/domains/capsule/text_helpers.hpp"
#include "mcp-tools/domains/capsule/text_share.hpp"
#include "mcp-types/json/json_value.hpp"

namespace qx::tools {
namespace {

constexpr std::string_view kCapsuleTextSeparator = " \u00b7 ";
// Stands in the detail text for a link or token count that the record lacks.
constexpr std::string_view kCapsuleTextDash = "\u2014";

// Appends to `out` and puts the separator only between parts, so one part gets none and an empty
// vector adds nothing.
void capsule_text_join(std::string& out, const std::vector<std::string>& parts) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += kCapsuleTextSeparator;
    out += parts[i];
  }
}

// Yields nothing when the scope is absent or has no usable label, and the callers then leave the
// part out. A scope of {"type":"project"} gives "scope=project".
std::optional<std::string> capsule_text_scope_part(const client::SablecrateResponse& capsule) {
  if (!capsule.scope) return std::nullopt;
  auto label = scope_label_from_value(capsule.scope->get());
  if (!label) return std::nullopt;
  return "scope=" + *label;
}

// `bootstrap` counts only as an object with members; `llm_overview` only
// as an object.
struct CapsuleTextBootstrap {
  // Both pointers borrow from the capsule's JSON, so the capsule must outlive this struct.
  // `overview` points inside `*top`, hence it is null whenever `top` is.
  const nlohmann::json* top = nullptr;
  const nlohmann::json* overview = nullptr;
};

CapsuleTextBootstrap capsule_text_bootstrap(const client::SablecrateResponse& capsule) {
  CapsuleTextBootstrap out;
  if (!capsule.bootstrap) return out;
  const nlohmann::json& bootstrap = capsule.bootstrap->get();
  if (!bootstrap.is_object() || bootstrap.empty()) return out;
  out.top = &bootstrap;
  const nlohmann::json* overview = types::json_member(bootstrap, "llm_overview");
  if (overview != nullptr && overview->is_object()) out.overview = overview;
  return out;
}

// Passes a null object through as a null member, so callers need not check first whether the
// overview or the top level exists.
const nlohmann::json* capsule_text_member_of(const nlohmann::json* object, std::string_view key) {
  return object == nullptr ? nullptr : types::json_member(*object, key);
}

// The first of the overview's and the top level's member that has the
// wanted JSON type; the overview wins even when the top level also has one.
template <class Wanted>
const nlohmann::json* capsule_text_bootstrap_member(const CapsuleTextBootstrap& bootstrap,
                                                    std::string_view key, Wanted wanted) {
  // The type test is part of the choice: an overview member of the wrong type doesn't block the
  // top-level one. With a summary of 5 in the overview and "Ready" at the top level, a string test
  // returns "Ready". An empty string passes that test and still wins.
  if (const nlohmann::json* m = capsule_text_member_of(bootstrap.overview, key);
      m != nullptr && wanted(*m)) {
    return m;
  }
  if (const nlohmann::json* m = capsule_text_member_of(bootstrap.top, key);
      m != nullptr && wanted(*m)) {
    return m;
  }
  return nullptr;
}

// Decides whether a section's data came along with the record. Null and an empty object count as
// no data, while an empty array, an empty string, 0 and false count as inline.
bool capsule_text_is_inline(const std::optional<types::JsonValue>& data) {
  if (!data) return false;
  const nlohmann::json& value = data->get();
  if (value.is_object()) return !value.empty();
  return value.is_string() || value.is_number() || value.is_boolean() || value.is_array();
}

// A section without a count adds 0, so counts of 3, absent and 4 give 7.
std::uint64_t capsule_text_item_sum(const client::SablecrateResponse& capsule) {
  std::uint64_t sum = 0;
  for (const auto& section : capsule.sections) sum += section.item_count.value_or(0);
  return sum;
}

// Indent -1 keeps the JSON on one line. The replace handler swaps invalid UTF-8 for the
// replacement character; the default handler would throw and lose the whole reply.
std::string capsule_text_compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Exactly two digits after the point (0.9 -> "0.90").
std::string capsule_text_two_decimals(float value) {
  // The largest finite float has 39 digits before the point, so with sign, point and two decimals
  // it takes 43 characters. The output is therefore never truncated and `n` stays within the
  // buffer.
  char buffer[64];
  const int n = std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(value));
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

// The section count is always the last part. A capsule "c1" with two sections and neither scope
// nor expiry gives "✓ opened · id=c1 · 2 sections ready".
std::string render_capsule_opened(const client::SablecrateResponse& capsule) {
  std::vector<std::string> parts{"\u2713 opened"};
  if (!capsule.capsule_id.empty()) parts.push_back("id=" + capsule.capsule_id);
  if (auto scope = capsule_text_scope_part(capsule)) parts.push_back(std::move(*scope));
  if (capsule.expires_at) parts.push_back("expires " + expiry_label(capsule.expires_at));
  parts.push_back(std::to_string(capsule.sections.size()) + " sections ready");
  std::string out;
  capsule_text_join(out, parts);
  return out;
}

// Builds the block from top to bottom in one string. Two flags link distant places: `share_shown`
// is set at the share URL and `any_lazy` in the section loop, and both decide which next steps are
// offered at the end.
std::string render_capsule_detail(const client::SablecrateResponse& capsule) {
  std::string out = "Opened Sablecrate: ";
  out += capsule.name ? *capsule.name : capsule.capsule_id;
  out += " (purpose: ";
  out += capsule.purpose.value_or("unknown");
  out += ", mode: ";
  out += capsule.mode.value_or("unknown");
  out += ")\nShare URL: ";
  // An empty URL counts as none here, so the dash is printed and the share-token step below is
  // left out too.
  const bool share_shown = capsule.links.share_url && !capsule.links.share_url->empty();
  out += share_shown ? std::string_view(*capsule.links.share_url) : kCapsuleTextDash;
  out += "\nExpires: ";
  out += capsule.expires_at && !capsule.expires_at->empty() ? std::string_view(*capsule.expires_at)
                                                            : std::string_view("no expiry");
  out += "\nRedaction: ";
  out += capsule.policy.redaction_level.value_or("unknown");
  out += " (counts: ";
  // Stays null unless the summary is a non-empty object with a `counts` member, and "{}" is then
  // printed. The member is written as it stands, whatever its JSON type.
  const nlohmann::json* counts = nullptr;
  if (capsule.redaction_summary) {
    const nlohmann::json& summary = capsule.redaction_summary->get();
    if (summary.is_object() && !summary.empty()) counts = types::json_member(summary, "counts");
  }
  out += counts != nullptr ? capsule_text_compact(*counts) : std::string("{}");
  out += ')';

  const CapsuleTextBootstrap bootstrap = capsule_text_bootstrap(capsule);
  out += "\n\nBootstrap summary:\n";
  const nlohmann::json* summary = capsule_text_bootstrap_member(
      bootstrap, "summary", [](const nlohmann::json& m) { return m.is_string(); });
  out += summary != nullptr ? summary->get_ref<const std::string&>()
                            : std::string("No bootstrap summary available.");

  // The heading is written with the first string found, so an array without strings leaves no
  // empty heading. Numbering skips other entries: ["Read", 7, "Run"] becomes "1. Read" and "2.
  // Run".
  if (const nlohmann::json* actions =
          capsule_text_bootstrap_member(bootstrap, "recommended_first_actions",
                                        [](const nlohmann::json& m) { return m.is_array(); })) {
    std::size_t number = 0;
    for (const nlohmann::json& action : *actions) {
      if (!action.is_string()) continue;
      if (number == 0) out += "\n\nRecommended first actions:";
      out += '\n';
      out += std::to_string(++number);
      out += ". ";
      out += action.get_ref<const std::string&>();
    }
  }

  // Section notes are taken from the overview alone, with no fallback to the top level. Any other
  // type than an object is reset to null, so the loop below has a single test to make.
  const nlohmann::json* notes = capsule_text_member_of(bootstrap.overview, "section_summaries");
  if (notes != nullptr && !notes->is_object()) notes = nullptr;
  bool any_lazy = false;
  out += "\n\nSections:";
  for (const auto& section : capsule.sections) {
    out += "\n- ";
    out += section.id;
    out += ": ";
    out += std::to_string(section.item_count.value_or(0));
    out += " items, ";
    out += std::to_string(section.chunk_ids.size());
    out += " chunk id(s), ";
    // The order of the tests matters: a section with both inline data and chunk ids is shown as
    // inline and doesn't set `any_lazy`. One with only chunk ids is lazy, and one with neither is
    // just metadata.
    if (capsule_text_is_inline(section.data)) {
      out += "inline";
    } else if (!section.chunk_ids.empty()) {
      out += "lazy (fetch via action=chunk)";
      any_lazy = true;
    } else {
      out += "metadata";
    }
    out += ", ";
    if (section.inline_tokens) {
      out += std::to_string(*section.inline_tokens);
      out += " tok";
    } else {
      out += kCapsuleTextDash;
    }
    if (notes != nullptr) {
      if (const std::string* note = types::json_string_member(*notes, section.id)) {
        out += "\n  Section note: ";
        out += *note;
      }
    }
  }

  // Writes the dash only for an absent URL; a present one is inserted as given.
  const auto link = [&](std::string_view label, const std::optional<std::string>& url) {
    out += label;
    out += url ? std::string_view(*url) : kCapsuleTextDash;
  };
  out += "\n\nDeep dives (dashboard, auth required):";
  link("\n  Project explorer: ", capsule.links.project_explorer_url);
  link("\n  Knowledge graph: ", capsule.links.knowledge_graph_url);
  link("\n  Code graph: ", capsule.links.code_graph_url);

  out += "\n\nNext steps:";
  // The chunk call is suggested only if at least one section was listed as lazy, since the others
  // have nothing to fetch that way.
  if (any_lazy) {
    out +=
        "\n  - Lazy sections: capsule(action=\"chunk\", capsule_id|share_token|url=..., "
        "chunk_id=\"<id from section>\")";
  }
  out +=
      "\n  - Full NDJSON stream: capsule(action=\"stream\", ...)"
      "\n  - Markdown/text body: capsule(action=\"context_doc\", format=\"markdown\"|\"text\", "
      "...)";
  if (share_shown) {
    out +=
        "\n  - Share-token JSON graphs: capsule(action=\"graph\", "
        "graph=\"explorer|knowledge|code\", share_token=... or url=...)";
  }
  return out;
}

// Joins the headline, the detail block and the optional endings, with a blank line between them.
// `share` and `note` are tested separately, so when both are given both appear, the share first.
std::string render_capsule_created(const client::SablecrateResponse& capsule,
                                   const client::SablecrateShareResponse* share,
                                   const std::optional<std::string>& note) {
  std::vector<std::string> parts{"\u2713 " + capsule.capsule_id};
  if (auto scope = capsule_text_scope_part(capsule)) parts.push_back(std::move(*scope));
  // Tells the reader which scope was picked when it wasn't named explicitly; an empty method or
  // "explicit" drops the part. A project name goes before the id, and "?" stands in when both are
  // missing. Name "Atlas", method "cwd" and confidence 0.9 give resolved="Atlas" (cwd,
  // confidence=0.90).
  if (const auto& resolved = capsule.resolved_scope; resolved &&
                                                     !resolved->resolution_method.empty() &&
                                                     resolved->resolution_method != "explicit") {
    std::string part = "resolved=";
    if (resolved->project_name && !resolved->project_name->empty()) {
      part += '"';
      part += *resolved->project_name;
      part += '"';
    } else if (resolved->project_id) {
      part += resolved->project_id->to_string();
    } else {
      part += '?';
    }
    part += " (";
    part += resolved->resolution_method;
    // A NaN confidence is not greater than 0 either.
    if (resolved->confidence > 0.0F) {
      part += ", confidence=";
      part += capsule_text_two_decimals(resolved->confidence);
    }
    part += ')';
    parts.push_back(std::move(part));
  }
  if (capsule.readiness) {
    parts.push_back("readiness=" + capsule.readiness->label + " (" +
                    capsule_text_two_decimals(capsule.readiness->score) + ")");
  }
  parts.push_back(std::to_string(capsule.sections.size()) + " sections");
  // A sum of 0 is left out, which also covers sections that all lack a count.
  if (const std::uint64_t items = capsule_text_item_sum(capsule); items > 0) {
    parts.push_back(std::to_string(items) + " items indexed");
  }
  if (capsule.expires_at) parts.push_back("expires " + expiry_label(capsule.expires_at));

  std::string out;
  capsule_text_join(out, parts);
  out += "\n\n";
  out += render_capsule_detail(capsule);
  if (share != nullptr) {
    out += "\n\nSession capsule share links:\n";
    out += render_share_result(capsule.capsule_id, *share);
  }
  if (note) {
    out += "\n\n";
    out += *note;
  }
  return out;
}

// Keeps the order of the input, one line per capsule. The empty list has its own sentence, as the
// normal heading ends in a colon that announces lines.
std::string render_capsule_list(std::span<const client::SablecrateResponse> capsules) {
  if (capsules.empty()) return "Found 0 Sablecrate(s) in scope.";
  std::string out = "Found " + std::to_string(capsules.size()) + " Sablecrate(s) in scope:";
  // Marks an absent value with "?", so every line has the same fields in the same order.
  const auto field = [&](std::string_view label, const std::optional<std::string>& value) {
    out += label;
    out += value ? std::string_view(*value) : std::string_view("?");
  };
  for (const auto& capsule : capsules) {
    out += "\n- ";
    out += capsule.name ? *capsule.name : capsule.capsule_id;
    field(" | purpose=", capsule.purpose);
    field(" | mode=", capsule.mode);
    field(" | created=", capsule.created_at);
    field(" | fingerprint=", capsule.fingerprint);
  }
  return out;
}

// Moving into a local leaves the caller's vector empty and frees the records when this function
// returns, rather than when the caller's vector goes away.
nlohmann::json capsules_to_value(std::vector<client::SablecrateResponse>&& capsules) {
  const std::vector<client::SablecrateResponse> owned = std::move(capsules);
  return client::sablecrate_response_list_to_value(owned);
}

// `auto_shared` is always written. The other two keys are left out when not given, rather than set
// to null, so a reader can test for their presence.
nlohmann::json capsule_created_to_value(const client::SablecrateResponse& capsule, bool auto_shared,
                                        const client::SablecrateShareResponse* share,
                                        const std::optional<std::string>& error) {
  nlohmann::json out = client::sablecrate_response_to_value(capsule);
  // Indexing by key throws on a JSON array, string or number, so anything but an object is
  // replaced by an empty one before the members are added.
  if (!out.is_object()) out = nlohmann::json::object();
  out["auto_shared"] = auto_shared;
  if (share != nullptr) out["share"] = client::sablecrate_share_to_value(*share);
  if (error) out["auto_share_error"] = *error;
  return out;
}

}  // namespace qx::tools

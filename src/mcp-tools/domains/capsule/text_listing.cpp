/*
 * Writes the replies for listing, revoking and acknowledging shares and for the audit trail. Typed
 * records are read field by field, while the acknowledgement is raw JSON whose members are checked
 * one at a time and skipped or replaced by fixed words when unusable. The share list goes over its
 * input twice, first for the totals in the headline and then for the lines. The functions share no
 * state and can be called in any order.
 */
#include "mcp-tools/domains/capsule/text_listing.hpp"

#include <algorithm>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

// The narrowest identifier wins: with both a capsule and a project given, only the capsule is
// named. Presence alone decides, so an empty identifier is still used.
std::string listing_scope_words(const std::optional<std::string>& capsule_id,
                                const std::optional<std::string>& project_id,
                                const std::optional<std::string>& workspace_id) {
  if (capsule_id) return "Sablecrate " + *capsule_id;
  if (project_id) return "project " + *project_id;
  if (workspace_id) return "workspace " + *workspace_id;
  return "the current default scope";
}

// Says "unread" only for a cap of exactly 1 with no use so far. Any other single-use share, such
// as one with no cap set, gets the plain label.
const char* listing_policy_label(const client::SablecrateShareResponse& share) {
  if (!share.single_use) return "multi-use";
  if (share.max_uses == 1 && share.use_count == 0) return "single-use, unread";
  return "single-use";
}

}  // namespace

std::string render_share_list(std::span<const client::SablecrateShareResponse> shares,
                              const std::optional<std::string>& capsule_id,
                              const std::optional<std::string>& project_id,
                              const std::optional<std::string>& workspace_id) {
  // The counts judge by use alone, so a single-use share with a cap of 3
  // and no reads counts as unread though its line says "single-use".
  std::size_t unread = 0;
  std::size_t multi = 0;
  std::size_t revoked = 0;
  for (const auto& share : shares) {
    // Revocation is tested first, so a revoked share isn't also counted as multi-use or unread. A
    // single-use share that has been read falls in none of the groups, so the three counts can add
    // up to less than the total. One revoked, one multi-use, one unread and one read share give 4
    // shares with 1, 1 and 1.
    if (share.revoked_at) {
      ++revoked;
    } else if (!share.single_use) {
      ++multi;
    } else if (share.use_count == 0) {
      ++unread;
    }
  }
  const std::string scope = listing_scope_words(capsule_id, project_id, workspace_id);
  std::string out = "\u2713 " + std::to_string(shares.size()) + " shares";
  // The headline names the scope only when no capsule was given; the "Found" line below names it
  // in both cases.
  if (!capsule_id) out += " \u00b7 for " + scope;
  out += " \u00b7 " + std::to_string(unread) + " single-use, unread";
  out += " \u00b7 " + std::to_string(multi) + " multi-use";
  out += " \u00b7 " + std::to_string(revoked) + " revoked";
  out += "\nFound " + std::to_string(shares.size()) + " share(s) for " + scope + ".";
  for (const auto& share : shares) {
    out += "\n- id=";
    out += share.id.to_string();
    out += " | audience=";
    out += share.audience ? std::string_view(*share.audience) : std::string_view("?");
    out += " | policy=";
    out += listing_policy_label(share);
    out += " | max_uses=";
    types::append_optional_form(out, share.max_uses);
    out += " | use_count=";
    out += std::to_string(share.use_count);
    out += " | consumed_at=";
    types::append_optional_form(out, share.consumed_at);
    out += " | expires_at=";
    types::append_optional_form(out, share.expires_at);
    out += " | token_prefix=";
    out += share.token_prefix;
  }
  return out;
}

// Takes over the caller's vector, as its records aren't needed after the conversion. Starting from
// an explicit array makes an empty list come out as [] and not null.
nlohmann::json shares_to_value(std::vector<client::SablecrateShareResponse>&& shares) {
  const std::vector<client::SablecrateShareResponse> owned = std::move(shares);
  nlohmann::json out = nlohmann::json::array();
  for (const auto& share : owned) out.push_back(client::sablecrate_share_to_value(share));
  return out;
}

std::string render_revoke_result(const client::SablecrateShareResponse& share) {
  std::string out = "\u2713 revoked \u00b7 subsequent reads return 410 Gone";
  // The first present link is the one named; a blank one is not replaced.
  const std::optional<std::string>& link = share.share_url   ? share.share_url
                                           : share.agent_url ? share.agent_url
                                                             : share.api_url;
  // Trimming serves only to test for blank text; the link itself is printed as received.
  if (link && !types::trim_white_space(*link).empty()) {
    out += "\nRevoked share: ";
    out += *link;
  }
  return out;
}

// Builds the reply even from an empty object: the share becomes "?", the time "just now", and the
// sections and notes lines are left out.
std::string render_ack_result(const nlohmann::json& reply) {
  const std::string* share_id = types::json_string_member(reply, "share_id");
  const std::string* acked_at = types::json_string_member(reply, "acked_at");
  std::string out = "\u2713 ack recorded \u00b7 share=";
  out += share_id != nullptr ? std::string_view(*share_id) : std::string_view("?");
  out += " \u00b7 ";
  out += acked_at != nullptr ? std::string_view(*acked_at) : std::string_view("just now");
  if (const nlohmann::json* read = types::json_member(reply, "sections_read");
      read != nullptr && read->is_array()) {
    std::string joined;
    // Tracks whether a name was written, which an empty `joined` couldn't show if the first name
    // were itself empty. Entries that aren't strings are passed over: ["a", 3, "b"] gives "a, b".
    bool any = false;
    for (const nlohmann::json& section : *read) {
      if (!section.is_string()) continue;
      if (any) joined += ", ";
      joined += section.get_ref<const std::string&>();
      any = true;
    }
    if (any) out += "\nSections read: " + joined;
  }
  if (const std::string* notes = types::json_string_member(reply, "notes")) {
    const std::string_view trimmed = types::trim_white_space(*notes);
    // Blank notes add no line, and other notes are printed trimmed.
    if (!trimmed.empty()) {
      out += "\nNotes: ";
      out += trimmed;
    }
  }
  out += "\nSender will see this in list_shares as the latest_ack for this share.";
  return out;
}

// Gives the number of events and the distinct kinds among them, not the events themselves. Without
// events the reply ends after the first sentence.
std::string render_audit_summary(std::span<const client::SablecrateAuditEventResponse> events,
                                 const std::optional<std::string>& capsule_id) {
  const std::string_view scope =
      capsule_id ? std::string_view(*capsule_id) : std::string_view("requested scope");
  std::string out = "Found " + std::to_string(events.size()) + " Sablecrate audit event(s) for ";
  out += scope;
  out += '.';
  if (events.empty()) return out;
  // Holds views into the events' own strings to avoid copying them, so `events` must stay
  // unchanged until the text is built.
  std::vector<std::string_view> kinds;
  kinds.reserve(events.size());
  for (const auto& event : events) kinds.emplace_back(event.event_kind);
  // `std::unique` drops only neighbouring duplicates, so the sort has to come first. It also makes
  // the output independent of event order: share, chunk, share gives "chunk, share".
  std::sort(kinds.begin(), kinds.end());
  kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
  out += "\nDistinct event_kind values: ";
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (i > 0) out += ", ";
    out += kinds[i];
  }
  out +=
      ".\n(Common kinds include chunk, stream, share, consumed, revoke_share, render_markdown, "
      "render_text.)";
  return out;
}

}  // namespace qx::tools

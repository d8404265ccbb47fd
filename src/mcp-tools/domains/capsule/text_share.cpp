/*
 * Writes the text for a minted share and picks the audience a new session capsule is shared with
 * by itself. The renderer first settles the audience, the layout, the links and the policy word,
 * then appends a headline followed by detail lines for links, unlock key, access, policy and
 * warnings. The headline treats empty links as absent, but the detail lines go by presence alone,
 * so two forms of the agent link are carried along. The audience chooser is separate and shares no
 * state with the renderer.
 */
#include "mcp-tools/domains/capsule/text_share.hpp"

#include <cstddef>
#include <vector>

#include "mcp-tools/domains/capsule/text_helpers.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

enum class ShareTextLayout : unsigned char { Team, ExternalAgent, General };

// The pointer refers to the string inside the optional and is valid only while that optional lives
// unchanged; null means absent, and an empty string still counts as present.
const std::string* share_text_present(const std::optional<std::string>& text) {
  return text ? &*text : nullptr;
}

// Stricter than the reader above: an empty string also gives null.
const std::string* share_text_non_empty(const std::optional<std::string>& text) {
  return text && !text->empty() ? &*text : nullptr;
}

void share_text_join(std::string& out, std::string_view separator,
                     const std::vector<std::string>& parts) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
}

}  // namespace

std::string render_share_result(std::string_view capsule_id,
                                const client::SablecrateShareResponse& share) {
  const std::string audience = share.audience.value_or("unknown");
  // The comparison is exact, so "Team" with a capital gets the General layout. A missing audience
  // has become "unknown" by now and lands there too.
  const ShareTextLayout layout = audience == "team"             ? ShareTextLayout::Team
                                 : audience == "external_agent" ? ShareTextLayout::ExternalAgent
                                                                : ShareTextLayout::General;
  const std::string* share_link = share_text_non_empty(share.share_url);
  // Presence decides, not content: with agent_url "" and api_url "x" the result is the empty
  // agent_url, and api_url is not consulted.
  const std::string* agent_link =
      share.agent_url ? &*share.agent_url : share_text_present(share.api_url);
  // The same link for the headline, where an empty one becomes null and so reads "unavailable" or
  // gives way to another choice.
  const std::string* agent_link_shown =
      agent_link != nullptr && !agent_link->empty() ? agent_link : nullptr;
  const std::string expiry = expiry_label(share.expires_at);
  const bool unread = share.single_use && share.use_count == 0;
  const char* policy_word = !share.single_use ? "multi-use"
                            : unread          ? "single-use, unread"
                                              : "single-use";

  std::string out = "\u2713 ";
  switch (layout) {
    case ShareTextLayout::Team:
      out += share_link != nullptr ? *share_link : "unavailable";
      out += " \u00b7 authenticated team link \u00b7 expires ";
      out += expiry;
      break;
    case ShareTextLayout::ExternalAgent:
      out += "Agent URL: ";
      out += agent_link_shown != nullptr ? *agent_link_shown : "unavailable";
      out += " \u00b7 Dashboard URL: ";
      out += share_link != nullptr ? *share_link : "unavailable";
      break;
    case ShareTextLayout::General:
      out += share_link != nullptr         ? *share_link
             : agent_link_shown != nullptr ? *agent_link_shown
                                           : std::string("unavailable");
      out += " \u00b7 ";
      // This is also the word filled in for an absent audience; the headline then names the
      // capsule instead of showing "unknown".
      if (audience == "unknown") {
        out += "Sablecrate ";
        out += capsule_id;
      } else {
        out += audience;
      }
      out += " \u00b7 ";
      out += policy_word;
      out += " \u00b7 expires ";
      out += expiry;
      break;
  }

  out += "\nShared Sablecrate ";
  out += capsule_id;
  out += ".\nAudience: ";
  out += audience;

  // Here a present link is shown even when empty; only the headline skips
  // empty ones.
  if (layout == ShareTextLayout::ExternalAgent) {
    // The dashboard line stands alone when there is no agent link, and "URL: unavailable" appears
    // only when both links are absent.
    if (agent_link != nullptr) {
      out += "\nAgent URL (paste into LLMs): ";
      out += *agent_link;
      if (share.share_url) {
        out += "\nDashboard URL (open in browser): ";
        out += *share.share_url;
      }
    } else if (share.share_url) {
      out += "\nDashboard URL (open in browser): ";
      out += *share.share_url;
    } else {
      out += "\nURL: unavailable";
    }
  } else {
    out += "\nURL: ";
    // An absent share_url lets the agent link fill the URL line; the same link then follows again
    // on its own labelled line.
    const std::string* url = share.share_url ? &*share.share_url : agent_link;
    out += url != nullptr ? *url : "unavailable";
    if (agent_link != nullptr) {
      out += layout == ShareTextLayout::Team ? "\nAgent URL (requires Authorization): "
                                             : "\nAgent URL (paste into LLMs): ";
      out += *agent_link;
    }
  }

  // The result now contains the key itself, so whatever stores or logs this text holds the key as
  // well.
  if (share.unlock_key) {
    out += "\nUnlock key (returned once \u2014 give it to the trusted agent): ";
    out += *share.unlock_key;
    out += "\nIt unlocks ";
    // An absent list and an empty one read alike, as all deep destinations.
    if (share.unlock_destinations && !share.unlock_destinations->empty()) {
      share_text_join(out, ", ", *share.unlock_destinations);
    } else {
      out += "all deep destinations";
    }
    out += " via the X-Capsule-Key header; revoke it anytime from the dashboard.";
  }

  if (layout == ShareTextLayout::Team) {
    out +=
        "\nAccess: authenticated team link; recipients must sign in and have workspace or "
        "project access.";
  }

  // Must be tested before the plain single_use branch, which would otherwise take this case. A
  // single-use share with max_uses other than 1, or with a use already counted, goes on to the
  // form that prints the counters.
  if (share.single_use && share.max_uses == 1 && share.use_count == 0) {
    out +=
        "\nShare policy: single-use, unread (burn-after-first-open)."
        "\nNote: ~120s grace window starts on first open \u2014 within the window any read "
        "succeeds (lets the dashboard viewer fetch summary + markdown in parallel). Reads after "
        "the grace return 410 Gone.";
  } else if (share.single_use) {
    out += "\nShare policy: single-use (max_uses=";
    types::append_optional_form(out, share.max_uses);
    out += ", use_count=";
    out += std::to_string(share.use_count);
    out += ", consumed_at=";
    types::append_optional_form(out, share.consumed_at);
    out +=
        ")\nNote: ~120s grace window starts on first open \u2014 within the window any read "
        "succeeds. Reads after the grace return 410 Gone.";
  } else {
    out += "\nShare policy: ";
    out += layout == ShareTextLayout::Team ? "authenticated multi-use" : "multi-use";
    out += " (max_uses=";
    types::append_optional_form(out, share.max_uses);
    out += ", use_count=";
    out += std::to_string(share.use_count);
    out += ')';
  }

  out += "\nWarnings: ";
  if (share.warnings.empty()) {
    out += "none";
  } else {
    share_text_join(out, ", ", share.warnings);
  }
  return out;
}

std::optional<std::string> session_auto_share_audience_of(
    const std::optional<std::string>& scope, const std::optional<std::string>& audience) {
  // Scope is matched as it stands, without trimming or case folding, unlike the audience below.
  if (!scope || *scope != "session") return std::nullopt;
  std::string_view chosen = "external_agent";
  if (audience) {
    const std::string_view trimmed = types::trim_white_space(*audience);
    // A blank audience such as "  " keeps the default, just like an absent one. `chosen` is only a
    // view into `audience`; the lower-casing below makes the owned copy.
    if (!trimmed.empty()) chosen = trimmed;
  }
  std::string word = types::ascii_lowercase(chosen);
  // Tested after trimming and lower-casing, so " SELF " opts out too, while " Team " comes back as
  // "team".
  if (word == "self") return std::nullopt;
  return word;
}

}  // namespace qx::tools

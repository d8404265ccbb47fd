/*
 * Pins the text shown after a capsule is shared and the rule that picks an audience for automatic
 * sharing. The share renderer has separate layouts for external agents, for teams and for other
 * audiences, and the table walks through them by setting a few response fields per row and
 * comparing the full text. Expiry gets its own test because its wording depends on the current
 * time. The audience rule is checked apart from rendering and needs just a scope and an audience.
 */
#include "mcp-tools/domains/capsule/text_share.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mcp-types/time/timestamp.hpp"

namespace qx::tools::testing {
namespace {

using client::SablecrateShareResponse;

// Closes the policy part for single-use shares, except in the unread team layout, whose row spells
// out a longer wording of its own.
constexpr const char* kShareTextGraceNote =
    "Note: ~120s grace window starts on first open \u2014 within the window any read succeeds. "
    "Reads after the grace return 410 Gone.";

struct ShareTextCase {
  const char* name;
  SablecrateShareResponse share;
  std::string text;
};

// Lets a row build its response inside the table initializer. The lambdas capture nothing, so they
// convert to a plain function pointer; a capturing lambda would not compile here. Fields a row
// does not set keep their defaults, so the row shows just what its layout depends on.
SablecrateShareResponse share_with(void (*fill)(SablecrateShareResponse&)) {
  SablecrateShareResponse share;
  fill(share);
  return share;
}

TEST(CapsuleShareText, Layouts) {
  const ShareTextCase cases[] = {
      {"only the required members", SablecrateShareResponse{},
       "\u2713 unavailable \u00b7 Sablecrate cap_1 \u00b7 multi-use \u00b7 expires no expiry\n"
       "Shared Sablecrate cap_1.\n"
       "Audience: unknown\n"
       "URL: unavailable\n"
       "Share policy: multi-use (max_uses=None, use_count=0)\n"
       "Warnings: none"},
      {"external agent without links", share_with([](SablecrateShareResponse& s) {
         // With neither link the headline still names both as unavailable, while the body shrinks
         // to a single URL line. Optional values print as Some(...) or None, and the text inside
         // consumed_at is quoted.
         s.audience = "external_agent";
         s.single_use = true;
         s.use_count = 2;
         s.max_uses = 3;
         s.consumed_at = "2026-01-01T00:00:00Z";
       }),
       std::string("\u2713 Agent URL: unavailable \u00b7 Dashboard URL: unavailable\n"
                   "Shared Sablecrate cap_1.\n"
                   "Audience: external_agent\n"
                   "URL: unavailable\n"
                   "Share policy: single-use (max_uses=Some(3), use_count=2, "
                   "consumed_at=Some(\"2026-01-01T00:00:00Z\"))\n") +
           kShareTextGraceNote + "\nWarnings: none"},
      {"external agent with api link and dashboard link",
       share_with([](SablecrateShareResponse& s) {
         // Once a link exists the plain URL line gives way to one labelled line per link. Warnings
         // are joined with a comma and a space.
         s.audience = "external_agent";
         s.api_url = "https://a/api";
         s.share_url = "https://a/c/x";
         s.warnings = {"w1", "w2"};
       }),
       "\u2713 Agent URL: https://a/api \u00b7 Dashboard URL: https://a/c/x\n"
       "Shared Sablecrate cap_1.\n"
       "Audience: external_agent\n"
       "Agent URL (paste into LLMs): https://a/api\n"
       "Dashboard URL (open in browser): https://a/c/x\n"
       "Share policy: multi-use (max_uses=None, use_count=0)\n"
       "Warnings: w1, w2"},
      {"external agent with only a dashboard link", share_with([](SablecrateShareResponse& s) {
         // The dashboard link does not stand in for the missing agent link: the headline says
         // unavailable and the body leaves the agent line out.
         s.audience = "external_agent";
         s.share_url = "https://a/c/x";
       }),
       "\u2713 Agent URL: unavailable \u00b7 Dashboard URL: https://a/c/x\n"
       "Shared Sablecrate cap_1.\n"
       "Audience: external_agent\n"
       "Dashboard URL (open in browser): https://a/c/x\n"
       "Share policy: multi-use (max_uses=None, use_count=0)\n"
       "Warnings: none"},
      {"team multi-use", share_with([](SablecrateShareResponse& s) {
         // An expiry that is no timestamp, such as "soon", is printed as it came. For a team the
         // agent link is labelled as needing authorization, unlike the paste-into-LLMs label of
         // the other layouts.
         s.audience = "team";
         s.share_url = "https://a/c/t";
         s.agent_url = "https://a/agent";
         s.expires_at = "soon";
       }),
       "\u2713 https://a/c/t \u00b7 authenticated team link \u00b7 expires soon\n"
       "Shared Sablecrate cap_1.\n"
       "Audience: team\n"
       "URL: https://a/c/t\n"
       "Agent URL (requires Authorization): https://a/agent\n"
       "Access: authenticated team link; recipients must sign in and have workspace or project "
       "access.\n"
       "Share policy: authenticated multi-use (max_uses=None, use_count=0)\n"
       "Warnings: none"},
      {"team single-use unread", share_with([](SablecrateShareResponse& s) {
         // A single-use team share with a cap of 1 and no opens gets the short unread policy,
         // without the max_uses and use_count details that the other rows print.
         s.audience = "team";
         s.single_use = true;
         s.max_uses = 1;
       }),
       "\u2713 unavailable \u00b7 authenticated team link \u00b7 expires no expiry\n"
       "Shared Sablecrate cap_1.\n"
       "Audience: team\n"
       "URL: unavailable\n"
       "Access: authenticated team link; recipients must sign in and have workspace or project "
       "access.\n"
       "Share policy: single-use, unread (burn-after-first-open).\n"
       "Note: ~120s grace window starts on first open \u2014 within the window any read succeeds "
       "(lets the dashboard viewer fetch summary + markdown in parallel). Reads after the grace "
       "return 410 Gone.\n"
       "Warnings: none"},
      {"general single-use without a cap", share_with([](SablecrateShareResponse& s) {
         // An empty share_url is treated in two ways: the headline passes over it and shows the
         // agent link, but the URL line prints it as empty instead of "unavailable". With no opens
         // and no consumed_at the headline adds "unread".
         s.audience = "public_link";
         s.single_use = true;
         s.share_url = "";
         s.agent_url = "https://a/agent";
       }),
       std::string("\u2713 https://a/agent \u00b7 public_link \u00b7 single-use, unread \u00b7 "
                   "expires no expiry\n"
                   "Shared Sablecrate cap_1.\n"
                   "Audience: public_link\n"
                   "URL: \n"
                   "Agent URL (paste into LLMs): https://a/agent\n"
                   "Share policy: single-use (max_uses=None, use_count=0, consumed_at=None)\n") +
           kShareTextGraceNote + "\nWarnings: none"},
      {"unlock key for all destinations", share_with([](SablecrateShareResponse& s) {
         // A destination list that is set but empty means all destinations, not none. A cap of 0
         // prints as Some(0), which keeps it apart from an unset cap, and the negative use count
         // is shown unchanged.
         s.audience = "support";
         s.unlock_key = "key-123";
         s.unlock_destinations = std::vector<std::string>{};
         s.max_uses = 0;
         s.use_count = -1;
       }),
       "\u2713 unavailable \u00b7 support \u00b7 multi-use \u00b7 expires no expiry\n"
       "Shared Sablecrate cap_1.\n"
       "Audience: support\n"
       "URL: unavailable\n"
       "Unlock key (returned once \u2014 give it to the trusted agent): key-123\n"
       "It unlocks all deep destinations via the X-Capsule-Key header; revoke it anytime from "
       "the dashboard.\n"
       "Share policy: multi-use (max_uses=Some(0), use_count=-1)\n"
       "Warnings: none"},
      {"unlock key for named destinations", share_with([](SablecrateShareResponse& s) {
         // Audience matching is case-sensitive in the renderer: "Team" gets the general layout,
         // with no access line and no authenticated wording.
         s.audience = "Team";
         s.unlock_key = "k";
         s.unlock_destinations = std::vector<std::string>{"explorer", "chunks"};
       }),
       "\u2713 unavailable \u00b7 Team \u00b7 multi-use \u00b7 expires no expiry\n"
       "Shared Sablecrate cap_1.\n"
       "Audience: Team\n"
       "URL: unavailable\n"
       "Unlock key (returned once \u2014 give it to the trusted agent): k\n"
       "It unlocks explorer, chunks via the X-Capsule-Key header; revoke it anytime from the "
       "dashboard.\n"
       "Share policy: multi-use (max_uses=None, use_count=0)\n"
       "Warnings: none"},
  };
  for (const ShareTextCase& c : cases) {
    // The capsule id is passed separately from the response, so the response does not have to
    // carry it.
    EXPECT_EQ(render_share_result("cap_1", c.share), c.text) << c.name;
  }
}

TEST(CapsuleShareText, ExpiryInTheHeadline) {
  SablecrateShareResponse share;
  share.audience = "team";
  // Two days are 172800 seconds; the extra 600 keep the remaining time above two full days while
  // the test runs. Without that margin the time left could slip below two days before rendering,
  // and the headline might no longer say 2d.
  share.expires_at =
      types::Timestamp{types::Timestamp::now().seconds + 2 * 86400 + 600, 0}.to_rfc3339();
  const std::string text = render_share_result("cap_1", share);
  // Just the first line is compared, since the layout below it is covered by the table.
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "\u2713 unavailable \u00b7 authenticated team link \u00b7 expires in 2d");
}

// The two members of the tool's input that the rule reads.
struct AutoShareInput {
  // A type declared in this test can be passed because the rule is generic over its input and
  // reads members by these names. Renaming either one breaks the call.
  std::optional<std::string> scope;
  std::optional<std::string> audience;
};

TEST(CapsuleShareText, AutoShareAudience) {
  struct Case {
    std::optional<std::string> scope;
    std::optional<std::string> audience;
    std::optional<std::string> chosen;
  };
  // Scope must equal "session" exactly; a capital or a leading space gives no audience. The
  // audience is trimmed and lowercased, but for ASCII letters only, so the accented capital stays
  // as it is. A blank or missing audience becomes external_agent, and "self" in any case means no
  // automatic share.
  const Case cases[] = {
      {"session", " Team ", "team"},         {"session", std::nullopt, "external_agent"},
      {"session", "  ", "external_agent"},   {"session", "SELF", std::nullopt},
      {"session", "Caf\u00c9", "caf\u00c9"}, {"Session", "team", std::nullopt},
      {"project", "team", std::nullopt},     {" session", "team", std::nullopt},
      {std::nullopt, "team", std::nullopt},
  };
  for (const Case& c : cases) {
    const AutoShareInput input{c.scope, c.audience};
    // Missing values print as "-" in the failure message, which tells them apart from blank ones.
    EXPECT_EQ(session_auto_share_audience(input), c.chosen)
        << c.scope.value_or("-") << "/" << c.audience.value_or("-");
  }
}

}  // namespace
}  // namespace qx::tools::testing

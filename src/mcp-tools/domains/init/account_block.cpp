/*
 * Builds a newline-joined text block from a fixed heading, adding one line per fact through a
 * small local helper. A present snapshot supplies the account lines; without one, a fixed
 * individual, owner-only description takes their place.
 */
#include "mcp-tools/domains/init/account_block.hpp"

namespace qx::tools {

std::string format_account_context_block(const AccountBlockInputs& inputs) {
  std::string out = "[ACCOUNT_CONTEXT]";
  // The break goes in front of each line, which is why the block ends without one.
  const auto line = [&out](std::string_view text) {
    out += '\n';
    out += text;
  };
  if (inputs.team_context_degraded) {
    line("team_context=degraded \u2014 team assumptions disabled; personal scope enforced.");
  }
  line(std::string("active_mode=") + (inputs.personal_mode_active ? "personal" : "team") +
       " preference=" + std::string(types::account_mode_name(inputs.preference)));
  if (const auto& s = inputs.snapshot) {
    line("account_type=" + s->account_type + " selected_context=" + s->selected_context +
         " team_membership=" + (s->has_team_membership ? "true" : "false"));
    if (s->effective_plan) line("effective_plan=" + *s->effective_plan);
    if (s->team_name) line("team_name=" + *s->team_name);
    // Joined by hand so that separators fall between names: two entries "a" and "b" give "a, b",
    // and an empty list adds no line.
    if (!s->team_capabilities.empty()) {
      std::string joined;
      for (const std::string& capability : s->team_capabilities) {
        if (!joined.empty()) joined += ", ";
        joined += capability;
      }
      line("team_capabilities=" + joined);
    }
    line("transcript_content=" + s->transcript_sharing +
         " (topic metadata may be team-visible; never share transcript bodies)");
    switch (s->source) {
      case client::AccountContextSource::Api:
        line("context_source=Api");
        break;
      case client::AccountContextSource::AuthMe:
        line("context_source=AuthMe");
        break;
      case client::AccountContextSource::Heuristic:
        line("context_source=Heuristic");
        break;
      // An unknown source adds no context_source line.
      case client::AccountContextSource::Unknown:
        break;
    }
  } else {
    line("account_type=individual team_membership=false");
    line("transcript_content=owner_only");
  }
  // Stays outside the snapshot branches, so a note shows with or without account data.
  if (inputs.mode_note) line("mode_note=" + *inputs.mode_note);
  return out;
}

}  // namespace qx::tools

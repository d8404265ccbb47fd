/*
 * Builds the closing text of a setup run and writes it to standard output. The terminal's
 * abilities and the watch setting are gathered into a style first, so rendering works from its two
 * arguments and returns one string. The text has three parts: a coloured headline for the outcome,
 * marked lines saying what was done, found or left open, and next steps chosen by the outcome. The
 * printer is the part that does the output.
 */
#include "mcp-server/setup/setup_summary.hpp"

#include <unistd.h>

#include <cstdio>

#include "mcp-server/setup/doctor/doctor_readiness.hpp"
#include "mcp-server/setup/editors/editor_list.hpp"
#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-server/setup/maintenance/targets.hpp"
#include "mcp-server/watch/watch_lock.hpp"
#include "mcp-types/files/fd_io.hpp"
#include "mcp-types/settings/client_config.hpp"
#include "mcp-types/teaching/teaching.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {

namespace {


// `colour` holds the number of an ANSI colour sequence as text, so more attributes can be appended
// to it.
struct OutcomeLine {
  std::string_view headline;
  std::string_view colour;
};

// Green (32) is kept for `Verified` and cyan (36) for a preview; the outcomes that leave something
// to do are yellow (33).
OutcomeLine outcome_line(SetupOutcome outcome) {
  switch (outcome) {
    case SetupOutcome::Preview:
      return {"Setup preview finished \u2014 no local files were changed", "36"};
    case SetupOutcome::NoHarness:
      return {"Setup paused \u2014 choose a coding harness", "33"};
    case SetupOutcome::RulesOnly:
      return {"Rules refreshed \u2014 select an MCP-capable harness to connect", "33"};
    case SetupOutcome::Repair:
      return {"Configuration needs repair before restart", "33"};
    case SetupOutcome::AccountOnly:
      return {"Account-only setup saved", "33"};
    case SetupOutcome::ProjectIncomplete:
      return {"Editor setup saved \u2014 project setup is incomplete", "33"};
    case SetupOutcome::IndexRequired:
      return {"Project linked \u2014 indexing still needs to start", "33"};
    case SetupOutcome::Verified:
      return {"Configuration verified \u2014 restart your editor", "32"};
  }
  return {"", ""};
}

// Collects the summary line by line. The const helpers only return painted pieces, and nothing
// reaches the text until `line` or `done` appends it.
class SummaryWriter {
 public:
  explicit SummaryWriter(const SummaryStyle& style) : style_(style) {}
  std::string cyan(std::string_view text) const { return paint(text, "36", style_.styled); }
  std::string bold(std::string_view text) const { return paint(text, "1", style_.styled); }
  std::string check() const {
    return paint(std::string(outcome_mark(true, style_.unicode)) + " ", "32", style_.styled);
  }
  std::string open() const {
    return paint(glyph(Glyph::Open, style_.unicode), "33", style_.styled) + " ";
  }
  std::string info() const {
    return paint(glyph(Glyph::Info, style_.unicode), "34", style_.styled) + " ";
  }
  // For this file's own wording that holds characters such as a long dash, which a console without
  // Unicode may not show. Names and paths from the input do not go through it.
  std::string ours(std::string_view text) const { return console_text(text, style_.unicode); }
  std::string failed() const {
    return paint(outcome_mark(false, style_.unicode), "31", style_.styled) + " ";
  }
  // Called without an argument it adds an empty line.
  void line(std::string text = {}) { out_ += text + "\n"; }
  void done(const std::string& marker, const std::string& text) { line("  " + marker + text); }
  // Moves the collected text out, so it has to be the last call on the writer.
  std::string take() { return std::move(out_); }

 private:
  SummaryStyle style_;
  std::string out_;
};

}  // namespace

// The environment and the console are asked here and not while rendering, so a caller can render
// for any style it fills in itself.
SummaryStyle terminal_summary_style() {
  SummaryStyle style;
  const ConsoleStyle console = stdout_console_style();
  style.styled = console.styled;
  style.unicode = console.unicode;
  style.watch_enabled = watch_env_enabled();
  return style;
}

// The order of the tests in each group below decides which line is shown, because several flags
// can be true at once.
std::string render_setup_summary(const SetupSummaryInput& input, const SummaryStyle& style) {
  SummaryWriter w(style);
  const SetupCompletion& c = input.completion;
  // The contract version is that of the first editor. The empty case needs its own branch, since
  // `front` on an empty vector is undefined.
  const std::string contract =
      input.editors.empty() ? std::string(types::TEACHING_VERSION)
                            : types::workflow_teaching_text(input.editors.front(),
                                                            types::TeachingDelivery::static_rules)
                                  .teaching_version;
  // Joined without spaces, so the ids form one command-line argument, as in `--editors a,b`. The
  // display names further down use ", " instead.
  const std::string ids = join_editor_ids(input.editors, ",");
  // A native path may hold bytes that are not UTF-8, so it is converted for display. Without a
  // project the printed commands show a placeholder path.
  const std::string path_text =
      input.project_path ? types::utf8_lossy(input.project_path->native()) : "/path/to/project";
  const OutcomeLine headline = outcome_line(c.outcome);
  std::string separator;
  // Appended in a loop because the rule glyph can be longer than one byte, which the fill
  // constructor of a string cannot repeat.
  for (int i = 0; i < 54; ++i) separator += glyph(Glyph::HeavyRule, style.unicode);

  w.line();
  w.line(paint(separator, headline.colour, style.styled));
  std::string title = w.ours(headline.headline);
  const std::string_view rocket = glyph(Glyph::Rocket, style.unicode);
  // The glyph can be empty for a style, and adding it then would leave the title with a stray
  // leading space.
  if (c.outcome == SetupOutcome::Verified && !rocket.empty())
    title = std::string(rocket) + " " + title;
  // Adds bold to the colour: "32" becomes "32;1".
  w.line(paint(title, std::string(headline.colour) + ";1", style.styled));
  w.line(paint(separator, headline.colour, style.styled));
  w.line();

  // A check mark is a change this run made or a check a real run passed;
  // what a preview found, and what a run found in place, is told apart.
  const bool preview = c.outcome == SetupOutcome::Preview;
  const std::string checked = preview ? w.info() : w.check();
  w.done(checked, "Logged in as: " + w.cyan(input.account_label));
  if (input.credentials_saved) w.done(w.check(), "Credentials saved");
  if (input.workspace_name) w.done(checked, "Workspace selected: " + w.cyan(*input.workspace_name));
  const std::string editors = join_editor_names(input.editors, ", ");
  if (input.editors.empty()) {
    w.done(w.open(), "No coding harness configured");
  } else if (!input.editors_changed) {
    w.done(w.info(), "Editor configuration already current: " + editors);
  } else if (preview) {
    // A preview changed nothing: it says what a run would refresh.
    w.done(w.open(), "Editor configuration would be refreshed: " + editors);
  } else {
    w.done(w.check(), "Editor configuration refreshed: " + editors);
  }
  if (!input.editors.empty()) {
    // The check mark needs both a real run and changed editors; otherwise the version is only
    // information.
    w.done(input.editors_changed && !preview ? w.check() : w.info(),
           "Harness workflow contract: " + w.cyan(contract));
  }
  const std::string linked_path = input.project_path ? w.cyan(path_text) : "validated checkout";
  // Also picks the mark of the empty-project line further down: a check only when this run made
  // the link.
  const bool newly_linked = c.project_linked && input.binding_changed && !preview;
  // A link found in place wins over the preview wording, because a real run would not change it
  // either.
  if (c.project_linked && !input.binding_changed) {
    w.done(w.info(), "Project already linked: " + linked_path);
  } else if (c.project_linked && preview) {
    w.done(w.open(), "Project would be linked: " + linked_path);
  } else if (newly_linked) {
    w.done(w.check(), "Project linked: " + linked_path);
  } else if (!c.account_only) {
    w.done(w.open(), "Project not linked");
  }
  // The exact result goes first: a finished index also sets `indexing_started`, and testing that
  // flag earlier would report it as merely started.
  if (c.first_index == FirstIndex::Finished) {
    w.done(w.check(), "Initial project index finished");
  } else if (c.first_index == FirstIndex::Failed) {
    w.done(w.failed(), "Initial project index failed");
  } else if (c.indexing_started && preview) {
    // A preview starts nothing, so it ticks nothing off.
    w.done(w.open(), input.indexed_before
                         ? "Index refresh would start in the background; the project was indexed "
                           "before"
                         : "Initial project indexing would start");
  } else if (c.indexing_started && input.indexed_before) {
    w.done(w.info(), "Index refresh started in the background; the project was indexed before");
  } else if (c.indexing_started) {
    w.done(w.check(), "Initial project indexing started");
  } else if (c.empty_project) {
    w.done(newly_linked ? w.check() : w.info(),
           w.ours(style.watch_enabled
                      ? "Empty project ready \u2014 files will sync automatically when added"
                      : "Empty project ready \u2014 automatic sync is disabled on this machine"));
  }
  if (preview) {
    // What the checks would find is what the run writes, which a preview
    // does not.
    w.done(w.open(), "Required configuration checks run once setup is applied");
  } else if (c.checks_passed) {
    w.done(w.check(), "Required configuration checks passed");
  } else {
    w.done(w.failed(), "Required configuration checks failed");
  }
  if (input.connections_https) {
    w.done(w.check(), "End-to-end HTTPS encryption on all remote connections");
  }
  // Configured editors without a managed one get the rules-only note. With no editors at all
  // neither line appears, as the missing harness was already reported above.
  if (c.managed_editor_count > 0) {
    w.done(w.open(),
           w.ours("Runtime connection pending \u2014 setup does not claim a connection until the "
                  "server observes an editor MCP handshake."));
  } else if (!input.editors.empty()) {
    w.done(w.open(), w.ours("No MCP runtime was configured \u2014 the selected harness "
                            "integration is rules-only."));
  }
  w.line();

  // Shared by the incomplete-project and index-required cases. For a project at /work/app and ids
  // `a,b` it reads `quorvelantrix-mcp setup --project-path /work/app --editors a,b`.
  const std::string setup_command =
      "quorvelantrix-mcp setup --project-path " + path_text + " --editors " + ids;
  switch (c.outcome) {
    case SetupOutcome::Preview:
      w.line("Run the same command without " + w.cyan("--dry-run") + " to apply it.");
      break;
    case SetupOutcome::NoHarness:
      w.line("No coding harness can use Quorvelantrix yet.");
      w.line(
          "Run: " +
          w.cyan("quorvelantrix-mcp setup --editors <editor-id> --project-path /path/to/project"));
      break;
    case SetupOutcome::RulesOnly:
      w.line(
          "The selected harness rules were refreshed, but none of those harnesses supports an MCP "
          "transport.");
      // Aider is not skipped here, unlike in the verified case, because a rules-only run is made
      // up of just such harnesses.
      for (types::ClientKind editor : input.editors) {
        w.line("  " + w.bold(editor_display_name(editor)) + ": " +
               reload_instruction(editor, style.unicode));
      }
      w.line(
          "To use Quorvelantrix tools, add an MCP-capable harness with: " +
          w.cyan("quorvelantrix-mcp setup --editors <editor-id> --project-path /path/to/project"));
      break;
    case SetupOutcome::Repair: {
      // Project files take part only when a project is linked; without one the commands stay in
      // the global scope. The repair and the check after it must use the same scope and ids, or
      // the check would judge something else.
      const std::string scope = c.project_linked ? "all" : "global";
      w.line("Repair only the selected managed surfaces, then verify:");
      w.line("  " +
             w.cyan("quorvelantrix-mcp doctor --repair --scope " + scope + " --editors " + ids));
      w.line("  " + w.cyan("quorvelantrix-mcp doctor --scope " + scope + " --editors " + ids));
      break;
    }
    case SetupOutcome::AccountOnly:
      w.line("No project was linked or indexed, as requested.");
      w.line("When ready, finish project setup with: " +
             w.cyan("quorvelantrix-mcp setup --project-path /path/to/project --editors " + ids));
      break;
    case SetupOutcome::ProjectIncomplete:
      w.line("Choose the checkout you want Quorvelantrix to understand:");
      w.line("  " + w.cyan(setup_command));
      w.line("Nothing outside that validated checkout will be indexed by setup.");
      break;
    case SetupOutcome::IndexRequired:
      w.line("Start project ingestion before expecting repository-grounded answers.");
      w.line("After restarting the editor, ask it to run " + w.cyan("project(action=\"index\")") +
             " for this checkout.");
      w.line("Or re-run " + w.cyan(setup_command) + ", and choose foreground/background indexing.");
      break;
    case SetupOutcome::Verified: {
      w.line("Next steps:");
      w.line("  1. Reload each configured harness:");
      for (types::ClientKind editor : input.editors) {
        // Aider has no MCP connection to reload, so in a mixed run it is left out of this step.
        if (editor == types::ClientKind::Aider) continue;
        w.line("     " + w.bold(editor_display_name(editor)) + ": " +
               reload_instruction(editor, style.unicode));
      }
      // The number of the next step that is not fixed. Steps 1 and 2 are always written out; an
      // empty project also uses 3, so its counter starts at 4. The list therefore ends at 5 for a
      // project with files and at 6 for an empty one.
      unsigned next = 3;
      const std::string index_status = w.cyan("project(action=\"index_status\")");
      if (c.empty_project) {
        // With the watcher disabled no sync will notice a new file, so the user is told to start
        // the index by hand.
        if (style.watch_enabled) {
          w.line(
              "  2. Add or generate the first project file. The managed sync bridge will index it "
              "automatically.");
        } else {
          w.line("  2. Add or generate the first project file, then run " +
                 w.cyan("project(action=\"index\")") + ".");
        }
        w.line("  3. Ask the harness to run " + index_status + " for this exact folder.");
        next = 4;
      } else {
        w.line("  2. Ask the harness to run " + index_status + " for this exact checkout.");
      }
      // A hint that belongs to the step above it, so it is indented without a number and the
      // counter stays put.
      w.line(
          "     If the checkout is unconfirmed or the bridge is offline, keep hosted MCP "
          "configured "
          "and run:");
      w.line("     " + w.cyan("quorvelantrix-mcp doctor --repair --scope global --editors " + ids));
      w.line("  " + std::to_string(next) +
             ". When checkout readiness and indexed coverage are confirmed, ask:");
      w.line("     " + w.cyan(kFirstValuePrompt));
      ++next;
      w.line("  " + std::to_string(next) + ". Verify the handshake and grounding evidence with " +
             w.cyan("quorvelantrix-mcp doctor --scope all --editors " + ids));
      ++next;
      w.line("  " + std::to_string(next) + ". Inspect the workflow anytime with " +
             w.cyan("help(action=\"workflow\", client_name=\"<editor-id>\")"));
      w.line(
          "The dashboard should show connected only after that editor completes a real MCP "
          "handshake.");
      // The scripting commands are inside this block too, so a personal account sees neither
      // section.
      if (input.team_account) {
        w.line();
        w.line(w.bold("  Team power-ups:"));
        w.line(w.ours("    \u2022 Share team skills: skill(action=\"share\", scope=\"team\")"));
        w.line(w.ours("    \u2022 Discover shared skills: skill(action=\"list\", scope=\"team\")"));
        w.line(w.ours("    \u2022 Team context each turn: session(action=\"context\")"));
        w.line(w.ours(
            "    \u2022 File/assign tickets: entity(kind=\"ticket\", action=\"create\", ...)"));
        w.line();
        w.line(w.bold("  Non-interactive refresh (CI/scripts):"));
        w.line("    " + w.cyan("quorvelantrix-mcp update-hooks --scope=global"));
        w.line("    " + w.cyan("quorvelantrix-mcp update-rules --scope=all"));
        w.line("    " + w.cyan("quorvelantrix-mcp migrate-remote --scope=all"));
        w.line();
      }
      break;
    }
  }
  w.line();
  return w.take();
}

void print_setup_summary(const SetupSummaryInput& input) {
  const std::string text = render_setup_summary(input, terminal_summary_style());
  // The write below goes straight to the descriptor and bypasses stdio. Without this flush, text
  // printed earlier could come out after the summary. The result of that write is dropped, so an
  // output that cannot be written does not change how the run ended.
  std::fflush(stdout);
  (void)types::write_fully(STDOUT_FILENO, text);
}

}  // namespace qx::server::setup

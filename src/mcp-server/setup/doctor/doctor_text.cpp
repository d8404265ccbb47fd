/*
 * Builds the text of a doctor report as one string and then writes it to standard output in one
 * step. The render functions return text, and the print functions wrap them: they ask whether
 * standard output takes styling and hand the result to doctor_emit. render_doctor_text fixes the
 * order of the sections, and the check lines in it come from render_doctor_check. The closing
 * activation section is put together apart, from each editor's assessed next step and the binding
 * of the project folder. The counts are printed as the report holds them, so they have to be set
 * before rendering.
 */
#include "mcp-server/setup/doctor/doctor_text.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "mcp-server/setup/doctor/doctor_readiness.hpp"
#include "mcp-server/setup/maintenance/targets.hpp"
#include "mcp-server/shared/console.hpp"
#include "mcp-types/files/fd_io.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {

namespace {

// Bytes a surface name is padded to so that the details line up: "mcp_global" has 10 and gets 3
// spaces, while "readiness_local" has 15 and stays whole, its detail starting further right.
constexpr std::size_t kSurfaceWidth = 13;
// The word "above" holds only while render_doctor_text prints the executable's check ahead of the
// others.
constexpr std::string_view kFollowsFromExecutable = "follows from the managed executable above";

// There is no default label, so a compiler that checks switches can point out a new enumerator
// without a mark; the empty text at the end is for a value outside the enumeration.
std::string_view activation_marker(ActivationState state) {
  switch (state) {
    case ActivationState::RepairRequired:
      return outcome_mark(false);
    case ActivationState::RulesOnly:
      return glyph(Glyph::Skipped);
    case ActivationState::RestartRequired:
      return glyph(Glyph::Open);
    case ActivationState::ConnectionUnverified:
      return glyph(Glyph::Warning);
    case ActivationState::ConnectionObserved:
    case ActivationState::GroundingObserved:
      return outcome_mark(true);
  }
  return "";
}

std::string doctor_joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

// Flushes stdio first because the text goes straight to the descriptor: whatever still sits in
// stdout's buffer would otherwise come out after it.
void doctor_emit(const std::string& text) {
  std::fflush(stdout);
  (void)types::write_fully(STDOUT_FILENO, text);
}

// Collects the lines unindented: two for each editor (its state, then its fix), followed by one
// block on the checkout that is shared by the editors that speak MCP. With no editors the loop
// adds nothing and the two opening lines are the whole section.
std::string activation_lines(const DoctorReport& report,
                             const std::optional<std::filesystem::path>& project_dir) {
  // These two spaces add to the two that the last loop puts before each line, so a fix sits four
  // columns in, under the line it belongs to.
  const std::string fix_arrow = "  " + std::string(glyph(Glyph::Arrow)) + " ";
  std::vector<std::string> lines;
  if (report.editors.empty()) {
    lines.emplace_back(
        "No coding harness is selected, so there is no runtime connection to verify.");
    lines.emplace_back(
        "Run quorvelantrix-mcp setup --editors <editor-id> --project-path /path/to/project.");
  }
  // Taken once ahead of the loop: it depends on the report alone, and each editor's assessment
  // needs the same answer.
  const bool machine_failed = machine_checks_failed(report);
  bool any_mcp = false;
  for (const EditorDoctorReport& editor : report.editors) {
    const DoctorNextStep step = assess_editor_activation(editor, machine_failed, report.executable);
    lines.push_back(std::string(activation_marker(step.state)) + " " + step.display_name + ": " +
                    step.message + ".");
    lines.push_back(fix_arrow + step.fix);
    any_mcp = any_mcp || is_mcp_harness(editor.editor);
  }
  // Outside a linked checkout the path is the editors' alone.
  if (any_mcp && !report.project_scope) {
    // Joined by a bare comma because the ids go into a command to be pasted, where a space would
    // split the list into two arguments.
    const std::string ids = doctor_joined(report.targeting.editors, ",");
    // The binding is looked up only here, so a report without an MCP editor, or one whose project
    // checks were skipped, does not ask for it.
    const ProjectBindingState binding = support_project_binding(project_dir).state;
    // Both states mean that a binding was found, so the advice turns to the index; the other
    // states send the user back to setup from the intended checkout.
    if (binding == ProjectBindingState::Bound || binding == ProjectBindingState::ExactCheckout) {
      lines.emplace_back(
          "Before judging repository answers, ask the editor to run "
          "project(action=\"index_status\") for this exact checkout.");
      lines.emplace_back(
          "If it reports checkout_index_unconfirmed, checkout_not_registered, bridge_offline, or "
          "requires_sync_bridge, keep hosted MCP configured and repair the managed sync path.");
      lines.push_back(fix_arrow + "quorvelantrix-mcp doctor --repair --scope global --editors " +
                      ids);
      lines.push_back(
          "After index_status confirms this exact checkout is ready, first-value prompt: " +
          std::string(kFirstValuePrompt));
    } else {
      lines.emplace_back(
          "No exact checkout binding was confirmed, so repository-grounded first value is still "
          "pending.");
      lines.push_back(fix_arrow +
                      "From the intended checkout, run quorvelantrix-mcp setup --project-path . "
                      "--editors " +
                      ids);
    }
  }
  std::string out;
  for (const std::string& line : lines) out += "  " + line + "\n";
  return out;
}

}  // namespace

std::string check_status_marker(CheckStatus status, bool styled) {
  switch (status) {
    case CheckStatus::Pass:
      return paint(outcome_mark(true), "32", styled);
    case CheckStatus::Warn:
      return paint(glyph(Glyph::Warning), "33", styled);
    case CheckStatus::Fail:
      return paint(outcome_mark(false), "31", styled);
    case CheckStatus::Skipped:
      return paint(glyph(Glyph::Skipped), "2", styled);
  }
  return "";
}

// Lays out indent, mark, padded surface, detail and, where there is one, the path; a fix gets its
// own line below. Underscores in the surface become spaces for display only, on a copy.
std::string render_doctor_check(const DoctorCheck& check, std::string_view indent, bool styled) {
  std::string surface = check.surface;
  std::replace(surface.begin(), surface.end(), '_', ' ');
  // Padding comes before the line is joined, and one more space follows it, so even a surface too
  // long for the column stays apart from its detail.
  if (surface.size() < kSurfaceWidth) surface.append(kSurfaceWidth - surface.size(), ' ');
  // What the leading cause explains is not said again, nor mended apart.
  const bool follows = check.follows_from_executable;
  std::string out = std::string(indent) + check_status_marker(check.status, styled) + " " +
                    surface + " " +
                    (follows ? std::string(kFollowsFromExecutable)
                             : shown_detail(check, console_shows_symbols()));
  if (check.path) out += "  " + paint(*check.path, "2", styled);
  out += "\n";
  // A check explained by the executable keeps its mark and path but loses its own fix, since the
  // fix is printed once with the leading cause.
  if (check.fix && !follows)
    out += std::string(indent) + "    " + std::string(glyph(Glyph::Arrow)) + " " +
           paint(*check.fix, "36", styled) + "\n";
  return out;
}

void print_doctor_check(const DoctorCheck& check, std::string_view indent) {
  doctor_emit(render_doctor_check(check, indent, types::styled_output(STDOUT_FILENO)));
}

// The project folder serves the activation section alone; the sections before it are drawn from
// the report as it stands.
std::string render_doctor_text(const DoctorReport& report,
                               const std::optional<std::filesystem::path>& project_dir,
                               bool styled) {
  const DoctorTargeting& targeting = report.targeting;
  const std::string scope(doctor_scope_word(targeting.scope));
  std::string out = paint("Quorvelantrix Doctor", "1", styled) + "\n";
  out +=
      "Scope: " + scope + " " + std::string(glyph(Glyph::Separator)) + " targets: " +
      (targeting.editors.empty() ? std::string("none") : doctor_joined(targeting.editors, ", ")) +
      " (" + targeting.source + ")\n\n";
  // Has to stay first among the checks: lines that follow from it refer to it as being above.
  if (report.executable) out += render_doctor_check(*report.executable, "", styled);
  out += render_doctor_check(report.installation, "", styled);
  out += render_doctor_check(report.credentials, "", styled);
  if (report.project_scope) out += render_doctor_check(*report.project_scope, "", styled);
  if (report.git_hooks) out += render_doctor_check(*report.git_hooks, "", styled);
  out += "\n";
  for (const EditorDoctorReport& editor : report.editors) {
    out += paint(editor_display_name(editor.editor), "1", styled) + "\n";
    for (const DoctorCheck& check : editor.checks) out += render_doctor_check(check, "  ", styled);
    out += "\n";
  }
  if (report.repair) {
    const RepairReport& repair = *report.repair;
    out += paint("Repair", "1", styled) + ": " +
           (repair.mode == RepairMode::DryRun ? "preview only" : "applied") + "\n";
    // Indexed by the numeric value of PlannedChangeKind, so the words must keep that enumeration's
    // order. A dry run uses the plain word instead ("create", not "created"), as does a value past
    // the end of this table.
    static constexpr std::string_view kDone[] = {"created", "modified", "unchanged", "deleted",
                                                 "started"};
    for (const RepairChange& change : repair.changes) {
      const auto at = static_cast<std::size_t>(change.action);
      const std::string word(repair.mode == RepairMode::DryRun || at >= std::size(kDone)
                                 ? repair_action_word(change.action)
                                 : kDone[at]);
      out += "  " + paint(glyph(Glyph::Arrow), "36", styled) + " " + word + " " + change.path +
             "\n";
    }
    // Said only when operations ran and left neither a change nor a failure; with no operations at
    // all, the claim would have nothing behind it.
    if (!repair.operations.empty() && repair.changes.empty() && repair.failures.empty()) {
      out += "  " + check_status_marker(CheckStatus::Pass, styled) +
             " No managed changes were needed.\n";
    }
    // The project files went unchecked, so the repair left them alone too.
    if (report.project_scope) {
      out += "  " + check_status_marker(CheckStatus::Skipped, styled) +
             " No project file was written: the project scope is not a checkout setup linked.\n";
    }
    for (const std::string& failure : repair.failures) {
      out += "  " + check_status_marker(CheckStatus::Fail, styled) + " " + failure + "\n";
    }
    out += "\n";
  }
  out += "Summary: " + paint(std::to_string(report.pass), "32", styled) + " pass, " +
         paint(std::to_string(report.warn), "33", styled) + " warn, " +
         paint(std::to_string(report.fail), "31", styled) + " fail, " +
         paint(std::to_string(report.skipped), "2", styled) + " skipped\n";
  // Also true when the fail count is zero but the repair recorded a failure.
  if (doctor_has_failures(report)) {
    out += paint("Fix commands are listed under each failing check; re-run doctor to verify.", "2",
                 styled) +
           "\n";
  }
  out += "\n" + paint("Activation path", "1", styled) + "\n";
  out += activation_lines(report, project_dir);
  // Without targets the editors option would be left with no value, so the command selects by
  // configuration instead.
  const std::string targets = targeting.editors.empty()
                                  ? std::string("--only-configured")
                                  : "--editors " + doctor_joined(targeting.editors, ",");
  out +=
      "\n" + paint("Shareable support report (no credentials or local paths):", "2", styled) + " " +
      paint("quorvelantrix-mcp doctor --support --scope " + scope + " " + targets, "36", styled) +
      "\n";
  return out;
}

void print_doctor_text(const DoctorReport& report,
                       const std::optional<std::filesystem::path>& project_dir) {
  doctor_emit(render_doctor_text(report, project_dir, types::styled_output(STDOUT_FILENO)));
}

}  // namespace qx::server::setup

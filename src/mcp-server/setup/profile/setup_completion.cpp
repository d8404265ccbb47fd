/*
 * Turns the result of a setup run into a JSON report for the service and a summary for the
 * terminal. For the report, plain structs are filled from the evidence and the doctor's summary,
 * and their describe overloads give the member names to send. For the terminal, the installer
 * state picks the headline and the next steps, while evidence and facts decide which lines appear
 * between them. The text is built first and returned as a value; thin wrappers then write it to
 * the console.
 */
#include "mcp-server/setup/profile/setup_completion.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "mcp-client/client.hpp"
#include "mcp-client/percent_encoding.hpp"
#include "mcp-server/setup/editors/editor_list.hpp"
#include "mcp-server/shared/console.hpp"
#include "mcp-server/watch/watch_lock.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/settings/client_config.hpp"
#include "mcp-types/teaching/teaching.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {

namespace {

constexpr std::string_view kAddHarnessCommand =
    "quorvelantrix-mcp setup --editors <editor-id> --project-path /path/to/project";

// Keeps order and repeats. The report carries editor ids, while the terminal text uses display
// names.
std::vector<std::string> completion_editor_ids(const std::vector<Editor>& editors) {
  std::vector<std::string> out;
  out.reserve(editors.size());
  for (Editor editor : editors) out.emplace_back(editor_id(editor));
  return out;
}

namespace j = types::json;

struct CompletionEditorChecks {
  unsigned pass = 0;
  unsigned warn = 0;
  unsigned fail = 0;
  unsigned skipped = 0;
};

// The pointer argument is unnamed and unread; its type alone selects the overload. The table and
// the record are static because a reference to the record is returned and must stay valid after
// the call.
const j::Record& describe(const CompletionEditorChecks*) {
  using R = CompletionEditorChecks;
  static constexpr j::Field fields[] = {
      j::field<&R::pass>("pass"),
      j::field<&R::warn>("warn"),
      j::field<&R::fail>("fail"),
      j::field<&R::skipped>("skipped"),
  };
  static constexpr j::Record record{"CompletionEditorChecks", fields};
  return record;
}

struct CompletionEditorReadiness {
  std::string editor;
  CompletionEditorChecks checks;
  std::string local_readiness;
  std::string remote_readiness;
};

const j::Record& describe(const CompletionEditorReadiness*) {
  using R = CompletionEditorReadiness;
  // The quoted names are what is sent. Renaming a C++ member leaves the report as it is, while
  // changing a string changes what the service receives.
  static constexpr j::Field fields[] = {
      j::field<&R::editor>("editor"),
      j::field<&R::checks>("checks"),
      j::field<&R::local_readiness>("local_readiness"),
      j::field<&R::remote_readiness>("remote_readiness"),
  };
  static constexpr j::Record record{"CompletionEditorReadiness", fields};
  return record;
}

// The doctor's summary as the service receives it.
struct CompletionDoctorSummary {
  // Two versions travel together: this one is for the summary itself, the next is copied from the
  // doctor's report it was drawn from.
  unsigned schema_version = DoctorReportSummary::kSummarySchemaVersion;
  unsigned source_report_schema_version = 0;
  std::vector<CompletionEditorReadiness> editors;
  std::string installation;
  std::string credentials;
  unsigned pass = 0;
  unsigned warn = 0;
  unsigned fail = 0;
  unsigned skipped = 0;
  bool has_failures = false;
};

const j::Record& describe(const CompletionDoctorSummary*) {
  using R = CompletionDoctorSummary;
  static constexpr j::Field fields[] = {
      j::field<&R::schema_version>("schema_version"),
      j::field<&R::source_report_schema_version>("source_report_schema_version"),
      j::field<&R::editors>("editors"),
      j::field<&R::installation>("installation"),
      j::field<&R::credentials>("credentials"),
      j::field<&R::pass>("pass"),
      j::field<&R::warn>("warn"),
      j::field<&R::fail>("fail"),
      j::field<&R::skipped>("skipped"),
      j::field<&R::has_failures>("has_failures"),
  };
  static constexpr j::Record record{"CompletionDoctorSummary", fields};
  return record;
}

// The evidence is the installer's own value; an unknown host name is
// written as null.
struct CompletionReportBody {
  std::vector<std::string> editors_configured;
  std::vector<std::string> editors_skipped;
  CompletionDoctorSummary doctor;
  std::string installer_state;
  types::JsonValue installer_evidence;
  std::string mcp_version;
  std::optional<std::string> hostname;
  std::uint64_t duration_ms = 0;
};

const j::Record& describe(const CompletionReportBody*) {
  using R = CompletionReportBody;
  // A new member of the struct has to be listed here as well, since this table is what names the
  // members for the report.
  static constexpr j::Field fields[] = {
      j::field<&R::editors_configured>("editors_configured"),
      j::field<&R::editors_skipped>("editors_skipped"),
      j::field<&R::doctor>("doctor"),
      j::field<&R::installer_state>("installer_state"),
      j::field<&R::installer_evidence>("installer_evidence"),
      j::field<&R::mcp_version>("mcp_version"),
      j::field<&R::hostname>("hostname").written_as_null(),
      j::field<&R::duration_ms>("duration_ms"),
  };
  static constexpr j::Record record{"CompletionReportBody", fields};
  return record;
}

// Copies the counts and turns states into words. `schema_version` is not assigned here and keeps
// its default from the struct.
CompletionDoctorSummary completion_doctor_summary(const DoctorReportSummary& summary) {
  CompletionDoctorSummary out;
  out.source_report_schema_version = summary.report_schema_version;
  out.editors.reserve(summary.editors.size());
  for (const EditorCheckSummary& row : summary.editors) {
    // The braces fill members by position. The four counts must stay in the order pass, warn,
    // fail, skipped: they share one type, so a swap would compile and send wrong numbers.
    out.editors.push_back({row.client_id,
                           {row.pass, row.warn, row.fail, row.skipped},
                           std::string(readiness_state_word(row.local)),
                           std::string(readiness_state_word(row.remote))});
  }
  out.installation = std::string(check_status_word(summary.installation));
  out.credentials = std::string(check_status_word(summary.credentials));
  out.pass = summary.pass;
  out.warn = summary.warn;
  out.fail = summary.fail;
  out.skipped = summary.skipped;
  out.has_failures = summary.has_failures;
  return out;
}

// The glyph and the message are separate because only the glyph takes the state's colour. `colour`
// holds the digits of a terminal colour code: 32 is green, 33 yellow, 36 cyan. The views point at
// string literals, which last for the whole program.
struct OutcomeHeadline {
  Glyph mark;
  std::string_view colour;
  std::string_view message;
};

OutcomeHeadline outcome_headline(InstallerState state) {
  // There is no default branch, so a compiler can warn when a new state is not handled. The return
  // after the switch covers a value outside the listed states.
  switch (state) {
    case SetupOutcome::Preview:
      return {Glyph::Preview, "36", "Setup preview finished \u2014 no local files were changed."};
    case SetupOutcome::NoHarness:
      return {Glyph::Open, "33", "Account saved, but no coding harness was configured."};
    case SetupOutcome::RulesOnly:
      return {Glyph::Open, "33", "Rules refreshed; select an MCP-capable harness to connect."};
    case SetupOutcome::Repair:
      return {Glyph::Warning, "33", "Configuration needs repair before restart."};
    case SetupOutcome::AccountOnly:
      return {Glyph::Open, "33", "Account-only setup saved; no project was linked."};
    case SetupOutcome::ProjectIncomplete:
      return {Glyph::Open, "33", "Editor setup saved; project setup is incomplete."};
    case SetupOutcome::IndexRequired:
      return {Glyph::Open, "33", "Project linked; indexing still needs to start."};
    case SetupOutcome::Verified:
      return {Glyph::Verified, "32",
              "Configuration verified \u2014 restart your editor to connect."};
  }
  return {Glyph::Open, "", ""};
}

// Collects the text in memory. The colour methods only return a painted string; `line` alone adds
// to the output, together with its line break.
class OutcomeWriter {
 public:
  explicit OutcomeWriter(const OutcomeStyle& style) : style_(style) {}
  std::string cyan(std::string_view text) const { return paint(text, "36", style_.styled); }
  std::string bold(std::string_view text) const { return paint(text, "1", style_.styled); }
  std::string dim(std::string_view text) const { return paint(text, "2", style_.styled); }
  void line(std::string_view text = {}) {
    out_ += text;
    out_ += '\n';
  }
  // Moves the text out, so it is called once, as the last step.
  std::string take() { return std::move(out_); }

 private:
  OutcomeStyle style_;
  std::string out_;
};

// Each state but Verified writes its own advice and returns. Verified breaks out of the switch and
// reaches the numbered steps below it, so a case added without a return would print those steps
// too.
void write_next_steps(OutcomeWriter& w, InstallerState state, const InstallerEvidence& evidence,
                      const SetupOutcomeFacts& facts, const OutcomeStyle& style) {
  // Joined by a bare comma because the ids become one argument of the commands shown to the user;
  // a space would split it.
  const std::string ids = join_editor_ids(facts.editors, ",");
  const std::string index_call = w.cyan("project(action=\"index\")");
  const std::string status_call = w.cyan("project(action=\"index_status\")");
  switch (state) {
    case SetupOutcome::Preview:
      w.line("   Run the same command without --dry-run to apply it.");
      return;
    case SetupOutcome::NoHarness:
      w.line("   No coding harness can use Quorvelantrix yet.");
      w.line("   Run " + w.cyan(kAddHarnessCommand) + ".");
      return;
    case SetupOutcome::RulesOnly:
      w.line(
          "   The selected harness rules were refreshed, but no selected harness has an MCP "
          "transport.");
      for (Editor editor : facts.editors) {
        w.line("   " + w.bold(editor_display_name(editor)) + ": " +
               std::string(reload_instruction(editor)));
      }
      w.line("   Add an MCP-capable harness with " + w.cyan(kAddHarnessCommand) + ".");
      return;
    case SetupOutcome::Repair:
      // A linked checkout is repaired with scope "all". Without a binding there is no project part
      // to repair, so the scope is "global".
      w.line("   Repair with " +
             w.cyan("quorvelantrix-mcp doctor --repair --scope " +
                    std::string(evidence.binding_established ? "all" : "global") + " --editors " +
                    ids) +
             ".");
      return;
    case SetupOutcome::AccountOnly:
      w.line("   No project was linked or indexed, as requested.");
      w.line("   Finish later with " +
             w.cyan("quorvelantrix-mcp setup --project-path /path/to/project --editors " + ids) +
             ".");
      return;
    case SetupOutcome::ProjectIncomplete: {
      // Names the folder the user chose, so the command can be copied as it stands; the sample
      // path appears only when no folder is known.
      const std::string path = facts.project_folder
                                   ? types::utf8_lossy(facts.project_folder->native())
                                   : std::string("/path/to/project");
      w.line("   Finish project setup with " +
             w.cyan("quorvelantrix-mcp setup --project-path " + path + " --editors " + ids) + ".");
      return;
    }
    case SetupOutcome::IndexRequired:
      w.line("   After restarting, ask the editor to run " + index_call + " for this checkout.");
      return;
    case SetupOutcome::Verified:
      break;
  }
  w.line("   1. Reload each configured harness:");
  for (Editor editor : facts.editors) {
    // Editors that are not fully managed are passed over here, although the list of agents above
    // the steps still names them.
    if (!editor_is_fully_managed(editor)) continue;
    w.line("      " + w.bold(editor_display_name(editor)) + ": " +
           std::string(reload_instruction(editor)));
  }
  // Holds the number of the next step not written as a literal. With first files awaited, steps 1
  // to 3 are literals and counting goes on from 4 to 6. Otherwise 1 and 2 are literals and it runs
  // from 3 to 5. A step added to either branch must move its start value.
  unsigned step = 2;
  if (evidence.awaiting_first_files) {
    // With watching enabled the first file is picked up by the bridge. Without it nothing would
    // start the index, so the user is told to ask for it.
    w.line(style.watch_enabled
               ? std::string("   2. Add or generate the first project file; the managed sync "
                             "bridge will index it automatically.")
               : "   2. Add or generate the first project file, then run " + index_call + ".");
    w.line("   3. Ask the harness to run " + status_call + " for this exact folder.");
    step = 4;
  } else {
    w.line("   2. Ask the harness to run " + status_call + " for this exact checkout.");
    step = 3;
  }
  w.line(
      "      If the checkout is unconfirmed or the bridge is offline, keep hosted MCP configured "
      "and run:");
  w.line("      " + w.cyan("quorvelantrix-mcp doctor --repair --scope global --editors " + ids));
  w.line("   " + std::to_string(step) +
         ". When checkout readiness and indexed coverage are confirmed, ask:");
  w.line("      " + w.cyan(kFirstValuePrompt));
  ++step;
  w.line("   " + std::to_string(step) + ". Verify the handshake and grounding evidence with " +
         w.cyan("quorvelantrix-mcp doctor --scope all --editors " + ids) + ".");
  ++step;
  w.line("   " + std::to_string(step) + ". Inspect the workflow with " +
         w.cyan("help(action=\"workflow\", client_name=\"<editor-id>\")") + ".");
}

}  // namespace

// The body is filled by position, so the order here must follow the struct. The two editor lists
// share a type, and swapping them would compile. The state is used twice, as a word and in the
// evidence, so the two agree.
client::OutgoingBody completion_report_body(const SetupCompletionReport& report) {
  const CompletionReportBody body{completion_editor_ids(report.editors_configured),
                                  completion_editor_ids(report.editors_skipped),
                                  completion_doctor_summary(report.doctor),
                                  std::string(installer_state_word(report.state)),
                                  installer_evidence_json(report.evidence, report.state),
                                  std::string(types::kClientVersion),
                                  report.hostname,
                                  report.duration_ms};
  return client::OutgoingBody::from_record(body, client::BodyText::by_name);
}

// The device id is encoded as one path component, so that it stays a single segment between the
// fixed ends.
std::string completion_report_path(std::string_view device_id) {
  std::string path = "/setup/devices/";
  client::percent_encode_component(path, device_id);
  path += "/complete";
  return path;
}

// Returns a line for the console whether or not the report arrived, so a failed delivery cannot
// fail a finished setup. The reason goes to the debug log. The body is passed by pointer and
// therefore lives in a local until the call returns.
std::string deliver_completion_report(const client::McpClient& client, std::string_view device_id,
                                      const SetupCompletionReport& report, bool styled) {
  const client::OutgoingBody outgoing = completion_report_body(report);
  auto sent = client.send("POST", completion_report_path(device_id), &outgoing);
  if (sent) {
    return mark(Mark::Success, ConsoleStyle{styled, console_shows_symbols()}) +
           "Dashboard updated with installer state '" +
           std::string(installer_state_word(report.state)) +
           "'; connection remains pending until an editor handshake is observed.\n";
  }
  spdlog::debug("Completion report failed: {}", types::to_string(sent.error()));
  return styled_info_prefix(styled) +
         "Setup finished, but the dashboard may take a little longer to notice this device.\n";
}

void send_completion_report(const client::McpClient& client, std::string_view device_id,
                            const SetupCompletionReport& report) {
  write_console(
      deliver_completion_report(client, device_id, report, stdout_console_style().styled));
}


// Builds the whole summary: headline, account and workspace, the lines that depend on a fact, the
// next steps, the state of the connection and the dashboard. An optional line is left out when its
// fact is missing, not printed empty.
std::string render_setup_outcome(InstallerState state, const InstallerEvidence& evidence,
                                 const SetupOutcomeFacts& facts, const OutcomeStyle& style) {
  OutcomeWriter w(style);
  const OutcomeHeadline headline = outcome_headline(state);
  w.line();
  w.line(paint(std::string(glyph(headline.mark)) + " ", headline.colour, style.styled) +
         paint(console_text(headline.message), "1", style.styled));
  w.line();
  w.line("   Account   " + w.cyan(facts.email));
  w.line("   Workspace " + w.cyan(facts.workspace_name));
  // The test also guards `front()`, which needs a list that is not empty. The workflow version is
  // looked up for the first editor only.
  if (!facts.editors.empty()) {
    w.line("   Agents    " + join_editor_names(facts.editors, ", "));
    w.line("   Workflow  " +
           w.cyan(types::workflow_teaching_text(facts.editors.front(),
                                                types::TeachingDelivery::static_rules)
                      .teaching_version));
  }
  // Both are needed: a folder may be known although no project was linked to it. Such a folder
  // appears only in the advice on finishing the project setup.
  if (evidence.binding_established && facts.project_folder) {
    w.line("   Project   " + w.cyan(types::utf8_lossy(facts.project_folder->native())));
  }
  if (evidence.awaiting_first_files) {
    w.line(style.watch_enabled ? "   Index     Ready; files sync automatically when added"
                               : "   Index     Ready; automatic sync is disabled on this machine");
  }
  if (facts.kit_version) w.line("   Starter kit " + w.dim(*facts.kit_version));
  if (facts.credentials_kept) {
    w.line("   " + w.dim(console_text(
                       "Existing credentials kept \u2014 no duplicate keys were left behind.")));
  }
  w.line();
  write_next_steps(w, state, evidence, facts, style);
  // One fully managed editor is enough for the pending note: two editors, one of them managed,
  // print it. Editors with none managed are called rules-only. Without editors neither note
  // appears, since the next steps already say what is missing.
  if (evidence.mcp_editor_count != 0) {
    w.line();
    w.line("   Connection is still pending. The dashboard should show connected only after");
    w.line("   the editor completes a real MCP handshake.");
  } else if (!facts.editors.empty()) {
    w.line();
    w.line("   No runtime connection is pending because the selected integration is rules-only.");
  }
  w.line();
  // The code combines 36 for cyan with 4 for underline.
  w.line("   Dashboard: " + paint(dashboard_url(), "36;4", style.styled));
  w.line();
  return w.take();
}

// Looks up the terminal style and the watch setting, and leaves all wording to
// render_setup_outcome, which receives both as arguments.
void print_setup_outcome(InstallerState state, const InstallerEvidence& evidence,
                         const SetupOutcomeFacts& facts) {
  OutcomeStyle style;
  style.styled = stdout_console_style().styled;
  style.watch_enabled = watch_env_enabled();
  write_console(render_setup_outcome(state, evidence, facts, style));
}

}  // namespace qx::server::setup

/*
 * Answers the read-only help tool by matching the lower-cased action to a handler. The tool
 * catalogue, bundle, workflow and editor-rules actions are answered without the service, while
 * account, team and release facts are requested from it. A failed account or team request is
 * returned as an error, but a failed release request is replaced by a fallback payload. Handlers
 * return a short text together with the JSON it was drawn from, so the text has to be built before
 * the JSON is moved away. The plan helpers turn an account reply into a plan code, a label and a
 * note on upgrades.
 */
#include "mcp-tools/domains/help/help.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/help/help_catalogue.hpp"
#include "mcp-tools/domains/help/help_version.hpp"
#include "mcp-types/agents/client_identity.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "mcp-types/settings/client_config.hpp"
#include "mcp-types/teaching/teaching.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

using types::ClientError;
using Json = nlohmann::json;

namespace {
constexpr std::string_view kFormats[] = {"grouped", "minimal", "full"};
constexpr std::string_view kModes[] = {"minimal", "full", "bootstrap"};
}  // namespace

// Ties each input member to its JSON name and to the facts shown in the schema. The tables are
// static, so the returned reference stays valid. HELP_ACTIONS also feeds the error for an unknown
// action, but a new action needs its own branch in the call operator as well.
const types::json::Record& describe(const HelpInput*) {
  namespace j = types::json;
  static constexpr j::Field fields[] = {
      j::field<&HelpInput::action>("action").facts(
          {.description = "Action to perform", .words = HELP_ACTIONS}),
      j::field<&HelpInput::category>("category")
          .facts({.description = "Filter tools by category", .words = HELP_CATEGORIES}),
      j::field<&HelpInput::format>("format").facts(
          {.description = "Output format", .words = kFormats}),
      j::field<&HelpInput::client_name>("client_name")
          .facts({.description = "Exact MCP client or harness name for workflow "
                                 "syntax/capabilities; unknown values receive conservative "
                                 "generic guidance"}),
      j::field<&HelpInput::editors>("editors").facts(
          {.description = "Which editors to generate rules for"}),
      j::field<&HelpInput::mode>("mode").facts(
          {.description = "Rule verbosity mode", .words = kModes}),
      j::field<&HelpInput::folder_path>("folder_path")
          .facts({.description = "Absolute path to project folder"}),
      j::field<&HelpInput::project_name>("project_name")
          .facts({.description = "Project name to include in rules"}),
      j::field<&HelpInput::workspace_name>("workspace_name")
          .facts({.description = "Workspace name to include in rules"}),
      j::field<&HelpInput::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID", .format = "uuid"}),
      j::field<&HelpInput::additional_rules>("additional_rules")
          .facts({.description = "Additional project-specific rules"}),
      j::field<&HelpInput::dry_run>("dry_run").facts(
          {.description = "Compatibility flag; editor_rules is always a no-write preview"}),
      j::field<&HelpInput::install_hooks>("install_hooks")
          .facts({.description = "Preview requested hook settings only; no hooks are installed"}),
      j::field<&HelpInput::include_pre_compact>("include_pre_compact")
          .facts({.description = "Include PreCompact hook"}),
      j::field<&HelpInput::include_post_write>("include_post_write")
          .facts({.description = "Include PostToolUse hook for file indexing"}),
      j::field<&HelpInput::bundle>("bundle").facts(
          {.description = "Bundle to enable", .words = HELP_BUNDLES}),
      j::field<&HelpInput::list_bundles>("list_bundles")
          .facts({.description = "List available bundles"}),
  };
  static constexpr j::Record record{"HelpInput", fields};
  return record;
}

namespace {

ClientError validation(std::string text) { return ClientError::Validation{std::move(text)}; }

// Separators go before every name but the first, so "a" and "b" give "a, b" and an empty array
// gives an empty text.
template <std::size_t N>
std::string join_names(const std::array<std::string_view, N>& names) {
  std::string out;
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) out.append(", ");
    out.append(names[i]);
  }
  return out;
}

// Each view is copied into a string, so the JSON owns its text.
template <std::size_t N>
Json names_json(const std::array<std::string_view, N>& names) {
  Json out = Json::array();
  for (auto name : names) out.push_back(std::string(name));
  return out;
}

// ---- tools and enable_bundle ----

ToolOutcome tools_action(const HelpInput& input) {
  // The format shapes both the catalogue and its rendering, so the same value has to reach both
  // calls.
  Json catalog = build_tool_catalog(input.category, input.format);
  std::string text = render_tool_catalog(catalog, input.format);
  return tool_result_from_text_and_json(std::move(text), std::move(catalog));
}

// Listing wins: when list_bundles is true the bundle member is not looked at, so even an invalid
// name brings no error.
ToolOutcome enable_bundle_action(const HelpInput& input) {
  if (input.list_bundles.value_or(false)) {
    return tool_result_from_text_and_json(
        "Available bundles listed.",
        Json{{"bundles", names_json(HELP_BUNDLES)},
             {"description", "Available tool bundles for progressive disclosure mode"}});
  }
  if (!input.bundle) return err(validation("bundle is required for enable_bundle"));
  const std::string& bundle = *input.bundle;
  // The name is compared exactly; unlike the action it is neither lower-cased nor trimmed first.
  if (std::find(HELP_BUNDLES.begin(), HELP_BUNDLES.end(), bundle) == HELP_BUNDLES.end()) {
    return err(
        validation("Invalid bundle: " + bundle + ". Valid bundles: " + join_names(HELP_BUNDLES)));
  }
  // Success here means that the name is known. The flags say plainly that nothing was switched on,
  // so a caller must not read this reply as an enabled bundle.
  return tool_result_from_text_and_json(
      "Bundle '" + bundle + "' previewed; the live tool registry was not changed.",
      Json{{"bundle", bundle},
           {"enabled", false},
           {"applied", false},
           {"preview", true},
           {"message", "Preview only: this help action did not change the live tool registry."}});
}

// ---- workflow and editor_rules ----

ToolOutcome workflow_action(const HelpInput& input) {
  // Stays empty when no client name was given, which selects the generic guidance and the generic
  // heading.
  std::optional<types::ClientKind> kind;
  if (input.client_name) kind = types::detect_client_kind(*input.client_name);
  const auto teaching = types::workflow_teaching_text(kind, types::TeachingDelivery::help_workflow);
  std::string heading = "Quorvelantrix workflow " + teaching.teaching_version;
  if (kind) {
    heading.append(" for ").append(types::client_kind_display_name(*kind)).append(".");
  } else {
    heading.append(" with conservative generic client guidance.");
  }
  // Every member of the record is a text, flag, number or list of those, so
  // writing it cannot fail.
  return tool_result_from_text_and_json(heading + "\n\n" + teaching.rendered_guidance,
                                        types::teaching_to_json(teaching));
}

// Reported as "supported_editors" in the preview; the editors of the request are echoed as given
// and not compared with this list.
constexpr std::array<std::string_view, 10> kRulesEditors = {
    "codex", "opencode", "cursor", "windsurf", "cline",
    "kilo",  "roo",      "claude", "aider",    "antigravity",
};

ToolOutcome editor_rules_action(const HelpInput& input) {
  // Parsed only to refuse a malformed id before anything is built; the parsed value does not
  // appear in the preview.
  if (auto workspace = parse_optional_workspace_uuid(input.workspace_id); !workspace) {
    return err(std::move(workspace).error());
  }
  Json editors = Json::array();
  // A missing list becomes ["all"], while a list that was given but is empty stays empty.
  if (input.editors) {
    for (const auto& editor : *input.editors) editors.push_back(editor);
  } else {
    editors.push_back("all");
  }
  // "dry_run" is fixed at true because nothing is written whatever the caller asked for. The
  // caller's own flag is reported apart as "requested_dry_run", and reads false when it was not
  // given. A missing folder path is written as null, so the member is there in both cases.
  Json preview = {
      {"editors", std::move(editors)},
      {"mode", input.mode.value_or("bootstrap")},
      {"dry_run", true},
      {"requested_dry_run", input.dry_run.value_or(false)},
      {"writes_files", false},
      {"installs_hooks", false},
      {"folder_path", input.folder_path ? Json(*input.folder_path) : Json(nullptr)},
      {"message",
       "Preview only: no editor files or hooks were changed. Use `quorvelantrix-mcp update-rules "
       "--scope project` for the preservation-aware local write path."},
      {"supported_editors", names_json(kRulesEditors)},
  };
  return tool_result_from_text_and_json(
      "Editor rules preview generated; no files or hooks were changed.", std::move(preview));
}

// ---- account facts ----

// The e-mail of an account reply: the top-level member when there is one,
// else the member of "user"; a member that is not a text reads "unknown".
std::string account_email(const Json& account) {
  if (!account.is_object()) return "unknown";
  const Json* holder = &account;
  // Presence decides, not type: for {"email": null, "user": {"email": "x"}} the top-level member
  // is chosen and the result is "unknown", with no second look at "user".
  if (!account.contains("email")) {
    const auto user = account.find("user");
    if (user == account.end() || !user->is_object() || !user->contains("email")) return "unknown";
    holder = &*user;
  }
  const Json& email = holder->at("email");
  return email.is_string() ? email.get<std::string>() : "unknown";
}

// Tries "plan_name", then "plan" as a text, then the "name" inside a "plan" object. A blank text
// counts as missing, so {"plan_name": " ", "plan": {"name": "Pro"}} gives "Pro". None means that
// no source held a usable text.
std::optional<std::string> plan_text(const Json& account) {
  if (!account.is_object()) return std::nullopt;
  auto text_of = [](const Json& v) -> std::optional<std::string> {
    if (!v.is_string()) return std::nullopt;
    const auto trimmed = types::trim_white_space(v.get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  };
  if (const auto it = account.find("plan_name"); it != account.end()) {
    if (auto t = text_of(*it)) return t;
  }
  if (const auto it = account.find("plan"); it != account.end()) {
    if (auto t = text_of(*it)) return t;
    if (it->is_object()) {
      // The last source tried, so a name that is blank or no text simply ends the search with
      // none.
      if (const auto name = it->find("name"); name != it->end()) return text_of(*name);
    }
  }
  return std::nullopt;
}

// Self-serve upgrades from each plan; other plans have none.
struct PlanLadder {
  std::string_view from;
  // An empty view marks an unused slot and is skipped when the options are collected.
  std::array<std::string_view, 2> to;
};
// The codes must stay in lower case, because they are compared with a plan code that has already
// been lower-cased.
constexpr PlanLadder kPlanLadder[] = {
    {"free", {"pro", "team"}},
    {"pro", {"team", {}}},
};

}  // namespace

// A reply that names no plan is treated as being on FREE_PLAN_CODE. "Pro" becomes the code "pro"
// with the single option "team", labelled "Team"; a plan that has no row in the ladder keeps its
// code and gets no options.
AccountPlan account_plan_details(const Json& account) {
  AccountPlan plan;
  const auto text = plan_text(account);
  plan.code = text ? types::unicode_lowercase(*text) : std::string(FREE_PLAN_CODE);
  for (const auto& step : kPlanLadder) {
    if (step.from != plan.code) continue;
    for (auto to : step.to) {
      if (!to.empty()) plan.options.push_back({std::string(to), plan_display_label(to)});
    }
  }
  return plan;
}

// An empty code is labelled as the free plan, which also gives front a character to read, provided
// that FREE_PLAN_CODE is not empty. Only a first letter from a to z is raised, so "team" becomes
// "Team", and a first byte outside ASCII is left whole.
std::string plan_display_label(std::string_view code) {
  std::string label(code.empty() ? FREE_PLAN_CODE : code);
  if (label.front() >= 'a' && label.front() <= 'z')
    label.front() = static_cast<char>(label.front() - 'a' + 'A');
  return label;
}

// Options without a label are passed over, and if none is left the note says that there is no
// upgrade path. The labels "Pro" and "Team" give "Upgrade options: Pro, Team."
std::string plan_options_note(const std::vector<PlanOption>& options) {
  std::string labels;
  for (const auto& option : options) {
    if (option.label.empty()) continue;
    if (!labels.empty()) labels.append(", ");
    labels.append(option.label);
  }
  if (labels.empty()) return "No self-serve upgrade path is available from this plan.";
  return "Upgrade options: " + labels + ".";
}

namespace {

// This constant and the ones below are referred to by the tool declaration, partly by address, so
// they need static storage and cannot become locals.
constexpr std::string_view kCoreBundle[] = {"core"};
constexpr DisplayTitles kHelpTitles{"Looking up Quorvelantrix help", "Quorvelantrix help complete"};
constexpr std::string_view kHelpAliases[] = {"tools help", "version", "auth status"};
constexpr std::string_view kHelpTags[] = {"help", "metadata", "version", "bundles"};
constexpr std::string_view kHelpExamples[] = {"show available tools",
                                              "check MCP version and auth status"};
// The values are matched to the card's members by position. The neighbouring flags and the
// neighbouring texts have the same form, so two that changed places would still compile.
constexpr SearchCard kHelpCard{
    "fast",
    true,
    true,
    "Inspect available tools, auth state, version info, bundles, and generated rules.",
    "Do not use to execute business operations directly.",
    kHelpAliases,
    kHelpTags,
    kHelpExamples};

}  // namespace

// Designated initialisers must follow the order in which the members are declared, so a new one
// has to go in its proper place. The description lists the actions by hand and must be kept in
// step with the call operator.
constexpr ToolDeclaration HELP_TOOL{
    .name = "help",
    .title = "Help & Utility",
    .description =
        "Read-only utility and help. Actions: tools (list available tools), auth (current user "
        "and plan), billing (plan upgrade options), version (server version), workflow "
        "(versioned Quorvelantrix harness workflow; optional exact client_name), editor_rules "
        "(preview an editor-rules request; never writes files or installs hooks), enable_bundle "
        "(preview bundle metadata), team_status (team subscription info).",
    .category = ToolCategory::Utility,
    .annotations = READ_ONLY,
    .facts = {.surfaces = {.toolset = types::Toolset::Light,
                           .core = true,
                           .consolidated = true,
                           .always_on = true,
                           .bundles = kCoreBundle},
              .titles = &kHelpTitles,
              .card = &kHelpCard},
    .input = &types::json::record_of<HelpInput>,
    .schema_description = "Help and utility operations",
};

// The service may be null, and construction does not refuse it: account and team requests then
// report missing credentials, and the version action uses its fallback.
HelpTool::HelpTool(std::shared_ptr<HelpService> service, HelpOptions options)
    : service_(std::move(service)), options_(options) {}

std::shared_ptr<BoundTool> make_help_tool(std::shared_ptr<HelpService> service,
                                          HelpOptions options) {
  return bind_tool<HelpInput>(HELP_TOOL, HelpTool(std::move(service), options));
}

// The chain compares whole words, so exactly one handler runs. An unknown action is an error that
// quotes the lower-cased text and lists the valid names.
ToolOutcome HelpTool::operator()(const HelpInput& input, ToolContext&) const {
  // Lower-cased but not trimmed: " tools" names no action.
  const std::string action = types::unicode_lowercase(input.action);
  if (action == "tools") return tools_action(input);
  if (action == "enable_bundle") return enable_bundle_action(input);
  // Both actions make the same account request; the flag changes just the wording of the reply.
  if (action == "auth") return auth(false);
  if (action == "billing") return auth(true);
  if (action == "team_status") return team_status(input);
  if (action == "version") return version();
  if (action == "workflow") return workflow_action(input);
  if (action == "editor_rules") return editor_rules_action(input);
  return err(
      validation("Unknown action: " + action + ". Available actions: " + join_names(HELP_ACTIONS)));
}

// The one place that turns a null service into an error, so handlers that go through it need no
// test of their own.
Result<Json, ClientError> HelpTool::get(const std::string& path, types::Deadline deadline) const {
  // Limited mode: the request would go out without credentials.
  if (!service_) return err(ClientError(ClientError::MissingCredentials{}));
  return service_->get_json(path, deadline);
}

// The plan is read before the account is moved into the reply. The JSON is the service's whole
// account answer for both actions, and the derived label and upgrade note appear in the text
// alone.
ToolOutcome HelpTool::auth(bool billing) const {
  auto reply = get("/auth/me", types::Deadline::never());
  if (!reply) return err(std::move(reply).error());
  Json account = std::move(reply).value();
  const AccountPlan plan = account_plan_details(account);
  const std::string label = plan_display_label(plan.code);
  const std::string note = plan_options_note(plan.options);
  std::string text =
      billing ? "Billing plan: " + label + ". " + note
              : "Authenticated as: " + account_email(account) + " (plan: " + label + "). " + note;
  return tool_result_from_text_and_json(std::move(text), std::move(account));
}

ToolOutcome HelpTool::team_status(const HelpInput& input) const {
  // A malformed id ends the action before any request is sent. A missing one is no error: it gives
  // an empty optional, and the service's default is tried next.
  auto given = parse_optional_workspace_uuid(input.workspace_id);
  if (!given) return err(std::move(given).error());
  std::optional<types::Uuid> workspace = *given;
  // An id from the caller takes precedence over the default. With neither, the path goes out
  // without a query.
  if (!workspace && service_) workspace = service_->default_workspace_id();
  std::string path = "/team/overview";
  if (workspace) path.append("?workspace_id=").append(workspace->to_string());
  auto reply = get(path, types::Deadline::never());
  if (!reply) return err(std::move(reply).error());
  Json team = std::move(reply).value();
  // Just a top-level text member is shown; a plan given as an object reads "unknown" here, though
  // the full JSON still carries it.
  std::string plan = "unknown";
  if (team.is_object()) {
    if (const auto it = team.find("plan"); it != team.end() && it->is_string()) {
      plan = it->get<std::string>();
    }
  }
  return tool_result_from_text_and_json("Team plan: " + plan, std::move(team));
}

// A failed request does not become an error of this action: it ends in a payload built from the
// client's own version, so there is a report to show even offline.
ToolOutcome HelpTool::version() const {
  const std::string server_version(types::kClientVersion);
  // Fixed before the task is spawned, so time spent waiting for a pool thread counts against the
  // limit too.
  const auto deadline = types::Deadline::after(options_.version_time_limit);
  // Three outcomes have to be told apart: empty when the wait ran out, an error when the request
  // failed, and a value when it was answered.
  std::optional<Result<Json, ClientError>> outcome;
  if (auto* runtime = types::Runtime::current(); runtime != nullptr && service_) {
    // The limit holds even when the client overruns it; a late answer is
    // dropped with the detached task.
    auto task = runtime->spawn_blocking(
        [service = service_, deadline] { return service->get_json("/mcp/version", deadline); });
    // The task holds its own shared pointer to the service, so the service outlives the tool if
    // the task is still running after the wait is given up.
    outcome = task.join_for(deadline);
  } else {
    // Reached without a runtime or without a service. In the first case the limit rests on the
    // deadline handed to the client; in the second, get fails at once and the fallback is used.
    outcome = get("/mcp/version", deadline);
  }

  Json payload;
  // An error that arrives once the deadline has passed is logged as a timeout, since the limit is
  // its likely cause. The payload is the same for both kinds of failure; just the log line
  // differs. An answer that did arrive is used even if the deadline has passed by now.
  if (!outcome || (!*outcome && deadline.expired())) {
    spdlog::debug("MCP release metadata request timed out");
    payload = fallback_release_payload(server_version);
  } else if (!*outcome) {
    spdlog::debug("MCP release metadata unavailable: {}", types::to_string(outcome->error()));
    payload = fallback_release_payload(server_version);
  } else {
    payload = normalize_release_payload(outcome->value(), server_version);
  }
  // The report is written from the payload before the payload is moved into the reply, so the text
  // and the JSON agree.
  std::string text = version_report(payload);
  return tool_result_from_text_and_json(std::move(text), std::move(payload));
}

}  // namespace qx::tools

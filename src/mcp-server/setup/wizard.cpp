/*
 * Runs the interactive setup from sign-in to the closing summary. SetupWizard asks for editors,
 * workspace and project, collects the answers in one WizardState, then loops on a review menu
 * until the user saves or exits. Saving writes editor configs, links the folder and offers
 * indexing, and may lead back to the review, so those steps must bear being run again. The client
 * is built during authentication and every later step relies on it. When no terminal is attached,
 * run_setup_wizard points standard output at standard error while the wizard runs.
 */
#include "mcp-server/setup/wizard.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <iostream>
#include <optional>
#include <system_error>
#include <utility>

#include "mcp-client/calls/account.hpp"
#include "mcp-client/calls/account_context.hpp"
#include "mcp-client/ingest/indexed_projects.hpp"
#include "mcp-client/readiness/activation.hpp"
#include "mcp-server/hook_handlers/git_common.hpp"
#include "mcp-server/setup/account/authentication.hpp"
#include "mcp-server/setup/account/credentials.hpp"
#include "mcp-server/setup/account/setup_credentials.hpp"
#include "mcp-server/setup/apply_editor.hpp"
#include "mcp-server/setup/doctor/doctor.hpp"
#include "mcp-server/setup/doctor/doctor_readiness.hpp"
#include "mcp-server/setup/editors/editor_list.hpp"
#include "mcp-server/setup/hooks/git_hooks.hpp"
#include "mcp-server/setup/indexing/context_warmup.hpp"
#include "mcp-server/setup/indexing/folder_content.hpp"
#include "mcp-server/setup/indexing/index_failure.hpp"
#include "mcp-server/setup/indexing/index_progress.hpp"
#include "mcp-server/setup/indexing/index_start.hpp"
#include "mcp-server/setup/mcp_config/mcp_config_writer.hpp"
#include "mcp-server/setup/project/checkout_trust.hpp"
#include "mcp-server/setup/project/project_scope.hpp"
#include "mcp-server/setup/project/workspace_selection.hpp"
#include "mcp-server/setup/prompts/prompts.hpp"
#include "mcp-server/setup/setup_outcome.hpp"
#include "mcp-server/setup/setup_summary.hpp"
#include "mcp-server/setup/setup_telemetry.hpp"
#include "mcp-server/setup/transport_mode.hpp"
#include "mcp-server/shared/console.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-server/shared/rehearsal.hpp"
#include "mcp-tools/domains/keeper/keep_warm_refresh.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::server::setup {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIndexLaterCall = "project(action=\"index\")";

// The review menu, in the order it is shown.
enum class ReviewChoice : std::size_t { Save, BackEditors, BackWorkspace, BackProject, Exit };
// The position of each text must match the value in ReviewChoice, because review() casts the
// picked index straight to the enum. Index 2, for example, is "Back: change workspace" and becomes
// BackWorkspace. Add or move entries in both places together.
const std::array<std::string, 5> kReviewItems = {
    "Save configuration",
    "Back: change editors and connection mode",
    "Back: change workspace",
    "Back: change project for the selected folder",
    "Exit setup",
};

// What to do about the first index. The values follow the order of kIndexItems, since
// save_bind_and_index casts the picked index to this type.
enum class IndexChoice : std::size_t { Background, Now, Skip, Back };
const std::array<std::string, 4> kIndexItems = {
    "Update index in background (recommended)   — finish setup immediately",
    "Update index now (wait for completion)     — watch progress before first use",
    "Skip indexing                              — run it later from your editor",
    "Back to review setup selections",
};

// How the first pass through the save steps ended.
enum class SaveEnd : unsigned char { Done, BackToReview };

void wizard_line(std::string_view text) { write_console(std::string(text) + "\n"); }

bool wizard_styled() { return stdout_console_style().styled; }

// Takes the text first and the codes second, and looks up standard output's style on each call.
// Code that already holds a style calls paint directly.
std::string wizard_paint(std::string_view text, std::string_view codes) {
  return paint(text, codes, wizard_styled());
}

// The review's rows: the label padded to 16 and dimmed, then the value.
std::string wizard_review_row(std::string_view label, std::string_view value,
                              std::string_view value_codes, bool styled) {
  // Padding comes before painting, so escape codes are not counted in the width. "Workspace" has 9
  // characters and gets 7 spaces. With the indent of 4 and one space after the label, the value
  // starts after 21 columns. A label of 16 or more characters is kept whole and pushes its value
  // to the right.
  std::string padded(label);
  if (padded.size() < 16) padded.append(16 - padded.size(), ' ');
  return "    " + paint(padded, sgr::dim, styled) + " " +
         (value_codes.empty() ? std::string(value) : paint(value, value_codes, styled)) + "\n";
}

// Empty both when no project is chosen and when its id does not parse as a UUID, so a caller that
// must tell the two apart has to look at state.project itself.
std::optional<types::Uuid> wizard_project_uuid(const WizardState& state) {
  if (!state.project) return std::nullopt;
  return types::Uuid::parse_optional(state.project->id);
}

std::optional<std::string> wizard_workspace_id(const WizardState& state) {
  if (!state.workspace) return std::nullopt;
  return state.workspace->id;
}

// Holds one run of the wizard. The steps return only success or an error and pass their findings
// to each other through state_, so their order matters: authenticate() fills client_, the choosing
// steps fill the selections, and the save steps read both.
class SetupWizard {
 public:
  SetupWizard(const WizardRequest& request, const WizardServices& services)
      : request_(request), services_(services) {}

  // The four opening steps run once, and the first error ends the setup. After that the review
  // menu decides: a Back choice redoes one step and shows the review again with the new
  // selections, while Save and Exit leave the loop with success.
  Result<void, std::string> run() {
    if (auto started = start(); !started) return started;
    if (auto signed_in = authenticate(); !signed_in) return signed_in;
    if (auto chosen = choose_editors(false); !chosen) return chosen;
    if (auto linked = choose_workspace_and_project(); !linked) return linked;
    while (true) {
      auto choice = review();
      if (!choice) return err(std::move(choice).error());
      Result<void, std::string> step;
      switch (*choice) {
        case ReviewChoice::Save: {
          auto saved = save_bind_and_index();
          if (!saved) return err(std::move(saved).error());
          // This continue applies to the while loop, so the review is shown again with the state
          // as it now stands. finish() is skipped on purpose here, as it belongs to a completed
          // save.
          if (*saved == SaveEnd::BackToReview) continue;
          finish();
          return {};
        }
        case ReviewChoice::BackEditors:
          step = choose_editors(true);
          break;
        case ReviewChoice::BackWorkspace:
          step = back_to_workspace();
          break;
        case ReviewChoice::BackProject:
          step = back_to_project();
          break;
        // Leaving is not an error: the caller gets success. The hooks are still refreshed, for the
        // editors named in the request and not for those picked in the wizard.
        case ReviewChoice::Exit:
          wizard_line(styled_info_prefix() + "Setup cancelled.");
          refresh_hooks_after_setup(request_.editors);
          return {};
      }
      if (!step) return step;
    }
  }

 private:
  Result<void, std::string> start() {
    print_setup_intro();
    print_data_privacy_notice(false);
    auto saved = resolve_setup_api_key();
    if (!saved) return err(std::move(saved).error());
    // There are two layers here: the outer result tells whether the lookup worked, the inner
    // optional whether a key was found. A missing key is normal on a first run and only drops the
    // tip.
    if (*saved) {
      wizard_line(styled_info_prefix() + "Saved credentials found. Tip: " +
                  wizard_paint("quorvelantrix-mcp setup --yes", sgr::cyan) +
                  " re-runs setup with no prompts.");
      wizard_line("");
    }
    return {};
  }

  // Builds a new client for the given key, because the key can change during sign-in. The dry run
  // uses one just for its check, and authenticate() makes the one that is kept.
  Result<client::McpClient, std::string> client_for(const std::string& api_key) const {
    return client::new_mcp_client(setup_client_config(api_key), services_.client_options);
  }

  // In a dry run the saved key is checked with the service instead of a
  // sign-in, which could create server-side state.
  Result<void, std::string> authenticate_dry_run() {
    auto saved = resolve_setup_api_key();
    if (!saved) return err(std::move(saved).error());
    if (!*saved) {
      return err(std::string(
          "Dry-run requires existing credentials because browser authentication would create "
          "server-side state. Authenticate once, then re-run --dry-run."));
    }
    auto checker = client_for(**saved);
    if (!checker) return err(std::move(checker).error());
    auto me = run_with_wait_spinner("Checking saved credentials",
                                    [&] { return client::get_auth_me(*checker); });
    if (!me) {
      // The cause goes to the debug log only, and the user gets a general message. Other steps
      // here that hide a technical cause do the same.
      spdlog::debug(R"(target="mcp_server::setup" dry-run credential check failed: {})",
                    types::to_string(me.error()));
      return err(std::string("Dry-run could not validate the existing credentials"));
    }
    // The key is stored only after the service has answered for it, so a failed check leaves
    // state_ without a key or an identity.
    state_.api_key = std::move(**saved);
    state_.account_identity = me->email;
    return {};
  }

  // A dry run ticks nothing: a check mark is a change or a real run's check.
  static std::string found_mark(const ConsoleStyle& style) {
    return is_dry_run() ? styled_info_prefix(style.styled) : mark(Mark::Success, style) + " ";
  }

  // Obtains a key, stores it if it is new, then builds client_ from it. Later steps dereference
  // client_ without testing it, so this must have succeeded before any of them runs.
  Result<void, std::string> authenticate() {
    print_step_banner(1, "Authentication",
                      "Connect the CLI to the Quorvelantrix account that owns this workspace.");
    // A dry run goes on with the saved key as it is, as a run whose user
    // keeps it does.
    bool kept = is_dry_run();
    if (is_dry_run()) {
      if (auto checked = authenticate_dry_run(); !checked) return checked;
    } else {
      auto outcome = authenticate_interactively();
      if (!outcome) return err(std::move(outcome).error());
      state_.api_key = std::move(outcome->api_key);
      state_.account_identity = std::move(outcome->email);
      kept = outcome->kept;
    }
    const ConsoleStyle style = stdout_console_style();
    if (is_dry_run()) {
      wizard_line(styled_info_prefix(style.styled) + "Authenticated as " +
                  paint(state_.account_identity, sgr::cyan, style.styled) +
                  " (saved credentials checked)");
    } else {
      wizard_line(mark(Mark::Success, style) + paint("Success!", sgr::green, style.styled) +
                  " Authenticated as " + paint(state_.account_identity, sgr::cyan, style.styled));
    }
    // Credentials the user kept stay byte for byte as they are.
    if (kept) {
      if (!is_dry_run()) print_credentials_kept(style);
    } else {
      auto saved = save_checked_credentials(state_.api_key);
      if (!saved) return err(std::move(saved).error());
      // A successful result still carries a flag. When it is false no "saved" message is printed,
      // and the closing summary is told the same through credentials_saved.
      state_.credentials_saved = *saved;
      if (*saved) print_credentials_saved(style);
    }

    auto made = client_for(state_.api_key);
    if (!made) return err(std::move(made).error());
    client_.emplace(std::move(made).value());

    // A personal account is assumed when the context cannot be read.
    auto context = run_with_wait_spinner(
        "Loading account", [&] { return client::load_account_context_snapshot(*client_); });
    // There are three outcomes. A failed load is logged and setup goes on, an empty snapshot or a
    // personal account changes nothing, and a team account shows its banner and sets the flag that
    // later adds the workspace tip and the "Team mode" row in the review.
    if (!context) {
      spdlog::debug(R"(target="mcp_server::setup" account context not loaded: {})",
                    types::to_string(context.error()));
    } else if (*context && client::wants_team_context(**context)) {
      print_team_account_banner(**context);
      state_.team_account = true;
    }
    return {};
  }

  // Detection and its listing happen on the first pass only. Going back reuses the editors found
  // then, so an editor installed in the meantime is not noticed until the next run.
  Result<void, std::string> choose_editors(bool going_back) {
    if (going_back) {
      print_step_banner(2, "Editors & Connection",
                        "Revise the editors and MCP transport mode for this install.");
    } else {
      print_step_banner(2, "Editors & Connection",
                        "Choose which coding environments get MCP config, rules, and hooks.");
      state_.detected_editors = detect_installed_editors();
      const ConsoleStyle style = stdout_console_style();
      if (!state_.detected_editors.empty()) {
        wizard_line(found_mark(style) + "Found " +
                    std::to_string(state_.detected_editors.size()) + " editor(s):");
        for (const Editor editor : state_.detected_editors) {
          wizard_line("    " + mark(Mark::Bullet, style) + " " +
                      std::string(editor_display_name(editor)));
        }
      } else {
        wizard_line(mark(Mark::WarningLabel, style) + " No editors were auto-detected.");
        wizard_line("  You can still select editors for manual setup.");
      }
    }
    // Editors named in the request replace the prompt on both passes. Going back then leaves the
    // editor selection as it was, and only the connection mode below is resolved again.
    if (request_.editors) {
      if (!going_back) {
        wizard_line(found_mark(stdout_console_style()) + "Using requested editor selection: " +
                    format_editor_list(*request_.editors));
      }
      state_.selected_editors = *request_.editors;
    } else {
      auto picked = prompt_select_editors(state_.detected_editors);
      if (!picked) return err(std::move(picked).error());
      state_.selected_editors = std::move(picked).value();
    }
    state_.transport = resolve_setup_transport_mode();
    return {};
  }

  // With a folder: its project inside the chosen workspace; none (skipped
  // or nothing chosen) leaves the folder unlinked.
  Result<void, std::string> choose_project() {
    if (!state_.project_folder) {
      // Without a folder there can be no project, so the selection is cleared instead of being
      // left as it was. This is success, not an error.
      state_.project.reset();
      return {};
    }
    auto project = select_project_for_folder(*state_.project_folder, state_.workspace, *client_,
                                             ProjectSelectionFlags{});
    if (!project) return err(std::move(project).error());
    state_.project = std::move(project).value();
    return {};
  }

  // Sets only the workspace. The project is looked up inside it, so callers must run
  // choose_project() afterwards or the two could belong to different workspaces.
  Result<void, std::string> choose_workspace() {
    auto workspace = select_or_create_workspace(*client_, state_.project_folder);
    if (!workspace) return err(std::move(workspace).error());
    state_.workspace = std::move(workspace).value();
    return {};
  }

  Result<void, std::string> choose_workspace_and_project() {
    print_step_banner(3, "Workspace & Project",
                      "Link this folder to the right Quorvelantrix workspace and project.");
    if (state_.team_account) print_team_workspace_tip();
    // The error_code overload reports a missing or unreadable current directory as a value, which
    // becomes the returned error instead of an exception.
    std::error_code ec;
    state_.current_dir = fs::current_path(ec);
    if (ec) return err(ec.message());
    state_.project_skipped = request_.account_only;
    auto scope =
        resolve_project_scope(state_.current_dir, request_.project_path, request_.account_only);
    if (!scope) {
      spdlog::debug(R"(target="mcp_server::setup" project scope refused: {})", scope.error().cause);
      return err(std::move(scope.error().message));
    }
    state_.project_folder = std::move(scope).value();
    // No folder was settled by the request, and the user did not ask for account setup alone, so
    // ask. An answer without a folder counts as skipping the project.
    if (!state_.project_folder && !request_.account_only) {
      auto chosen = prompt_project_scope(state_.current_dir);
      if (!chosen) return err(std::move(chosen).error());
      state_.project_folder = std::move(chosen->folder);
      state_.project_skipped = !state_.project_folder;
    }
    if (auto picked = choose_workspace(); !picked) return picked;
    if (auto picked = choose_project(); !picked) return picked;
    // A folder whose project was declined counts as skipped too. The review then shows
    // "Account/editor setup only" for the project instead of saying that setup will remain
    // incomplete.
    if (state_.project_folder && !state_.project) state_.project_skipped = true;
    return {};
  }

  Result<void, std::string> back_to_workspace() {
    print_step_banner(3, "Workspace & Project",
                      "Choose a different workspace, then relink this folder to a project.");
    if (auto picked = choose_workspace(); !picked) return picked;
    if (auto picked = choose_project(); !picked) return picked;
    if (!state_.project) state_.project_skipped = true;
    return {};
  }

  Result<void, std::string> back_to_project() {
    print_step_banner(3, "Workspace & Project", "Choose a different project for this folder.");
    if (auto picked = choose_project(); !picked) return picked;
    // The flag is worked out anew in both directions: picking a project here clears an earlier
    // skip, and declining one sets it.
    state_.project_skipped = !state_.project || !state_.project_folder;
    return {};
  }

  Result<ReviewChoice, std::string> review() {
    print_step_banner(4, "Review & Backtrack",
                      "Confirm the plan or jump back to any setup step before continuing.");
    // The summary is rendered from state_ each time, so a change made through a Back choice shows
    // up at once.
    write_console(render_setup_review(state_, wizard_styled()));
    auto picked = prompt_select("Review setup selections:", kReviewItems);
    if (!picked) return err(std::move(picked).error());
    // The cast is valid because kReviewItems has one entry for each ReviewChoice value, in the
    // same order.
    return static_cast<ReviewChoice>(*picked);
  }

  Result<void, std::string> save_editor_configs() {
    print_step_banner(5, "Save Editor Configs",
                      "Saving MCP configs, project rules, workspace links, and hooks.");
    // The user may come here a second time after going back from the index menu. The run and the
    // note from the earlier pass are dropped, since the editors or the connection mode may have
    // changed since.
    editor_run_.reset();
    state_.editor_auth_note = false;
    // The note is shown only for the remote mode, and only if at least one selected editor is
    // fully managed. With the local mode the loop is not entered and the flag stays false.
    if (state_.transport == TransportMode::Remote) {
      for (const Editor editor : state_.selected_editors) {
        if (editor_is_fully_managed(editor)) state_.editor_auth_note = true;
      }
    }
    if (state_.editor_auth_note) {
      // The editors' files carry no key: each editor signs itself in.
      wizard_line(mark(Mark::Key) + wizard_paint("Editor Authentication", sgr::bold));
      wizard_line("  " + wizard_paint("Generated hosted MCP configs hold no API key; each editor "
                                      "signs in on its first connection after reload.",
                                      sgr::dim));
      wizard_line("");
    }
    if (state_.selected_editors.empty()) {
      if (!is_dry_run()) {
        // An empty selection is recorded too, as an empty list. It returns before the rehearsal,
        // so editor_run_ stays null and finish() has no bridge to start.
        if (auto recorded = client::record_configured_clients({}); !recorded) {
          spdlog::debug(R"(target="mcp_server::setup" configured clients not recorded: {})",
                        recorded.error().message);
          return err(std::string(kEditorSelectionNotSaved));
        }
      }
      wizard_line("  " + styled_info_prefix() + "No editors selected; skipping editor config writes.");
      return {};
    }
    // Every editor's files are judged before the first of them, or the
    // saved selection, is changed: a file setup cannot change stops it there.
    auto applied = rehearse_then_run([&]() -> Result<void, std::string> {
      if (auto saved = save_editor_selection(state_.selected_editors); !saved) return saved;
      if (auto marked = write_transport_marker(state_.transport); !marked) return marked;
      // Kept until the wizard has finished: the bridge starts only then.
      // The dry run's goes first, its rules scope with it, so the new one's
      // scope is the one the writers see.
      editor_run_.reset();
      editor_run_ = std::make_unique<EditorSetupRun>();
      for (const Editor editor : state_.selected_editors) {
        EditorSetupRequest request;
        request.editor = editor;
        request.workspace = state_.workspace;
        // The id and the folder go together: a folder that has no project is not passed on, so the
        // writers do not see a folder without a link.
        if (state_.project) request.project_id = state_.project->id;
        if (state_.project) request.project_folder = state_.project_folder;
        request.transport = state_.transport;
        if (auto done = editor_run_->apply(*client_, request); !done) return done;
      }
      return {};
    });
    if (!applied) {
      // A failed run is dropped, so that a later step cannot find a half-applied one and start its
      // bridge.
      editor_run_.reset();
      return applied;
    }
    // The flag is joined with its earlier value because each pass makes a new run. If the first
    // pass changes files and a second, after Back, finds nothing left to change, the result is
    // true || false, and the summary still reports the change.
    state_.editors_changed = state_.editors_changed || editor_run_->changed_files();
    return {};
  }

  // Links the folder to the project, then sets up git hooks where they apply. A failed link ends
  // the setup. After the link has succeeded, trouble with the git hooks gives at most a warning,
  // because the binding stands without them.
  Result<void, std::string> bind_checkout() {
    // Cleared first, so a second pass with no project chosen does not keep the binding of the
    // first. Indexing is offered only when this is true.
    state_.binding_established = false;
    if (!state_.project || !state_.project_folder || !state_.workspace) return {};
    auto bound = run_with_wait_spinner("Linking this folder to the project", [&] {
      return establish_trusted_checkout_identity(*state_.project_folder, *state_.workspace,
                                                 state_.project, *client_);
    });
    if (!bound) return err(std::move(bound).error());
    state_.binding_established = true;
    // The call's flag tells whether the link changed anything. As with editors_changed, an earlier
    // change is kept across passes.
    state_.binding_changed = state_.binding_changed || *bound;

    const auto top = hooks::git_toplevel_of(state_.project_folder->string());
    // A folder outside any git repository has no place for hooks, and that is a normal end.
    if (!top) return {};
    if (!hooks::git_capture_enabled(*top)) {
      wizard_line("  " + styled_info_prefix() +
                  "Git capture is disabled for this repo; skipping git hooks.");
      return {};
    }
    auto installed = install_git_hooks(*top);
    if (!installed) {
      print_warning_line("Could not install git hooks: " + installed.error());
      return {};
    }
    constexpr std::string_view kHookFiles = "(post-commit, pre-push, post-checkout, post-merge)";
    // False means that the hooks were in place already. True is worded differently in a dry run,
    // where nothing has been installed.
    if (!*installed) {
      wizard_line("  " + styled_info_prefix() + "Git capture: hooks already installed " +
                  std::string(kHookFiles));
    } else if (is_dry_run()) {
      wizard_line("  " + styled_info_prefix() + "Git capture: hooks would be installed " +
                  std::string(kHookFiles));
    } else {
      wizard_line("  " + mark(Mark::Success) + "Git capture: hooks installed " +
                  std::string(kHookFiles));
    }
    return {};
  }

  void print_index_intro() {
    print_step_banner(6, "Index & Ingest", "Build the first searchable code graph for this project.");
    wizard_line("");
    for (const char* line : {"Indexing scans your project files, generates embeddings, and builds",
                             "a searchable code graph for semantic search, impact analysis,",
                             "and context packs."}) {
      wizard_line("  " + wizard_paint(line, sgr::dim));
    }
    wizard_line("");
    wizard_line("  " + wizard_paint("Recommended:", "1;33") + " " +
                wizard_paint(console_text("Index in the background \u2014 setup finishes now, "
                                          "search fills in as it builds."),
                             sgr::dim));
    wizard_line("");
  }

  void print_spark_line() {
    wizard_line("  " + mark(Mark::Spark) +
                wizard_paint("Project setup running to connect everything, takes just a sec",
                             sgr::bold));
  }

  void print_index_later() {
    wizard_line("  " + styled_info_prefix() + "Indexing skipped for now. Start it later with:");
    wizard_line("    " + wizard_paint(kIndexLaterCall, sgr::cyan));
  }

  // Indexes in the foreground and keeps the outcome in first_index. It returns nothing because a
  // failed index does not fail the setup: the reason is printed with a way to retry, and finish()
  // still runs. The caller must have checked that a project folder is set.
  void index_now() {
    print_spark_line();
    std::string reason;
    if (const auto project_id = wizard_project_uuid(state_)) {
      auto indexed = index_folder_with_progress(
          *client_, *state_.project_folder, wizard_workspace_id(state_), *project_id, false, false,
          *services_.ingest,
          IndexConsole{nullptr, nullptr, console_style_for(STDERR_FILENO).styled, true});
      if (indexed) {
        spawn_context_warmup(*client_, wizard_workspace_id(state_));
        state_.first_index = FirstIndex::Finished;
        return;
      }
      reason = describe_index_failure(indexed.error());
    } else {
      reason = describe_index_failure("the selected project id is not a UUID");
    }
    state_.first_index = FirstIndex::Failed;
    wizard_line(mark(Mark::Warning) + " Could not index project: " + reason);
    wizard_line("  You can index later using: " + wizard_paint(kIndexLaterCall, sgr::cyan));
  }

  // The order matters: configs first, then the binding, then indexing, which needs the binding. An
  // error in a later step does not undo the earlier ones. Done covers a skipped or failed index
  // too, and only the Back item sends the user to the review.
  Result<SaveEnd, std::string> save_bind_and_index() {
    if (auto saved = save_editor_configs(); !saved) return err(std::move(saved).error());
    if (auto bound = bind_checkout(); !bound) return err(std::move(bound).error());
    print_index_intro();
    if (!is_dry_run()) spawn_setup_telemetry_task(*client_, state_.transport);
    // Both values are reset on each pass, as an earlier one may have set them. Skipping the index
    // leaves NotRun in place for the summary.
    state_.first_index = FirstIndex::NotRun;
    state_.awaiting_first_files = false;
    // Missing a binding is not an error, since the user may have set up only the account and the
    // editors. The folder test also guards the dereferences of project_folder below.
    if (!state_.binding_established || !state_.project_folder) {
      wizard_line("  " + mark(Mark::Warning) +
                  " Indexing was not started because no validated project binding exists.");
      wizard_line("    Finish later with " +
                  wizard_paint("quorvelantrix-mcp setup --project-path /path/to/project",
                               sgr::cyan) +
                  ".");
      spawn_context_warmup(*client_, wizard_workspace_id(state_));
      return SaveEnd::Done;
    }
    // With no files to index the menu is left out and the setup ends well. The flag
    // awaiting_first_files lets the summary tell this case from a skipped index.
    if (!folder_has_indexable_files(state_.project_folder->string())) {
      wizard_line("  " + styled_info_prefix() +
                  "This project has no files yet, so there is nothing to index now.");
      print_project_ready();
      spawn_context_warmup(*client_, wizard_workspace_id(state_));
      state_.awaiting_first_files = true;
      return SaveEnd::Done;
    }
    std::vector<std::string> items;
    for (const std::string& item : kIndexItems) items.push_back(console_text(item));
    auto picked =
        prompt_select("Index current directory? (" + state_.project_folder->string() + ")", items);
    if (!picked) return err(std::move(picked).error());
    switch (static_cast<IndexChoice>(*picked)) {
      case IndexChoice::Background:
        print_spark_line();
        // The binding checked the project id, so it parses.
        if (const auto project_id = wizard_project_uuid(state_)) {
          // This is read before indexing starts, so it tells whether the folder had an entry from
          // before, not one made by the index about to start.
          state_.indexed_before =
              client::IndexedProjects::user().entry(*state_.project_folder).has_value();
          start_index_status_notification(*client_, *state_.project_folder,
                                          wizard_workspace_id(state_), *project_id,
                                          services_.ingest);
          state_.first_index = FirstIndex::Started;
        }
        break;
      case IndexChoice::Now:
        index_now();
        break;
      case IndexChoice::Skip:
        print_index_later();
        break;
      case IndexChoice::Back:
        wizard_line("  " + mark(Mark::Return) +
                    " Returning to setup review. Editor files will be refreshed if you continue "
                    "again.");
        // The editor files and the binding from this pass stay in place. Choosing Save again runs
        // both steps once more with the selections of that moment.
        return SaveEnd::BackToReview;
    }
    return SaveEnd::Done;
  }

  // The checks after setup and the closing summary; nothing here fails.
  void finish() {
    // Stays empty when no editors were selected, as there is no run to start a bridge for. The
    // doctor check gets the value as it is.
    std::optional<std::chrono::steady_clock::time_point> bridge_started;
    // This is the only place that starts the bridge, and it comes before the check so that the
    // check can take the start time into account.
    if (editor_run_) bridge_started = editor_run_->start_bridge();
    // The folder is checked only if it has a project. A folder left unlinked is passed as none.
    const std::optional<fs::path> checked_folder =
        state_.project ? state_.project_folder : std::nullopt;
    const DoctorReport report = run_with_wait_spinner("Checking the installation", [&] {
      return doctor_after_setup(state_.selected_editors, checked_folder, bridge_started);
    });
    print_readiness_warnings(report);

    SetupRoadEnd end;
    end.account_label = state_.account_identity;
    end.team_account = state_.team_account;
    end.editors = state_.selected_editors;
    if (state_.workspace) end.workspace_name = state_.workspace->name;
    end.project_folder = state_.project_folder;
    end.project_selected = state_.project.has_value();
    end.binding_established = state_.binding_established;
    end.first_index = state_.first_index;
    end.credentials_saved = state_.credentials_saved;
    end.connections_https =
        remote_connections_use_https(setup_api_url(state_.api_key), state_.transport,
                                     state_.selected_editors, written_urls_.urls());
    end.awaiting_first_files = state_.awaiting_first_files;
    // Despite the field's name this covers more than the request's flag: a project declined at a
    // prompt counts as well.
    end.account_only_requested = state_.project_skipped;
    end.editors_changed = state_.editors_changed;
    end.binding_changed = state_.binding_changed;
    end.indexed_before = state_.indexed_before;
    // The hooks are refreshed after the report was taken and before the summary is printed, which
    // keeps the summary as the last thing on the screen.
    refresh_hooks_after_setup(request_.editors);
    print_road_end_summary(end, report);
  }

  std::unique_ptr<EditorSetupRun> editor_run_;
  // The addresses the entry writers put down during this run.
  WrittenMcpUrls written_urls_;
  // Both are references, not copies, so the caller's objects must outlive the wizard.
  const WizardRequest& request_;
  const WizardServices& services_;
  WizardState state_;
  // Empty until authenticate() has a key to build it from, which is why it is optional.
  std::optional<client::McpClient> client_;
};

}  // namespace

// Builds the text from the state alone and prints nothing. Styling is passed in, so the same state
// gives plain text when styled is false.
std::string render_setup_review(const WizardState& state, bool styled) {
  std::string out = "  " + paint("Setup summary", sgr::bold, styled) + "\n";
  out += wizard_review_row(
      "Workspace",
      state.workspace ? state.workspace->name + " (" + state.workspace->id + ")" : "None selected",
      sgr::cyan, styled);
  out += wizard_review_row("Project folder",
                           state.project_folder ? state.project_folder->string() : "None selected",
                           sgr::cyan, styled);
  // A chosen project wins over the skipped flag. Without one, the flag separates a deliberate
  // choice from a gap: true gives "Account/editor setup only", false the warning that setup will
  // remain incomplete.
  std::string project = state.project ? state.project->name + " (" + state.project->id + ")"
                        : state.project_skipped ? "Account/editor setup only"
                                                : "None selected (setup will remain incomplete)";
  out += wizard_review_row("Project", project, sgr::cyan, styled);
  out += wizard_review_row("Editors", format_editor_list(state.selected_editors), "", styled);
  out += wizard_review_row("Connection",
                           state.transport == TransportMode::Remote
                               ? "Hosted remote gateway"
                               : "Local binary (recovery override)",
                           "", styled);
  if (state.team_account) {
    out += wizard_review_row("Team mode", "shared workspace memory + skills enabled", sgr::cyan,
                             styled);
  }
  out += "\n  " +
         paint("Use Back options here to revise any earlier step before setup continues.",
               sgr::dim, styled) +
         "\n";
  return out;
}

WizardServices default_wizard_services() {
  WizardServices services;
  // Shared ownership matters here: background indexing is handed the pointer itself, while
  // foreground indexing only borrows the object. The wizard dereferences it without a test, so
  // services built elsewhere must set it too.
  services.ingest = std::make_shared<tools::LocalRefreshIngest>();
  return services;
}

namespace {

// Standard output carries only what a command hands over. Without a
// terminal to ask on, the wizard hands over nothing: what it shows before
// its first question fails is told on standard error, with the failure.
class ScreensOnStandardError {
 public:
  // Keeps a copy of the real standard output for the destructor. The copy gets the lowest free
  // descriptor from 3 up, clear of the standard three, and is closed on exec so child programs do
  // not inherit it.
  ScreensOnStandardError() : saved_(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3)) {
    // Text buffered so far belongs to the real standard output and must leave before the
    // descriptor is switched.
    flush();
    // If the copy failed there would be no way back, so output is left where it is. If the switch
    // fails, the copy is closed and -1 tells the destructor that there is nothing to restore.
    if (saved_ >= 0 && ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
      ::close(saved_);
      saved_ = -1;
    }
  }
  ~ScreensOnStandardError() {
    if (saved_ < 0) return;
    // Flushing comes before the restore. Otherwise text still in the buffers would end up on the
    // real standard output.
    flush();
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  // A copy would restore and close the same descriptor a second time.
  ScreensOnStandardError(const ScreensOnStandardError&) = delete;
  ScreensOnStandardError& operator=(const ScreensOnStandardError&) = delete;

 private:
  // C++ streams and C stdio can buffer separately, so both are emptied.
  static void flush() {
    std::cout.flush();
    std::fflush(stdout);
  }

  // The copy of the original standard output, or -1 when no redirection is in force.
  int saved_;
};

}  // namespace

Result<void, std::string> run_setup_wizard(const WizardRequest& request,
                                           const WizardServices& services) {
  // Declared before the wizard is created, so it is destroyed after the wizard: standard output
  // comes back only once the last screen has been written, on success and on failure alike. With a
  // terminal attached it stays empty and nothing is redirected.
  std::optional<ScreensOnStandardError> told_on_standard_error;
  if (!prompt_terminal_attached()) told_on_standard_error.emplace();
  return SetupWizard(request, services).run();
}

}  // namespace qx::server::setup

/*
 * Describes the quorvelantrix-mcp command line as data: a Grammar with the root text, the global
 * options and one CommandDef per subcommand. The factories sw, val, lst, words, pos and trail each
 * start an O wrapper with a suitable kind and form, chained setters fill in optional fields, and
 * the wrapper turns into an OptionDef when it lands in an option list. build() assembles the
 * tables and grammar() shares one read-only result. Nothing here parses arguments or reads the
 * environment; rows just record ids, defaults and variable names for the code that consumes the
 * Grammar.
 */
#include "mcp-server/cli_grammar.hpp"

#include <array>
#include <initializer_list>

namespace qx::server::cli {

namespace {

// The extra brace level is needed: the outer pair is for std::array, the next for the array inside
// it, then one pair per Word. These tables sit at namespace scope so that the spans taken over
// them in build() keep pointing at live storage for the whole program.
constexpr std::array<Word, 3> kAccountModeWords{{{"auto", ""}, {"team", ""}, {"personal", ""}}};
constexpr std::array<Word, 3> kScopeWords{{{"global", ""}, {"project", ""}, {"all", ""}}};
constexpr std::array<Word, 2> kOnOffWords{{{"on", ""}, {"off", ""}}};
// The size is written by hand. A sixth action under a size of 5 fails to compile, while a size of
// 6 with five rows compiles and adds a blank Word at the end, so change both together. The help
// text of the exclude command's action row repeats these names and needs the same edit.
constexpr std::array<Word, 5> kExcludeActionWords{{
    {"list", "List current exclusion patterns"},
    {"add", "Add one or more exclusion patterns"},
    {"remove", "Remove one or more exclusion patterns"},
    {"reset", "Reset to default patterns"},
    {"info", "Show server-side protections info"},
}};

// Fluent construction keeps each table row on a line or two.
struct O {
  // The row being built. Factories write straight into it for fields that have no setter, such as
  // kind, form and words; whatever nobody sets keeps the initial value OptionDef gives it.
  OptionDef s;
  // Like the other setters, returns the same object by reference so calls can chain on the
  // temporary a factory returns. Setters that touch different fields can run in either order.
  // Three rows use a short letter: v and q among the globals and y in setup. Nothing here checks
  // for clashes, so pick an unused one.
  O& shrt(char c) {
    s.short_name = c;
    return *this;
  }
  // Takes the whole alternative spelling without dashes, as in "non-interactive" for yes. There is
  // room for one alias, so a second call replaces the first.
  O& alias(std::string_view a) {
    s.hidden_alias = a;
    return *this;
  }
  // Defaults are given as text whatever the kind, so the port is "8787" and not a number. For a
  // word-list row the default has to be one of its words, as "list" is for exclude's action; the
  // compiler won't catch a mismatch.
  O& dflt(std::string_view d) {
    s.default_value = d;
    return *this;
  }
  // Stores the variable's name, not its value; no lookup happens while the table is built.
  O& env(std::string_view e) {
    s.env = e;
    return *this;
  }
  // Replaces the whole list instead of adding to it: conflicts({"yes"}) followed by
  // conflicts({"profile"}) would leave just "profile", so pass every id in one call. Entries are
  // option ids with underscores, such as "account_only", not the dashed long names. A misspelled
  // id still compiles.
  O& conflicts(std::initializer_list<std::string_view> ids) {
    s.conflicts.assign(ids);
    return *this;
  }
  // Appends, unlike conflicts(), so repeated calls build up several prerequisites. It takes an
  // option id too.
  O& needs(std::string_view id) {
    s.needs.push_back(id);
    return *this;
  }
  O& required() {
    s.required = true;
    return *this;
  }
  // Set on the hook command's forwarded arguments, whose contents come from another program's argv
  // and so can't be expected to follow this tool's own option syntax.
  O& hyphen_first() {
    s.trailing_takes_hyphen_first = true;
    return *this;
  }
  // Left implicit so that a chained expression can stand directly in a braced list of OptionDef.
  // It copies the row out within the same full expression, before the factory's temporary dies.
  // Binding a chain such as val(...).dflt(...) to a reference variable would leave it dangling;
  // storing it in a plain auto variable copies the wrapper and is fine. Being const, it also works
  // on the shared const rows in build().
  operator OptionDef() const { return s; }  // NOLINT(google-explicit-constructor)
};

// The base of every other factory. It leaves kind and form alone, so a switch is whatever
// OptionDef starts out as; changing those initial values in the header would change each row made
// here.
O sw(std::string_view id, std::string_view long_name, std::string_view help) {
  O o;
  o.s.id = id;
  o.s.long_name = long_name;
  o.s.help = help;
  return o;
}
// Builds on sw() and then overrides the kind, leaving the form as sw() left it. The value name is
// the placeholder for the argument, for example SCOPE for --scope.
O val(std::string_view id, std::string_view long_name, std::string_view value_name,
      std::string_view help) {
  O o = sw(id, long_name, help);
  o.s.kind = ValueKind::Single;
  o.s.value_name = value_name;
  return o;
}
// Goes through val() so the value name is filled in, then replaces Single with List. The kind must
// be assigned after that call or val() would overwrite it.
O lst(std::string_view id, std::string_view long_name, std::string_view value_name,
      std::string_view help) {
  O o = val(id, long_name, value_name, help);
  o.s.kind = ValueKind::List;
  return o;
}
// Limits a value to a fixed set. The span doesn't own the words, so pass one of the
// namespace-scope tables and not an array local to build(), which would be gone by the time the
// grammar is used.
O words(std::string_view id, std::string_view long_name, std::string_view value_name,
        std::span<const Word> ws, std::string_view help) {
  O o = val(id, long_name, value_name, help);
  o.s.kind = ValueKind::Words;
  o.s.words = ws;
  return o;
}
// Matched by place instead of by a dashed name. The kind stays Single from val() unless the caller
// changes it, as exclude's action row does.
O pos(std::string_view id, std::string_view value_name, std::string_view help) {
  O o = val(id, "", value_name, help);
  o.s.form = Form::Positional;
  return o;
}
// Starts from lst() and not val(), because a trailing option gathers a run of arguments, such as
// the patterns in `exclude add dist build`.
O trail(std::string_view id, std::string_view value_name, std::string_view help) {
  O o = lst(id, "", value_name, help);
  o.s.form = Form::Trailing;
  return o;
}

constexpr std::string_view kEditorScopeHelp = "Scope: global, project, or all";
// Two wordings exist on purpose of meaning: this one is for setup and uninstall, while
// kDryRunCreateHelp serves the update and migrate commands and says outright that files may be
// created.
constexpr std::string_view kDryRunHelp =
    "Show every file that would change, without writing anything";
constexpr std::string_view kDryRunCreateHelp =
    "Show every file that would be created or modified, without writing anything";
constexpr std::string_view kOnlyConfiguredTargetHelp =
    "Only target editors setup already configured; do nothing when no selection has been "
    "recorded";
constexpr std::string_view kEditorsTargetHelp =
    "Comma-separated editor ids to target (e.g. claude,cursor). Defaults to the editors setup "
    "configured on this machine";
constexpr std::string_view kProjectPathHelp =
    "Path to the project directory (defaults to current directory)";

// Shared by update-configs and migrate-remote, whose options differ just in the scope default:
// config_refresh_options("all") yields a scope row with default "all" and three rows identical to
// those for "global". An option added here appears on both commands. Pass a string literal, so the
// text outlives the call even if the row keeps only a view of it.
std::vector<OptionDef> config_refresh_options(std::string_view default_scope) {
  return {
      val("scope", "scope", "SCOPE", kEditorScopeHelp).dflt(default_scope),
      lst("editors", "editors", "EDITORS", kEditorsTargetHelp),
      sw("only_configured", "only-configured", kOnlyConfiguredTargetHelp),
      sw("dry_run", "dry-run", kDryRunCreateHelp),
  };
}

// Rows are kept in the order they are pushed. Ids such as path, scope, json and editors recur
// across commands with different kinds, defaults or help, so an id means something only together
// with its command. No command reuses a global id (verbose, quiet, account_mode); keep it so, or a
// lookup by id becomes ambiguous. CommandDef initializers are positional: name, summary, long
// text, a flag, then options.
Grammar build() {
  Grammar g;
  g.root.name = "quorvelantrix-mcp";
  g.root.about = "Quorvelantrix MCP setup, indexing, and editor integration";
  g.root.long_about =
      "Quorvelantrix MCP connects your editor to workspace memory, semantic code search, plans, "
      "and project context through the hosted gateway by default. A managed machine-local sync "
      "bridge keeps validated checkouts fresh across machines and Git worktrees without turning "
      "the helper into the editor's MCP transport.\n"
      "\n"
      "Start with `quorvelantrix-mcp setup` for guided account, editor, workspace, project, and "
      "indexing setup.\n"
      "\n"
      "Team accounts get shared memory, skill discovery, ticket assignment, linked artifacts, "
      "and team-aware context surfacing in every session.";
  // Broken into lines and indented by hand, whereas the long command descriptions put newlines
  // only between paragraphs. The commands and flags quoted here are plain text with no tie to the
  // tables below, so renaming, say, --only-configured or update-hooks means editing this block as
  // well.
  g.after_help =
      "Team workflows:\n"
      "  Team accounts unlock shared workspace memory, skill discovery/sharing, ticket\n"
      "  assignment, linked artifacts (docs/plans/handoffs), and team-aware context\n"
      "  surfacing on every session(action=\"context\") call.\n"
      "\n"
      "  \u2022 Prefer a shared team workspace during setup (quorvelantrix-mcp setup)\n"
      "  \u2022 Switch execution scope: --account-mode=team|personal|auto\n"
      "    (or QUORVELANTRIX_ACCOUNT_MODE; MCP: session set_account_mode)\n"
      "  \u2022 Share skills: skill(action=\"share\", scope=\"team\")\n"
      "  \u2022 Team docs: https://quorvelantrix.com/docs/teams\n"
      "\n"
      "Non-interactive shortcuts (CI, scripts, refresh after login):\n"
      "  quorvelantrix-mcp doctor --scope=all --only-configured\n"
      "  quorvelantrix-mcp doctor --support --scope=all --only-configured\n"
      "  quorvelantrix-mcp update-hooks --scope=global --only-configured\n"
      "  quorvelantrix-mcp update-rules --scope=all --only-configured\n"
      "  quorvelantrix-mcp update-configs --scope=global --only-configured\n"
      "  quorvelantrix-mcp migrate-remote --scope=all --only-configured\n"
      "  quorvelantrix-mcp detect-editors --format=json\n"
      "  quorvelantrix-mcp generate-configs --transport=remote --preauth\n"
      "  quorvelantrix-mcp configure --transcripts=on|off --scope=all\n"
      "\n"
      "  Use update-hooks/update-rules after upgrading or joining a team workspace.\n"
      "  migrate-remote converts legacy local MCP configs to hosted remote (default).\n"
      "\n"
      "Hosted transport and local source sync:\n"
      "  Editors use hosted MCP by default. The installed helper is a managed sync\n"
      "  bridge, not a second MCP transport: it keeps validated local checkouts fresh\n"
      "  across machines and Git worktrees. Diagnose it with:\n"
      "  quorvelantrix-mcp doctor --only-configured\n"
      "\n"
      "  Local stdio MCP remains an explicit development/recovery mode. Do not switch\n"
      "  transports merely because a hosted refresh reports an offline bridge.\n";

  // Options that belong to no single subcommand. account_mode has a variable but no default, so
  // the table itself keeps "not given" distinct from an explicit auto.
  g.globals = {
      sw("verbose", "verbose", "Enable verbose output").shrt('v'),
      sw("quiet", "quiet", "Quiet mode (errors only)").shrt('q'),
      words("account_mode", "account-mode", "ACCOUNT_MODE", kAccountModeWords,
            "Default team vs personal execution mode (also QUORVELANTRIX_ACCOUNT_MODE)")
          .env("QUORVELANTRIX_ACCOUNT_MODE"),
  };

  // project_path and account_only exclude each other because one asks to link a folder and the
  // other to skip linking. A profile brings its own editor and workspace choices, which is why it
  // is set against yes, and profile_file is a second source for the same thing, so it is set
  // against both. The yes row also answers to non-interactive.
  g.commands.push_back(CommandDef{
      "setup",
      "Run the guided Quorvelantrix MCP setup wizard",
      "Run the guided Quorvelantrix MCP setup wizard.\n"
      "\n"
      "The wizard authenticates your account, detects supported editors, links an exact folder "
      "to a canonical workspace/project, writes hosted MCP configs and rules, registers the "
      "managed local sync bridge, and offers foreground or background indexing when files "
      "already exist. Empty folders are valid new projects: setup links them immediately and "
      "the bridge syncs files as they appear. The bridge is not a local MCP transport; it keeps "
      "machine-local folders, checkouts, and Git worktrees fresh for hosted MCP. A review step "
      "lets you go back before setup continues.\n"
      "\n"
      "With --yes, setup runs non-interactively using saved credentials, selected or "
      "auto-detected editors, and the hosted remote gateway. Pass --project-path to link and "
      "index an exact folder. Without it, setup uses the current directory when it is safely "
      "scoped; HOME and filesystem roots are rejected, while ordinary empty folders are "
      "allowed. Use --account-only to intentionally skip project linking.\n"
      "\n"
      "Team accounts: after login the wizard surfaces team workspace tips, shared skill "
      "discovery, and non-interactive refresh commands you can run later.",
      false,
      {
          sw("yes", "yes", "Run non-interactively with defaults (saved credentials required)")
              .shrt('y')
              .alias("non-interactive"),
          val("profile", "profile", "PROFILE",
              "One-time setup token from the web \"build your context engine\" flow \u2014 runs "
              "the branded non-interactive installer for the editors/workspace chosen in the "
              "questionnaire")
              .conflicts({"yes"}),
          val("profile_file", "profile-file", "PROFILE_FILE",
              "Path to a pre-fetched setup profile JSON (testing / air-gapped)")
              .conflicts({"yes", "profile"}),
          lst("editors", "editors", "EDITORS",
              "Comma-separated editor ids to configure (e.g. claude,cursor). Without this, --yes "
              "configures every detected editor"),
          val("project_path", "project-path", "PATH",
              "Project folder to link and index. Relative paths resolve from the current "
              "directory. HOME and filesystem roots are rejected; ordinary empty folders are "
              "linked now and sync when files are added")
              .conflicts({"account_only"}),
          sw("account_only", "account-only",
             "Save credentials and editor-global configuration without linking or indexing a "
             "project. This is an explicit partial setup state")
              .conflicts({"project_path"}),
          sw("dry_run", "dry-run", kDryRunHelp),
      }});

  // scope has no default in the table because its absence carries meaning: per the help, a
  // read-only run covers everything while repair wants the scope spelled out. Adding dflt("all")
  // would make the two cases look alike. dry_run needs repair, since without it there are no
  // writes to preview. json and support pick different reports, so each names the other as a
  // conflict.
  g.commands.push_back(CommandDef{
      "doctor",
      "Check configured editor surfaces, teaching readiness, and safe repairs",
      "Validate Quorvelantrix editor integration health.\n"
      "\n"
      "Target precedence is explicit --editors, then the editors recorded by setup, then "
      "installed-editor detection for legacy read-only use. --only-configured disables "
      "detection. Doctor verifies managed MCP identity, current rules, exact owned hooks, "
      "credentials, and local/remote readiness evidence. --repair is opt-in and never uses "
      "editor detection; --dry-run previews only managed writes. --json emits the complete "
      "local diagnostic report, including local paths. --support emits a separate "
      "privacy-bounded report designed for sharing with Quorvelantrix support: version, "
      "transport, selected clients, evidence-backed activation state, opaque project/checkout "
      "identifiers, and bridge health, but no credentials or local paths. Failures produce a "
      "non-zero exit code.",
      false,
      {
          sw("json", "json", "Emit a machine-readable JSON report").conflicts({"support"}),
          sw("support", "support",
             "Emit a privacy-bounded JSON report suitable for sharing with support")
              .conflicts({"json"}),
          val("scope", "scope", "SCOPE",
              "Surfaces to inspect or repair: global, project, or all. Read-only doctor defaults "
              "to all; repair requires an explicit scope"),
          lst("editors", "editors", "EDITORS", "Comma-separated editor ids to inspect or repair"),
          sw("only_configured", "only-configured",
             "Use only editors recorded by setup; never fall back to detection"),
          sw("repair", "repair",
             "Repair only the selected/configured managed surfaces, then verify"),
          sw("dry_run", "dry-run", "Preview repair writes without changing any file")
              .needs("repair"),
      }});

  g.commands.push_back(
      CommandDef{"about", "Show version, build, security, and connection info", "", false, {}});

  // The flag after the texts is true here and on install and configure, and false on the other
  // commands; it is positional, so keep it when copying a row. The loopback default means the
  // gateway listens on the local machine unless the host is changed. HOST and PORT carry no
  // product prefix, so values an environment exports for general use apply here.
  g.commands.push_back(
      CommandDef{"http",
                 "Run HTTP gateway mode",
                 "",
                 true,
                 {
                     val("host", "host", "HOST", "Host to bind to").env("HOST").dflt("127.0.0.1"),
                     [] {
                       // A lambda is used because kind has no fluent setter and a plain chain
                       // can't assign it. Copying into a named O keeps the row alive past the
                       // temporary that env() refers to.
                       O o = val("port", "port", "PORT", "Port to listen on").env("PORT");
                       // Must follow val(), which sets Single. Port marks the value as a port
                       // number instead of free text.
                       o.s.kind = ValueKind::Port;
                       // dflt() returns a reference to the local o, but the lambda's deduced
                       // return type is plain O, so a copy leaves the function. Declaring the
                       // return type as O& would dangle.
                       return o.dflt("8787");
                     }(),
                 }});

  g.commands.push_back(CommandDef{"verify-key",
                                  "Verify API key and show account info",
                                  "",
                                  false,
                                  {sw("json", "json", "Output as JSON")}});

  // For `hook post-checkout <prev> <new> <flag>`, name takes post-checkout and args the three
  // remaining values. name is the one required row in the grammar, as there is no sensible hook to
  // run by default.
  g.commands.push_back(
      CommandDef{"hook",
                 "Run a hook",
                 "",
                 false,
                 {
                     pos("name", "NAME", "Hook name").required(),
                     trail("args", "ARGS",
                           "Trailing arguments forwarded from the host hook (e.g. git hook argv: "
                           "post-checkout `<prev> <new> <flag>`, pre-push `<remote> <url>`)")
                         .hyphen_first(),
                 }});

  // Installing is what happens with no switches; uninstall reverses the direction in the same
  // command. The current-directory fallback for path is stated in the help but not set with
  // dflt(), so the table supplies no value and the command has to resolve it. The
  // QUORVELANTRIX_GIT_CAPTURE variable is likewise just mentioned in the text, not bound to a row.
  g.commands.push_back(CommandDef{
      "git-hooks",
      "Install or remove the managed git hooks for local VCS capture",
      "Install (or with --uninstall, remove) the managed git hooks (post-commit, pre-push, "
      "post-checkout, post-merge) that capture local commits/pushes/branch-switches/merges into "
      "Quorvelantrix. Idempotent; preserves and chains any existing user hooks. Honors the "
      "QUORVELANTRIX_GIT_CAPTURE kill-switch and per-repo .quorvelantrix/config.json "
      "git_capture policy.",
      false,
      {
          val("path", "path", "PATH", "Repository path (defaults to the current directory)"),
          sw("uninstall", "uninstall", "Remove the managed hooks instead of installing them"),
          sw("allow_shared_hooks_path", "allow-shared-hooks-path",
             "Also install into a core.hooksPath folder outside the repository, which other "
             "repositories may share"),
      }});

  // Scope defaults differ by command: global for update-hooks and update-configs, all for
  // update-rules and migrate-remote. The examples in after_help spell out the same values, so a
  // changed default should be matched there.
  g.commands.push_back(CommandDef{
      "update-hooks",
      "Update hooks for the editors setup configured (non-interactive)",
      "Update lifecycle hooks for the editors setup configured, without running the full setup "
      "wizard.\n"
      "\n"
      "By default this only touches editors you opted into during setup; it falls back to "
      "detection only when no selection was ever recorded. Use --editors to state the target "
      "set explicitly.\n"
      "\n"
      "Team tip: re-run after joining a team workspace or upgrading so "
      "PreToolUse/UserPromptSubmit hooks stay aligned with team context surfacing.",
      false,
      {
          val("scope", "scope", "SCOPE", kEditorScopeHelp).dflt("global"),
          lst("editors", "editors", "EDITORS",
              "Comma-separated editor ids to update (e.g. claude,cursor). Defaults to the editors "
              "setup configured on this machine"),
          sw("only_configured", "only-configured",
             "Refresh only editors setup already configured; do nothing when no selection has "
             "been recorded. Used by install scripts so an unattended refresh can never "
             "configure a new editor on its own"),
          sw("dry_run", "dry-run", kDryRunCreateHelp),
      }});

  // Written out instead of using config_refresh_options() because it adds the two workspace
  // overrides, which the config commands don't take.
  g.commands.push_back(CommandDef{
      "update-rules",
      "Update AI rules for the editors setup configured (non-interactive)",
      "Refresh Quorvelantrix rule files (.cursorrules, CLAUDE.md, etc.) for the editors setup "
      "configured. Detection is used only for legacy installs that have never recorded a "
      "selection.\n"
      "\n"
      "Team tip: rules include team workflow guidance; run after setup or when teammates update "
      "shared conventions. Use --workspace-id/--workspace-name to target a team workspace.",
      false,
      {
          val("scope", "scope", "SCOPE", kEditorScopeHelp).dflt("all"),
          val("workspace_id", "workspace-id", "WORKSPACE_ID", "Workspace ID override"),
          val("workspace_name", "workspace-name", "WORKSPACE_NAME", "Workspace name override"),
          lst("editors", "editors", "EDITORS", kEditorsTargetHelp),
          sw("only_configured", "only-configured", kOnlyConfiguredTargetHelp),
          sw("dry_run", "dry-run", kDryRunCreateHelp),
      }});

  g.commands.push_back(CommandDef{
      "update-configs", "Update MCP configs for the editors setup configured (non-interactive)",
      "Regenerate MCP config files for the editors setup configured. Detection is used only for "
      "legacy installs that have never recorded a selection.\n"
      "\n"
      "Use after credential rotation, workspace changes, or scripted team onboarding.",
      false, config_refresh_options("global")});

  g.commands.push_back(CommandDef{
      "migrate-remote", "Migrate existing MCP configs to hosted remote transport",
      "Convert legacy local stdio MCP configs to hosted remote transport (default for new "
      "installs).\n"
      "\n"
      "Local binary mode is recovery-only; set QUORVELANTRIX_ALLOW_LOCAL_MCP=1 when explicitly "
      "needed.",
      false, config_refresh_options("all")});

  // Casts a wider net than the update commands: by its help, the default target is every
  // configured editor plus any detected one, and there is no only_configured row to narrow it. Git
  // hooks live in a repository and not in an editor's files, hence a separate switch.
  g.commands.push_back(CommandDef{
      "uninstall",
      "Remove Quorvelantrix from your editors (hooks, MCP configs, rules)",
      "Remove Quorvelantrix hooks, MCP config entries, and rules files from your editors.\n"
      "\n"
      "Each removal is surgical: only Quorvelantrix-owned entries are stripped, and any other "
      "content in those files is left untouched. Use --dry-run first to see exactly what would "
      "change.",
      false,
      {
          val("scope", "scope", "SCOPE", kEditorScopeHelp).dflt("all"),
          lst("editors", "editors", "EDITORS",
              "Comma-separated editor ids to clean up. Defaults to every editor setup configured, "
              "plus any detected on this machine"),
          sw("git_hooks", "git-hooks",
             "Also remove Quorvelantrix's managed git hooks from this repo"),
          sw("dry_run", "dry-run", kDryRunHelp),
      }});

  g.commands.push_back(
      CommandDef{"install",
                 "Install binary to system PATH",
                 "",
                 true,
                 {val("path", "path", "PATH", "Target directory (default: platform-specific)")}});

  // The two transcript rows have no default, so leaving one out stays distinct from saying off,
  // and a run that sets one need not touch the other. scope is tied to kScopeWords here, while the
  // scope rows made with val() elsewhere carry no word list.
  g.commands.push_back(CommandDef{
      "configure",
      "Configure editors, credentials, workspace, and transcript defaults",
      "Non-interactive configuration for transcript capture defaults and related settings.\n"
      "\n"
      "Example: quorvelantrix-mcp configure --transcripts=on --scope=all",
      true,
      {
          sw("list_options", "list-options", "Print configurable options and exit"),
          words("transcripts", "transcripts", "TRANSCRIPTS", kOnOffWords,
                "Set default transcript capture for context() calls: on|off"),
          words("hook_transcripts", "hook-transcripts", "HOOK_TRANSCRIPTS", kOnOffWords,
                "Set default hook transcript capture: on|off"),
          words("scope", "scope", "SCOPE", kScopeWords,
                "Scope for config updates: global, project, or all")
              .dflt("all"),
          lst("editors", "editors", "EDITORS",
              "Comma-separated editor ids whose MCP configs should receive the transcript "
              "defaults. Defaults to the editors setup configured"),
          sw("only_configured", "only-configured",
             "Do nothing when setup has not recorded an editor selection instead of falling back "
             "to installed-editor detection"),
          sw("dry_run", "dry-run",
             "Preview transcript-default and follow-up hook changes without modifying files"),
      }});

  // These three rows are shared by ingest and index so their wording can't drift apart. Each use
  // converts to a separate OptionDef, so a later change to one command's row doesn't reach the
  // other.
  const auto ingest_path = val("path", "path", "PATH", kProjectPathHelp);
  const auto include_media =
      sw("include_media", "include-media", "Include media files (images, audio, video)");
  const auto background =
      sw("background", "background", "Run indexing in the background and notify when complete");

  g.commands.push_back(CommandDef{
      "ingest",
      "Ingest local project files into Quorvelantrix for semantic search",
      "Ingest local project files into Quorvelantrix for semantic search\n"
      "\n"
      "Scans the current directory (or --path), resolves or creates a Quorvelantrix project, and "
      "uploads files with progress tracking. After ingestion, your codebase is searchable via "
      "the MCP `search()` tool in your editor.",
      false,
      {ingest_path, sw("force", "force", "Force re-ingest all files, even if unchanged"),
       include_media, background}});

  // Same rows as ingest apart from force, which exists there alone.
  g.commands.push_back(CommandDef{
      "index",
      "Index a project with progress tracking (interactive)",
      "Index a project with progress tracking (interactive)\n"
      "\n"
      "Scans the current directory (or --path), creates/resolves a Quorvelantrix project, and "
      "uploads files with a visual progress bar. After indexing, your codebase is searchable via "
      "the MCP `search()` tool in your editor.",
      false,
      {ingest_path, include_media, background}});

  // Binding the token to a variable lets it be supplied without showing up in the process argument
  // list, where other local processes may be able to read it.
  g.commands.push_back(CommandDef{
      "connect",
      "Connect this exact local checkout to a dashboard project enrollment",
      "Connect this exact local checkout to a dashboard project enrollment\n"
      "\n"
      "Run the command copied from the dashboard inside the intended project folder. The "
      "one-time token is normally supplied through the QUORVELANTRIX_BRIDGE_TOKEN environment "
      "variable so it is not exposed in the process argument list.",
      false,
      {
          val("token", "token", "TOKEN",
              "Short-lived project enrollment token (prefer QUORVELANTRIX_BRIDGE_TOKEN)")
              .env("QUORVELANTRIX_BRIDGE_TOKEN"),
          val("path", "path", "PATH",
              "Exact local checkout to connect (defaults to current directory)"),
      }});

  // Takes no options. QUORVELANTRIX_WATCH appears in the help text only, so turning the bridge off
  // is not something the grammar itself expresses.
  g.commands.push_back(CommandDef{
      "watch",
      "Watch mapped projects and auto-ingest local edits (content freshness)",
      "Watch mapped projects and auto-ingest local edits (content freshness)\n"
      "\n"
      "Managed, editor-agnostic sync bridge. Monitors every validated checkout mapped in "
      "~/.quorvelantrix/mappings.json + indexed-projects.json and re-ingests changed files "
      "automatically (debounced, ignore-aware, non-billed). Distinct machines and Git worktrees "
      "retain distinct checkout identities for one canonical project. This is not the editor's "
      "MCP transport: hosted MCP remains the default. Runs as a singleton per machine; disable "
      "with QUORVELANTRIX_WATCH=0.",
      false,
      {}});

  // remote selects nothing new according to its own help, since updates migrate by default; the
  // row keeps the flag part of the accepted command line.
  g.commands.push_back(CommandDef{
      "update",
      "Update to the latest version",
      "",
      false,
      {
          sw("check", "check", "Only check for updates, don't install"),
          sw("force", "force", "Force reinstall even if already on latest version"),
          sw("remote", "remote",
             "Compatibility flag; updates migrate existing configs to hosted remote by default"),
      }});

  g.commands.push_back(CommandDef{
      "detect-editors",
      "Detect installed editors and output as JSON (non-interactive)",
      "Detect installed editors and emit JSON for scripting.\n"
      "\n"
      "Pair with generate-configs in CI or team bootstrap scripts.",
      false,
      {val("format", "format", "FORMAT", "Output format: json (default)").dflt("json")}});

  // A bare `exclude` means list, through the default on the action row. In `exclude add dist
  // build`, action is add and patterns receives dist and build; the trailing row comes last so
  // that the action is taken first.
  g.commands.push_back(CommandDef{
      "exclude",
      "Manage file exclusion patterns for indexing",
      "Manage file exclusion patterns for indexing\n"
      "\n"
      "View, add, or remove patterns that control which files are excluded from indexing. "
      "Patterns are stored in .contextignore and follow gitignore-style syntax. Sensitive files "
      "like .env and private keys are always excluded on the server regardless of these "
      "settings.",
      false,
      {
          [] {
            O o = pos("action", "ACTION", "Action: list, add, remove, reset, info");
            // pos() leaves the kind at Single, so both the kind and the word list have to be set
            // by hand; one without the other gives an incomplete row.
            o.s.kind = ValueKind::Words;
            o.s.words = kExcludeActionWords;
            return o.dflt("list");
          }(),
          val("path", "path", "PATH", kProjectPathHelp),
          trail("patterns", "PATTERNS", "Pattern(s) to add or remove (for add/remove actions)"),
      }});

  // transport alone has a default. The key can come from QUORVELANTRIX_API_KEY, which keeps it off
  // the command line, and the workspace and project ids are plain text that the grammar doesn't
  // check.
  g.commands.push_back(CommandDef{
      "generate-configs",
      "Generate MCP configs as JSON without writing files (non-interactive)",
      "Generate MCP config payloads as JSON without writing files.\n"
      "\n"
      "Used by install scripts and team bootstrap automation. Pass --preauth to embed a "
      "validated API key so the editor can connect after it reloads the generated "
      "configuration.",
      false,
      {
          val("transport", "transport", "TRANSPORT", "Transport mode: remote or local")
              .dflt("remote"),
          val("editors", "editors", "EDITORS",
              "Comma-separated editor IDs (e.g. \"claude,cursor,codex\"). Defaults to all "
              "detected"),
          val("api_key", "api-key", "API_KEY", "API key to embed in configs")
              .env("QUORVELANTRIX_API_KEY"),
          val("workspace_id", "workspace-id", "WORKSPACE_ID", "Workspace ID to embed in configs"),
          val("project_id", "project-id", "PROJECT_ID", "Project ID to embed in configs"),
          sw("preauth", "preauth", "Pre-authenticate remote configs with the API key"),
      }});
  return g;
}

}  // namespace

// The reference stays valid until static destruction at program exit, so callers can hold on to
// it, or to rows inside it, without copying.
const Grammar& grammar() {
  // Built on the first call instead of at load time. The language guarantees that concurrent first
  // calls wait for a single build, and that if build() throws, for instance when out of memory,
  // the next call tries again.
  static const Grammar g = build();
  return g;
}

}  // namespace qx::server::cli

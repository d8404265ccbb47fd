/*
 * Takes a folder from a typed path to an indexed project, either waiting for the result or
 * starting a background run. The folder is resolved and screened for being too broad before any
 * sign-in or client is needed. Credentials then give the client, and the client resolves the
 * workspace and project that both modes use. The foreground path indexes, warms up and returns the
 * outcome, while the background path writes a status file, starts the run and returns after a
 * short pause. Outside effects such as sign-in, prompts and warm-up come through the services
 * struct, so a caller can replace them.
 */
#include "mcp-server/commands/ingest.hpp"

#include <unistd.h>

#include <iostream>
#include <system_error>
#include <thread>

#include "mcp-client/credentials.hpp"
#include "mcp-client/ingest/broad_ingest_guard.hpp"
#include "mcp-client/state_file.hpp"
#include "mcp-server/setup/account/authentication.hpp"
#include "mcp-server/setup/indexing/context_warmup.hpp"
#include "mcp-server/setup/indexing/index_progress.hpp"
#include "mcp-server/setup/maintenance/targets.hpp"
#include "mcp-server/shared/console.hpp"
#include "mcp-types/overloaded.hpp"

namespace qx::server {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kIngestCyan = "36";
constexpr std::string_view kIngestDim = "2";
constexpr std::string_view kIngestYellow = "33";

// Returns an existing directory in canonical form, with symlinks and dot segments resolved, so
// later lookups by folder see one spelling. The checks run in this order so that each failure gets
// its own message.
Result<fs::path, std::string> resolve_folder(const std::optional<std::string>& path) {
  std::error_code ec;
  fs::path typed;
  if (path) {
    typed = *path;
  } else {
    typed = fs::current_path(ec);
    if (ec) return err(ec.message());
  }
  const auto status = fs::status(typed, ec);
  // Any failure to read the status, such as a denied parent folder, is reported as a path that
  // does not exist.
  if (ec || !fs::exists(status)) return err("Path does not exist: " + typed.string());
  if (!fs::is_directory(status)) return err("Path must be a directory: " + typed.string());
  fs::path folder = fs::canonical(typed, ec);
  if (ec) return err("Could not resolve project path " + typed.string() + ": " + ec.message());
  return folder;
}

void write_header(std::ostream& out, std::string_view project_name, bool styled) {
  out << "\n"
      << paint(glyph(Glyph::Section), kIngestCyan, styled) << " Index '"
      << paint(project_name, kIngestCyan, styled) << "' with Quorvelantrix\n";
  for (std::string_view line :
       {"Indexing scans your project files, generates embeddings, and builds",
        "a searchable code graph. This powers semantic search, impact analysis,",
        "and context packs \u2014 so your AI actually understands your codebase."}) {
    out << "  " << paint(console_text(line), kIngestDim, styled) << "\n";
  }
  out << "\n" << std::flush;
}

// Returns a configuration holding a key, signing in when needed. A failed load and a loaded
// configuration whose key is absent or empty both lead to sign-in, and only the message differs.
Result<types::ClientConfig, std::string> signed_in_config(const IngestServices& services,
                                                          std::ostream& out, bool styled) {
  auto loaded = client::load_api_credentials(services.env);
  if (loaded && loaded->api_key && !loaded->api_key->empty()) return std::move(loaded).value();
  out << "  " << styled_info_prefix(styled)
      << (loaded ? "No API key found. Authenticating..."
                 : "No credentials found. Authenticating...")
      << "\n"
      << std::flush;
  // Calling an empty std::function would throw, so a missing sign-in service becomes an ordinary
  // error.
  auto key = services.sign_in ? services.sign_in()
                              : Result<std::string, std::string>(
                                    err(std::string("`sign-in` is not available in this build")));
  if (!key) return err(std::move(key).error());
  // The configuration is rebuilt because the earlier load may have failed and left none. The new
  // key is set on it directly, so this run does not depend on reading saved credentials back.
  types::ClientConfig config = types::load_client_config(services.env);
  config.api_key = std::move(key).value();
  return config;
}

}  // namespace

IngestServices default_ingest_services() {
  IngestServices services;
  services.ingest = std::make_shared<tools::LocalRefreshIngest>();
  services.prompts = setup_selection_prompts();
  services.warm_up = setup::warm_up_context;
  services.sign_in = [] { return setup::login_and_save_credentials(); };
  services.home = client::user_home_folder();
  return services;
}

IngestOptions ingest_options(const IngestArgs& args) {
  return {args.path, args.include_media, args.background, args.force};
}

// This command carries no force option, so force is fixed to false.
IngestOptions ingest_options(const IndexArgs& args) {
  return {args.path, args.include_media, args.background, false};
}

Result<void, std::string> run_ingest(const IngestOptions& options, const IngestServices& services,
                                     const IngestConsole& console) {
  std::ostream& out = console.err != nullptr ? *console.err : std::cerr;
  const bool styled = console.styled;

  auto resolved = resolve_folder(options.path);
  if (!resolved) return err(std::move(resolved).error());
  const fs::path folder = std::move(resolved).value();

  // The guard judges the canonical folder, so a symlink to a very broad root is measured by its
  // target. It runs before the header and sign-in, so a refused folder triggers neither.
  const auto verdict = client::check_broad_ingest_root(folder, client::broad_ingest_allowed());
  if (const auto* refused = std::get_if<client::BroadIngestRefusal>(&verdict)) {
    return err(client::describe_broad_ingest_refusal(*refused, glyph(Glyph::Dash)));
  }
  for (const auto& warning : std::get<client::BroadIngestAccepted>(verdict).warnings) {
    out << "  " << paint(glyph_then(Glyph::Warning, "  "), kIngestYellow, styled)
        << paint(warning, kIngestDim, styled) << "\n";
  }

  const std::string project_name = index_display_name(folder);
  write_header(out, project_name, styled);

  auto config = signed_in_config(services, out, styled);
  if (!config) return err(std::move(config).error());
  // Read before the next statement moves the configuration into the client.
  const auto default_workspace = types::Uuid::parse_optional(config->default_workspace_id);
  auto made = client::new_mcp_client(std::move(config).value(), services.client_options);
  if (!made) return err(std::move(made).error());
  const client::McpClient client = std::move(made).value();

  auto binding = resolve_index_binding(folder, client, default_workspace, services.prompts,
                                       IndexBindingIo{&out, styled});
  if (!binding) return err(std::move(binding).error());
  // Stays empty when the binding has no workspace; both modes pass that on unchanged.
  const std::optional<std::string> workspace_id =
      binding->workspace ? std::optional<std::string>(binding->workspace->id) : std::nullopt;

  if (!options.background) {
    auto indexed = index_folder_with_progress(
        client, folder, workspace_id, binding->project_id, options.include_media, options.force,
        *services.ingest, IndexConsole{console.out, &out, styled});
    if (!indexed) {
      // The retry hint goes to the console while the cause is returned, leaving its printing to
      // the caller.
      out << "\n  You can retry later using: "
          << paint("quorvelantrix-mcp index", kIngestCyan, styled) << "\n"
          << std::flush;
      return err(types::to_string(indexed.error()));
    }
    // Warm-up is optional and runs only after indexing succeeded. Its result is not examined, so
    // it does not change the command's outcome.
    if (services.warm_up) services.warm_up(client, workspace_id);
    out << "\n  Semantic search is now available via search(mode=\"auto\", query=\"...\") in your "
           "editor.\n"
        << std::flush;
    return {};
  }

  const IndexStatusFile status_file = index_status_file(services.home);
  // The first status must be written before the run starts; written afterwards, it could overwrite
  // progress the run had already recorded.
  write_index_status(status_file,
                     initial_index_status(project_name, local_status_time(std::time(nullptr))));
  out << "  " << styled_info_prefix(styled) << "Index update is running in the background\n"
      << "    You'll get a desktop notification when complete\n"
      << "    Status file: " << paint(status_file.path.string(), kIngestDim, styled) << "\n"
      << std::flush;
  BackgroundIndexDeps deps;
  // The ingest object is held through a shared pointer, so this copy keeps it alive after the
  // caller's services are gone.
  deps.ingest = services.ingest;
  deps.warm_up = services.warm_up;
  deps.notify = services.notify;
  deps.ring_bell = services.ring_bell;
  start_background_index(
      BackgroundIndexRun{client, folder.string(), workspace_id, project_name, status_file,
                         binding->project_id, options.include_media, options.force},
      std::move(deps));
  // Success here means that the run was started. Apart from this pause nothing waits for it, so a
  // later failure does not show in the returned result.
  std::this_thread::sleep_for(services.background_pause);
  return {};
}

}  // namespace qx::server

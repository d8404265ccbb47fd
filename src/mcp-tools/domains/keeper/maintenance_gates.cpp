#include "mcp-tools/domains/keeper/maintenance_gates.hpp"

#include <filesystem>
#include <string>
#include <variant>

#include "mcp-client/ingest/broad_ingest_guard.hpp"
#include "mcp-session/auto_init.hpp"
#include "mcp-tools/domains/keeper/keeper_log.hpp"

namespace qx::tools {

namespace {
std::atomic<bool> g_broad_root_reported{false};
}  // namespace

std::optional<types::Uuid> LocalCheckoutBindings::bound_workspace(
    std::string_view folder, const types::Uuid& expected_project) const {
  return session::verify_checkout_local_binding(folder, expected_project);
}

bool root_allows_index_maintenance(std::string_view folder, bool allow_broad) {
  return root_allows_index_maintenance(folder, allow_broad, g_broad_root_reported);
}

bool root_allows_index_maintenance(std::string_view folder, bool allow_broad,
                                   std::atomic<bool>& reported) {
  const auto verdict = client::check_broad_ingest_root(std::filesystem::path(folder), allow_broad);
  const auto* refusal = std::get_if<client::BroadIngestRefusal>(&verdict);
  if (refusal == nullptr) return true;
  if (!reported.exchange(true)) {
    keeper_log(KeeperLevel::Warn, "keep-warm: " + client::describe_broad_ingest_refusal(*refusal));
  }
  return false;
}

std::optional<types::Uuid> verify_maintenance_binding(const CheckoutBindings& bindings,
                                                      std::string_view folder,
                                                      const std::optional<types::Uuid>& hint,
                                                      const types::Uuid& expected_project,
                                                      std::string_view operation) {
  auto bound = bindings.bound_workspace(folder, expected_project);
  if (!bound) return std::nullopt;
  if (hint && *hint != *bound) {
    keeper_log(KeeperLevel::Warn, "index maintenance skipped because local scope sources disagree",
               {{"operation", std::string(operation)},
                {"path", std::string(folder)},
                {"project_id", expected_project.to_string()},
                {"hinted_workspace_id", hint->to_string()},
                {"bound_workspace_id", bound->to_string()}});
    return std::nullopt;
  }
  return bound;
}

bool MaintenanceThrottle::try_acquire(std::uint64_t min_secs, Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (last_) {
    if (now < *last_) return false;
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *last_).count();
    if (static_cast<std::uint64_t>(elapsed) < min_secs) return false;
  }
  last_ = now;
  return true;
}

std::uint64_t maintenance_spacing_secs(MaintenanceRun run) {
  switch (run) {
    case MaintenanceRun::IncrementalRefresh:
      return 10;
    case MaintenanceRun::ActiveHotRefresh:
      return 15;
    case MaintenanceRun::StaleReingest:
    case MaintenanceRun::OverlayRefresh:
      return 60;
    case MaintenanceRun::AgingRefresh:
    case MaintenanceRun::RegistryPrune:
    case MaintenanceRun::DuplicateRefresh:
      return 300;
  }
  return 300;
}

std::optional<MaintenanceTarget> maintenance_session_prologue(
    const MaintenanceSessionSnapshot& snapshot, const CheckoutBindings& bindings,
    std::string_view operation, bool allow_broad) {
  if (!snapshot.folder || !snapshot.project_id) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::is_directory(std::filesystem::path(*snapshot.folder), ec)) {
    return std::nullopt;
  }
  if (!root_allows_index_maintenance(*snapshot.folder, allow_broad)) return std::nullopt;
  auto bound = verify_maintenance_binding(bindings, *snapshot.folder, snapshot.workspace_id,
                                          *snapshot.project_id, operation);
  if (!bound) return std::nullopt;
  return MaintenanceTarget{*snapshot.folder, *snapshot.project_id, *bound};
}

}  // namespace qx::tools

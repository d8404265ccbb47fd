// The `help` tool: tool catalogue, account and team facts, version report,
// workflow teaching and previews of editor rules and bundles. It is the one
// tool the stdio server offers without credentials; then the actions that
// need the service fail as an unauthenticated request does, and `version`
// answers from its local release payload.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-tools/binder.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/result.hpp"

namespace qx::types {
class Deadline;
}

namespace qx::tools {

inline constexpr std::array<std::string_view, 8> HELP_ACTIONS = {
    "tools",    "auth",         "billing",       "version",
    "workflow", "editor_rules", "enable_bundle", "team_status",
};
inline constexpr std::array<std::string_view, 9> HELP_CATEGORIES = {
    "session", "search",    "memory",       "graph",   "workspace",
    "project", "reminders", "integrations", "utility",
};
// Not the category list: "memory" comes before "search" and "feeds" is a
// bundle while "utility" is not.
inline constexpr std::array<std::string_view, 9> HELP_BUNDLES = {
    "session", "memory",    "search",       "graph", "workspace",
    "project", "reminders", "integrations", "feeds",
};

struct HelpInput {
  std::string action;
  std::optional<std::string> category;
  std::optional<std::string> format;
  std::optional<std::string> client_name;
  std::optional<std::vector<std::string>> editors;
  std::optional<std::string> mode;
  std::optional<std::string> folder_path;
  std::optional<std::string> project_name;      // accepted, no effect
  std::optional<std::string> workspace_name;    // accepted, no effect
  std::optional<std::string> workspace_id;      // a UUID text, checked by the actions that use it
  std::optional<std::string> additional_rules;  // accepted, no effect
  std::optional<bool> dry_run;
  std::optional<bool> install_hooks;        // accepted, no effect
  std::optional<bool> include_pre_compact;  // accepted, no effect
  std::optional<bool> include_post_write;   // accepted, no effect
  std::optional<std::string> bundle;
  std::optional<bool> list_bundles;
};
const types::json::Record& describe(const HelpInput*);

// What the help tool needs of the cloud API client. Connected to the shared
// client by the server; absent in limited mode.
class HelpService {
 public:
  virtual ~HelpService() = default;
  // GET of an API path (query included, API prefix not) through the client
  // core. The deadline bounds the whole request, retries included.
  virtual Result<nlohmann::json, types::ClientError> get_json(const std::string& path,
                                                              types::Deadline deadline) = 0;
  // The configuration's default workspace, copied under its read lock.
  virtual std::optional<types::Uuid> default_workspace_id() = 0;
};

struct HelpOptions {
  // Bound of the release-metadata request of `version`.
  std::chrono::milliseconds version_time_limit{2000};
};

// A self-serve upgrade from the account's plan.
struct PlanOption {
  std::string plan;   // its code
  std::string label;  // its display label
};
// The plan facts of an account reply (GET /auth/me).
struct AccountPlan {
  std::string code;                 // lower case; FREE_PLAN_CODE when the reply names none
  std::vector<PlanOption> options;  // cheapest first
};
inline constexpr std::string_view FREE_PLAN_CODE = "free";
AccountPlan account_plan_details(const nlohmann::json& account);
// The code with an initial ASCII capital; an empty code is the free tier.
std::string plan_display_label(std::string_view code);
// "Upgrade options: Pro, Team." or the no-upgrade sentence.
std::string plan_options_note(const std::vector<PlanOption>& options);

extern const ToolDeclaration HELP_TOOL;

// The `help` tool's handler. No service: limited mode.
class HelpTool {
 public:
  explicit HelpTool(std::shared_ptr<HelpService> service = nullptr, HelpOptions options = {});

  ToolOutcome operator()(const HelpInput& input, ToolContext& context) const;

 private:
  ToolOutcome auth(bool billing) const;
  ToolOutcome team_status(const HelpInput& input) const;
  ToolOutcome version() const;
  Result<nlohmann::json, types::ClientError> get(const std::string& path,
                                                 types::Deadline deadline) const;

  std::shared_ptr<HelpService> service_;
  HelpOptions options_;
};

std::shared_ptr<BoundTool> make_help_tool(std::shared_ptr<HelpService> service = nullptr,
                                          HelpOptions options = {});

}  // namespace qx::tools

// The interface of every tool and its static description: the definition an
// agent sees, and the facts the server reads from it (which surfaces offer
// the tool, how its calls are titled, how tool search presents it).
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcp-types/client_error.hpp"
#include "mcp-types/protocol/tool.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::tools {

enum class ToolCategory : std::uint8_t {
  Session,
  Search,
  Memory,
  Graph,
  Workspace,
  Project,
  Ai,
  Reminders,
  Integrations,
  Utility,
  Router,  // the operations router's meta tools
};

// "session", "search", ... "router" (also the values of tool search's
// category filter).
std::string_view category_label(ToolCategory category);
std::optional<ToolCategory> category_from_label(std::string_view label);

using Words = std::span<const std::string_view>;

// The bundles of progressive mode that tools may name.
inline constexpr std::string_view TOOL_BUNDLES[] = {
    "core",    "session",   "search",       "memory", "graph", "workspace",
    "project", "reminders", "integrations", "feeds",  "media",
};

// Which registry gates let a tool in. The gates test these facts of the
// tool registered, whatever name it is registered under.
struct ToolSurfaces {
  types::Toolset toolset = types::Toolset::Full;  // the smallest toolset offering it
  bool core = false;                              // direct on the adaptive surface
  bool consolidated = false;                      // on the consolidated surface
  bool always_on = false;                         // progressive mode offers it without a bundle
  Words bundles{};  // progressive mode offers it when one of these is enabled
};

// When one of the operations router's meta tools is offered.
struct RouterOffer {
  bool listed_in_router_mode = false;
  bool callable_in_router_mode = false;
  bool on_adaptive_surface = false;  // listed and callable there
};

struct ActionTitle {
  std::string_view action{};
  std::string_view title{};
};

// What an agent shows while a call runs and after it ends; none: the
// generic titles made from the tool's title.
struct DisplayTitles {
  std::string_view in_progress{};
  std::string_view completed{};
  std::span<const ActionTitle> actions{};  // per value of the `action` argument
};

// A hand-written tool search card; none: the default card of the category.
struct SearchCard {
  std::string_view latency_class{};
  bool parallel_safe = false;
  bool batch_safe = false;
  std::string_view when_to_use{};
  std::string_view avoid_when{};
  Words aliases{};
  Words tags{};
  Words examples{};
};

struct ToolFacts {
  ToolSurfaces surfaces{};
  const RouterOffer* router = nullptr;  // set only for the meta tools
  const DisplayTitles* titles = nullptr;
  const SearchCard* card = nullptr;
  std::string_view second_name{};  // also registered under this name
  // The structured content is the reply itself, not a copy of its text: it
  // goes out whatever the structured-content switches say.
  bool structured_reply = false;
};

struct ToolDefinition {
  std::string name;
  std::string title;
  std::string description;
  bool read_only = false;
  bool destructive = false;
  bool requires_confirmation = false;
  bool idempotent = false;
  bool long_running = false;
  bool open_world = false;
  ToolCategory category = ToolCategory::Utility;
  ToolFacts facts{};
};

using ToolOutcome = Result<types::ToolResult, types::ClientError>;

class ToolRegistry;

// What the transport lends one call (the stdio server's request id and
// telemetry, for one); each transport derives its own.
class CallHost {
 public:
  virtual ~CallHost() = default;
};

// A direct call whose request text named members of its arguments object
// more than once; the parsed arguments keep the last of each. `tool` is the
// name the request called, so a tool that hands the call on does not pass
// these names to another.
class RepeatedArgumentNames final : public CallHost {
 public:
  RepeatedArgumentNames(std::string tool, std::vector<std::string> names)
      : tool(std::move(tool)), names(std::move(names)) {}
  std::string tool;
  std::vector<std::string> names;
};

// What the code of one call may use beyond its input.
struct ToolContext {
  std::string_view name;                   // the name the call used
  const ToolRegistry* registry = nullptr;  // the registry running it; none outside one
  const CallHost* host = nullptr;

  template <class H>
  const H* host_as() const {
    return dynamic_cast<const H*>(host);
  }
};

class Tool {
 public:
  virtual ~Tool() = default;
  // Runs one call to its end on the calling thread; a tool that fans out
  // spawns its sub-work on the runtime and joins it before returning. The
  // arguments are used up.
  virtual ToolOutcome run(nlohmann::json&& arguments, ToolContext& context) = 0;
  // Valid as long as the tool lives.
  virtual const ToolDefinition& definition() const = 0;
  // The JSON Schema of the tool's arguments.
  virtual nlohmann::json input_schema() const = 0;
  // The strict check of arguments (stateless requests): the refusal text of
  // the first argument that breaks the declared shape, none when accepted.
  virtual std::optional<std::string> refuse_arguments(const nlohmann::json& arguments) const;

  // A call outside any registry, under the tool's own name.
  ToolOutcome call(nlohmann::json arguments);
};

using ToolHandle = std::shared_ptr<Tool>;

// What a call that ran out of memory answers; the process goes on serving.
inline constexpr std::string_view OUT_OF_MEMORY_TEXT =
    "Not enough memory to finish this call; try a narrower query or a smaller limit";

// Every caller of a tool runs it through here: an allocation that fails
// anywhere in the call (its own joined sub-work included) ends that call
// with the Tool error OUT_OF_MEMORY_TEXT instead of the process.
ToolOutcome run_tool_call(Tool& tool, nlohmann::json&& arguments, ToolContext& context);

}  // namespace qx::tools

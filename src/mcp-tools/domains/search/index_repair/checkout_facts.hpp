// The checkout facts of one search and the preflight repair that may run
// before its hosted attempts: which local folder and project the call
// belongs to and, when the hosted index lags the working tree, a small
// inline commit of changed files (750 ms) with the rest handed to a
// background repair.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/client.hpp"
#include "mcp-client/records/project_workspace.hpp"
#include "mcp-tools/domains/search/checkout/checkout_state.hpp"
#include "mcp-tools/domains/search/checkout/local_changes.hpp"
#include "mcp-tools/domains/search/checkout/local_twin.hpp"
#include "mcp-tools/domains/search/index_repair/preflight_ingest.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::tools {

inline constexpr std::int64_t kDefaultActiveIndexHotSecs = 120;
inline constexpr std::int64_t kNotHotIndexSecs = 172'800;
inline constexpr std::int64_t kIndexingJustStartedSecs = 14;

// The trimmed folder when it is absolute; else none.
std::optional<std::string> resolve_search_folder(const std::optional<std::string>& folder);

// The ids the call already knows, by source.
struct CheckoutFactsInput {
  std::optional<std::string> session_folder;
  std::optional<types::Uuid> input_project;  // unless the scope resolver set it aside
  std::optional<types::Uuid> input_workspace;
  std::optional<types::Uuid> resolved_project;
  std::optional<types::Uuid> resolved_workspace;
  std::optional<types::Uuid> session_project;
  std::optional<types::Uuid> session_workspace;
};

struct AutoInitIds {
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
};

// Everything the facts and the preflight read or start; `for_process`
// gives the real ones over a client and the repair services.
struct CheckoutFactsServices {
  LocalChangeSources changes;
  TwinLookupSources twin;
  std::function<std::optional<std::string>(const std::string& folder)> remote;
  std::function<std::optional<std::string>(const std::string& folder)> branch;
  std::function<std::optional<std::string>(const std::string& folder)> head_commit;
  std::function<AutoInitIds(const std::string& folder)> auto_init;
  std::function<std::optional<client::Project>(const types::Uuid& project)> project_lookup;
  std::function<std::optional<types::Uuid>()> installation_id;
  // Wall-clock seconds since the epoch, for the registry's ages.
  std::function<types::Timestamp()> utc_now;
  std::function<void(const std::string& folder, const types::Uuid& project)> mark_indexing_started;
  std::int64_t hot_secs = kDefaultActiveIndexHotSecs;  // QUORVELANTRIX_ACTIVE_INDEX_HOT_SECS
  RepairServices repair;
  // A redirect to the local twin: the keeper records it and repairs the
  // duplicate scope.
  std::function<void(const LocalTwinRedirect& redirect, const std::optional<types::Uuid>& workspace)>
      twin_redirected;

  // The process's readers and writers over `client`; `repair` as given;
  // without a keeper no duplicate-scope repair starts.
  static CheckoutFactsServices for_process(const client::McpClient& client, RepairServices repair,
                                           const std::optional<std::string>& hot_secs_setting,
                                           std::shared_ptr<IndexKeeperHandle> keeper = nullptr);
};

// The facts a search starts from: folder, scan, git facts, index time,
// changed entries, project ids by source and the local-twin redirect.
SearchCheckoutFacts read_search_checkout_facts(const CheckoutFactsInput& input,
                                               const CheckoutFactsServices& services);

// The freshness class of the preflight table; none when no preflight runs
// (a hot index, or indexing started at most 14 s ago).
std::optional<std::string> preflight_freshness_class(
    std::int64_t changed_files, const std::optional<std::int64_t>& last_index_age_secs,
    const std::optional<std::int64_t>& indexing_started_age_secs, std::int64_t hot_secs);

// The preflight: how fresh the index is against the changes since, and the
// repair that follows; fills the facts' index time, locator and change
// flag.
PreflightOutcome run_search_preflight(SearchCheckoutFacts& facts, const client::McpClient& client,
                                      const CheckoutFactsServices& services);

// The reply note of a "drift" preflight; none for other classes.
std::optional<std::string> preflight_reply_note(const PreflightOutcome& outcome);

// The checkout locator over the installation id and the folder.
void fill_checkout_locator(SearchCheckoutFacts& facts, const CheckoutFactsServices& services);

}  // namespace qx::tools

// Which checkouts the watch daemon keeps uploaded: the folders named by the
// local index registry and the folder mappings that are bound to exactly
// one project and whose own binding still verifies.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mcp-client/records/checkout_snapshot.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::server {

struct WatchTarget {
  std::string path;  // as the file that first named it wrote it
  types::Uuid project_id;
  // After collection: the checkout's own binding's workspace and checkout id.
  std::optional<types::Uuid> workspace_id;
  std::optional<std::string> checkout_id;

  friend bool operator==(const WatchTarget&, const WatchTarget&) = default;
};

// Canonical path (the path as given when it has none) and project.
struct WatchTargetKey {
  std::string path;
  types::Uuid project_id;

  friend bool operator==(const WatchTargetKey&, const WatchTargetKey&) = default;
  friend auto operator<=>(const WatchTargetKey&, const WatchTargetKey&) = default;
};

// Sorted by path bytes; never fails: what cannot be read or verified is
// left out.
std::vector<WatchTarget> collect_watch_targets();
std::vector<std::string> watch_target_paths(const std::vector<WatchTarget>& targets);
WatchTargetKey watch_target_key(const WatchTarget& target);
// The root as the durable dirty-file state keys it: the canonical path.
std::string watch_root_key(const std::string& path);
// The folder's binding still names the project (and the target's workspace
// and checkout, when it carries them).
bool watch_target_still_bound(const WatchTarget& target);
// False for a root the broad-ingest check refuses.
bool is_allowed_watch_root(const std::filesystem::path& path);

// Steps of an iteration over an optional array: the next element at or
// after `cursor` that is a UUID text, and the cursor moved past it.
std::optional<types::Uuid> first_uuid_in_array(const nlohmann::json* array, std::size_t& cursor);
std::optional<std::string> first_uuid_text_in_array(const nlohmann::json* array,
                                                    std::size_t& cursor);

struct HostedCheckout {
  WatchTarget target;
  client::CheckoutSnapshot checkout;
};
using CheckoutRecordBuilder =
    std::function<std::optional<client::CheckoutSnapshot>(const WatchTarget& target)>;

// The checkouts reported to the service: targets with a workspace whose
// record builds, every copy of a shared checkout id left out, sorted by
// checkout id.
std::vector<HostedCheckout> hosted_checkouts_for_targets(const std::vector<WatchTarget>& targets,
                                                         const CheckoutRecordBuilder& build_record);

// The production builder: the checkout's own record from its guard and
// locator; none when it cannot be built.
CheckoutRecordBuilder sync_bridge_checkout_builder();

}  // namespace qx::server

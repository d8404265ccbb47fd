// Which folder on this machine holds the checkout of the searched project:
// the nearest enclosing checkout whose own config names it, the one folder
// the local index registry records for it, the choice between the folders
// a caller knows, and a root inferred from marker folders. Reads only.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-tools/domains/keeper/maintenance_gates.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::tools {

// Where the lookups start and what they trust; `for_process` gives the
// current directory, HOME and the checkouts' own binding files.
struct CheckoutLookupSources {
  using Path = std::function<std::optional<std::filesystem::path>()>;
  Path current_dir;
  Path home;
  const CheckoutBindings* bindings = nullptr;

  static CheckoutLookupSources for_process();
};

std::optional<std::string> find_checkout_root_for_project(bool enabled,
                                                          const types::Uuid& project_id,
                                                          const CheckoutLookupSources& sources);
std::optional<std::string> find_registered_folder_for_project(bool enabled,
                                                              const types::Uuid& project_id,
                                                              const CheckoutLookupSources& sources);

std::optional<std::string> choose_local_search_root(const std::optional<std::string>& folder,
                                                    const std::optional<std::string>& containing,
                                                    const std::optional<std::string>& preferred,
                                                    bool infer,
                                                    const CheckoutLookupSources& sources);

std::optional<std::string> infer_project_root_from_markers(const CheckoutLookupSources& sources);

struct RegistryEntryRef {
  std::string folder;
  std::optional<types::Uuid> project_id;
};
struct RegistryTarget {
  std::optional<types::Uuid> project_id;
  std::string folder;
};
bool registry_entry_matches(const std::optional<RegistryEntryRef>& entry,
                            const RegistryTarget& target);

// The checkout the request named, as the overlay confirmation reads it.
struct LocalCheckoutRecord {
  std::string checkout_locator;
  types::Uuid installation_id;
};
// The members of the service's checkout scope status this test reads.
struct CheckoutScopeFacts {
  bool matched = false;
  std::optional<types::Uuid> installation_id;
  std::optional<std::string> checkout_locator;
};
bool checkout_overlay_confirmed(const std::optional<LocalCheckoutRecord>& record,
                                const std::optional<CheckoutScopeFacts>& status);

// The label, else "workspace-wide scope".
std::string scope_label_or_default(const std::optional<std::string>& label);

void push_unique_text(std::vector<std::string>& texts, std::string text);

}  // namespace qx::tools

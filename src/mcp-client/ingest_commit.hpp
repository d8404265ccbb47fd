// How an ingest pass writes its result into the stored hash manifest: only
// the paths the pass changed, and of those only where the stored state is
// still the one the pass started from, so a pass never undoes what another
// process recorded meanwhile.
#pragma once

#include <optional>
#include <string_view>

#include "mcp-client/ingest_manifest.hpp"

namespace qx::client {

// Under the manifest's lock: every path whose state differs between `before`
// and `after`, and whose stored state still equals `before`, takes the
// `after` state; the maps are stored even when nothing changed. The maps as
// written, or none when the manifest has no path or cannot be locked.
std::optional<HashManifestMaps> commit_hash_manifest_changes(const HashManifestScope& scope,
                                                             const HashManifestMaps& before,
                                                             const HashManifestMaps& after);

// Removes every path of `loaded` whose stored state still equals it: the
// local claim of what the service holds, withdrawn.
std::optional<HashManifestMaps> retract_manifest_entries(const HashManifestScope& scope,
                                                         const HashManifestMaps& loaded);

bool manifest_entry_states_equal(const HashManifestMaps& a, const HashManifestMaps& b,
                                 std::string_view path);

bool hash_manifest_scope_eq(const HashManifestScope& a, const HashManifestScope& b);

}  // namespace qx::client

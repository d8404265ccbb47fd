// Installation-state persistence: while off (during a dry run), the
// installation identity and related records are neither read from nor
// written to disk.
#pragma once

namespace qx::client {

bool installation_persistence_enabled();
void set_installation_persistence_enabled(bool enabled);

}  // namespace qx::client

/*
 * Holds one process-wide atomic flag, on at start, that any thread may read or switch.
 */
#include "mcp-client/activation.hpp"

#include <atomic>

namespace qx::client {

namespace {
std::atomic<bool> g_persistence{true};
}

bool installation_persistence_enabled() { return g_persistence.load(); }
void set_installation_persistence_enabled(bool enabled) { g_persistence.exchange(enabled); }

}  // namespace qx::client

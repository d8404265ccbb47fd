#include "fake-service/memory_store.hpp"

#include <nlohmann/json.hpp>

namespace qx::testing {

struct MemoryStore::State {};

std::shared_ptr<MemoryStore> MemoryStore::install(FakeService&) {
  auto store = std::make_shared<MemoryStore>();
  store->state_ = std::make_shared<State>();
  return store;
}
nlohmann::json MemoryStore::seed(StoreKind, const nlohmann::json& fields) { return fields; }
std::vector<nlohmann::json> MemoryStore::items(StoreKind) const { return {}; }
nlohmann::json MemoryStore::find(StoreKind, std::string_view) const { return nullptr; }

}  // namespace qx::testing

// The fake service's stores of every tool family, installed together on one
// fake, so that each tool called on the built gateway gets as far as its
// later requests.
#pragma once

#include <memory>

#include "fake-service/coordination_store.hpp"
#include "fake-service/entity_store.hpp"
#include "fake-service/fake_service.hpp"
#include "fake-service/memory_store.hpp"
#include "fake-service/project_store.hpp"
#include "fake-service/search_service.hpp"
#include "fake-service/session_calls_service.hpp"
#include "fake-service/tool_domain_routes.hpp"

namespace qx::server::http {

struct ToolFamilyStores {
  std::shared_ptr<qx::testing::MemoryStore> memory;
  std::shared_ptr<qx::testing::SessionCallsService> calls;
  std::shared_ptr<qx::testing::SearchService> search;
  std::shared_ptr<qx::testing::ProjectStore> projects;
  std::shared_ptr<qx::testing::EntityStore> entities;
  std::shared_ptr<qx::testing::CoordinationStore> coordination;
};

inline ToolFamilyStores install_tool_family_stores(qx::testing::FakeService& fake) {
  qx::testing::install_tool_domain_routes(fake);
  ToolFamilyStores stores;
  stores.memory = qx::testing::MemoryStore::install(fake);
  stores.calls = qx::testing::SessionCallsService::install(fake, stores.memory);
  stores.search = qx::testing::SearchService::install(fake);
  stores.projects = qx::testing::ProjectStore::install(fake);
  stores.entities = qx::testing::EntityStore::install(fake);
  stores.coordination = qx::testing::CoordinationStore::install(fake);
  return stores;
}

}  // namespace qx::server::http

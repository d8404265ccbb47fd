/*
 * Serves uploads by one wildcard PUT route on an inner FakeService; the constructor sets the body
 * limit and a default 200, answer() registers the route again, and puts() filters the recorded
 * requests.
 */
#include "object_store.hpp"

#include <algorithm>

namespace qx::testing {

FakeObjectStore::FakeObjectStore() {
  fake_.keep_bodies_up_to(kFakeObjectStoreKeptBytes);
  answer(Reply{200, {{"ETag", "\"fake-etag\""}}, ""});
}

std::string FakeObjectStore::url_for(std::string_view key) const {
  return fake_.base_url() + "/objects/" + std::string(key);
}

void FakeObjectStore::answer(Reply reply) { fake_.route("PUT", "/objects/*", std::move(reply)); }

std::vector<RecordedRequest> FakeObjectStore::puts() const {
  std::vector<RecordedRequest> all = fake_.requests();
  std::erase_if(all, [](const RecordedRequest& r) { return r.method != "PUT"; });
  return all;
}

}  // namespace qx::testing

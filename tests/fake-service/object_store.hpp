// A second local host standing in for the object store that pre-signed
// upload addresses point at. PUT /objects/{key} answers 200 with an ETag
// unless a test sets another answer (a refusal, a stall, a redirect).
// Bodies are recorded only up to 1 MiB; their size and hash stay whole, so
// a large upload costs the store no memory.
//
//   FakeObjectStore store;
//   store.answer(replies::error(403, "signature expired"));
//   ... PUT store.url_for("c1") ...
//   EXPECT_EQ(store.puts().at(0).body_bytes, 42u);
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fake_service.hpp"

namespace qx::testing {

inline constexpr std::size_t kFakeObjectStoreKeptBytes = std::size_t{1} << 20;

class FakeObjectStore {
 public:
  FakeObjectStore();

  // "{base}/objects/{key}", the key written as given.
  std::string url_for(std::string_view key) const;
  std::string base_url() const { return fake_.base_url(); }
  // Every later PUT gets this answer.
  void answer(Reply reply);
  // The PUTs received, in order.
  std::vector<RecordedRequest> puts() const;
  // Every request received, whatever its method.
  std::vector<RecordedRequest> requests() const { return fake_.requests(); }
  FakeService& service() { return fake_; }

 private:
  FakeService fake_;
};

}  // namespace qx::testing

// The release file host's stand-in: the published version's metadata, the
// installer script and its detached signature, on a fake of its own (the
// release host is not the API's host). Each control replaces what one path
// answers from then on.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fake-service/fake_service.hpp"

namespace qx::testing {

class ReleaseHost {
 public:
  // Serves version `version`, an installer that exits 0 and no signature.
  explicit ReleaseHost(std::string version = "1.0.5");

  // Both the release location and the installer origin.
  std::string base_url() const { return fake_.base_url(); }

  // GET /latest/version.json answers {"version": version}.
  void set_version(const std::string& version);
  // ... or exactly this (a status, a body that is not JSON, ...).
  void set_metadata(Reply reply);
  // GET /scripts/setup.sh answers the script with status 200.
  void set_installer(std::string script);
  // ... or this reply (an error status, a redirect, a streamed oversize body).
  void set_installer_reply(Reply reply);
  // GET /scripts/setup.sh.sig answers these bytes; none gives 404.
  void set_signature(std::optional<std::string> signature);

  std::vector<RecordedRequest> requests() const { return fake_.requests(); }
  // Requests for one path, in order.
  std::size_t requests_for(std::string_view path) const;
  FakeService& fake() { return fake_; }

 private:
  FakeService fake_;
};

}  // namespace qx::testing

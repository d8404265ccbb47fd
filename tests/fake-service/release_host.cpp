/*
 * Answers the GET paths of a release download from one FakeService. The constructor and the named
 * setters build a Reply and register it through route(), so a test can change one path and leave
 * the others as they were. Nothing is stored here but the fake, whose request log requests_for
 * reads.
 */
#include "fake-service/release_host.hpp"

#include <nlohmann/json.hpp>

namespace qx::testing {

ReleaseHost::ReleaseHost(std::string version) {
  set_version(version);
  set_installer("#!/bin/sh\nexit 0\n");
  set_signature(std::nullopt);
}

void ReleaseHost::set_version(const std::string& version) {
  set_metadata(replies::json(nlohmann::json{{"version", version}}.dump()));
}

void ReleaseHost::set_metadata(Reply reply) {
  fake_.route("GET", "/latest/version.json", std::move(reply));
}

void ReleaseHost::set_installer(std::string script) {
  Reply reply;
  reply.status = 200;
  reply.headers = {{"Content-Type", "text/x-shellscript"}};
  reply.body = std::move(script);
  set_installer_reply(std::move(reply));
}

void ReleaseHost::set_installer_reply(Reply reply) {
  fake_.route("GET", "/scripts/setup.sh", std::move(reply));
}

void ReleaseHost::set_signature(std::optional<std::string> signature) {
  Reply reply;
  // A present but empty signature still answers 200 with an empty body; only nullopt gives 404.
  if (signature) {
    reply.status = 200;
    reply.headers = {{"Content-Type", "application/octet-stream"}};
    reply.body = std::move(*signature);
  } else {
    reply = replies::error(404, "not found");
  }
  fake_.route("GET", "/scripts/setup.sh.sig", std::move(reply));
}

std::size_t ReleaseHost::requests_for(std::string_view path) const {
  std::size_t count = 0;
  for (const auto& request : fake_.requests()) {
    // The match is on the exact path, whatever the method or status was.
    if (request.path == path) ++count;
  }
  return count;
}

}  // namespace qx::testing

// `verify-key`: asks the service who the configured credentials belong to.
// Human-readable lines on standard error, or with --json one document on
// standard output; the exit status tells the result in both forms.
#pragma once

#include <iosfwd>

#include "mcp-client/client.hpp"
#include "mcp-client/credentials.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::server {

struct VerifyKeyIo {
  types::Environment env = types::process_environment();
  std::ostream* out = nullptr;  // standard output when null
  std::ostream* err = nullptr;  // standard error when null
  client::McpClientOptions client_options;
};

int run_verify_key(bool json, VerifyKeyIo io);
int run_verify_key(bool json);

}  // namespace qx::server

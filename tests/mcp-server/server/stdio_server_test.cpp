#include <gtest/gtest.h>

#include "mcp-server/server/stdio.hpp"

namespace qx::server {
namespace {

using types::ClientError;

TEST(StdioServer, LimitedModeIsChosenByTheErrorsKindAlone) {
  EXPECT_TRUE(starts_limited(ClientError(ClientError::MissingCredentials{})));
  // Error texts may quote a path or a reply: the words alone decide nothing.
  EXPECT_FALSE(starts_limited(ClientError(ClientError::Config{"Missing credentials in ~/x"})));
  EXPECT_FALSE(starts_limited(
      ClientError(ClientError::Io{std::make_error_code(std::errc::permission_denied),
                                  "Missing credentials: cannot read credentials.json"})));
}

}  // namespace
}  // namespace qx::server

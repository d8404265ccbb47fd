#include "mcp-server/setup/indexing/index_failure.hpp"

#include <gtest/gtest.h>

#include "support/settings_scope.hpp"

namespace qx::server {
namespace {

const std::string kUnreachable =
    "indexing service is temporarily unreachable; keep hosted MCP configured, then retry with "
    "`project(action=\"index\")` and verify the exact checkout with "
    "`project(action=\"index_status\")`";
const std::string kGeneric =
    "indexing failed; keep hosted MCP configured, retry with `project(action=\"index\")`, then "
    "verify with `project(action=\"index_status\")`";

TEST(DescribeIndexFailure, RowsAreTestedInOrder) {
  const ::qx::testing::EnvironmentChange symbols{"LC_ALL", "C.UTF-8"};
  struct Case {
    std::string text;
    std::string sentence;
  };
  const Case cases[] = {
      {"HTTP error (429): slow down", "indexing rate-limited; please retry in a moment"},
      {"Rate limited: try later", "indexing rate-limited; please retry in a moment"},
      {"HTTP error (504): gateway", kUnreachable},
      {"Request timeout after 30 seconds", kUnreachable},
      {"Network error: Connection refused", kUnreachable},
      {"HTTP error (401): bad key", "auth expired; re-authenticate with `quorvelantrix-mcp setup`"},
      {"HTTP error (403): nope",
       "permission denied for this workspace/project \u2014 check that the resolved scope "
       "matches the project you intend to index"},
      // Row one wins over the status row.
      {"HTTP error (403): upstream Timeout", kUnreachable},
      {"HTTP error (500): Internal failure.", "HTTP error (500): Internal failure"},
      {"https://api.example.test 10.0.0.1:443 hyper::Error", kGeneric},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_index_failure(c.text), c.sentence) << c.text;

  const types::ClientError timeout(types::ClientError::Timeout{30});
  EXPECT_EQ(describe_index_failure(timeout), kUnreachable);
}

TEST(SummarizeConnectError, DropsAddressesAndInternals) {
  struct Case {
    std::string text;
    std::string summary;
  };
  const Case cases[] = {
      {"https://x.test/a 127.0.0.1:8080 hyper::Error", ""},
      {"reach api.example.com now", "reach api.example.com now"},
      {"reach api.example.com:443 now", "reach now"},
      {"status label:word stays", "status label:word stays"},
      {"failed () badly.", "failed badly"},
      {"(\"http://h\") MetadataMap{} ConnectError: x", "x"},
      {"a: : b", "a: b"},
      {"  lead\t\ttrail :,. ", "lead trail"},
      {"dotted 1.2.3.4 /9.9.9.9/ gone", "dotted gone"},
  };
  for (const auto& c : cases) EXPECT_EQ(summarize_connect_error(c.text), c.summary) << c.text;
}

}  // namespace
}  // namespace qx::server

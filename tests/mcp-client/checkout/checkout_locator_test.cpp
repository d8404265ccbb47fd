// Checkout locators: one per checkout however its path is spelled, none for
// paths that name no checkout; repository addresses sent only when they can
// carry no credentials.
#include "mcp-client/checkout/checkout_locator.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mcp-client/calls/project_index_status.hpp"
#include "mcp-client/readiness/machine_identity.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-types/digest/digest.hpp"
#include "support/settings_scope.hpp"

namespace qx::testing {
namespace {

using client::compute_checkout_locator;
using client::normalize_checkout_path;

const types::Uuid kLocatorInstallation =
    types::Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d").value();
const types::Uuid kSecondInstallation =
    types::Uuid::parse("ffffffff-0000-4000-8000-000000000001").value();

TEST(CheckoutLocator, SpellingsOfOneCheckoutShareALocator) {
  struct Group {
    std::string normalized;
    std::vector<std::string> spellings;
  };
  const Group groups[] = {
      {"/home/dev/repo",
       {"/home/dev/repo", "/home/dev/repo/", "/home/dev//repo/.", "/home/dev/other/../repo",
        "  /home/dev/repo\n", "\\home\\dev\\repo"}},
      {"c:/Users/dev/repo",
       {"C:\\Users\\dev\\repo", "c:/Users/dev/repo/", "\\\\?\\C:\\Users\\dev\\repo",
        "//?/c:/Users/dev/./repo"}},
      {"//server/share/repo",
       {"\\\\?\\UNC\\server\\share\\repo", "//?/unc/server/share/repo", "\\\\server\\share\\repo",
        "//server/share/repo/x/.."}},
      {"/", {"/", "/repo/..", "//?//", "/./"}},
      {"d:/", {"D:/", "d:\\", "D:/a/.."}},
      {"//server/share", {"//server/share/", "//server/share/a/.."}},
  };
  for (const auto& g : groups) {
    const auto expected = compute_checkout_locator(kLocatorInstallation, g.normalized);
    ASSERT_TRUE(expected.has_value()) << g.normalized;
    for (const auto& spelling : g.spellings) {
      SCOPED_TRACE(spelling);
      EXPECT_EQ(normalize_checkout_path(spelling), g.normalized);
      EXPECT_EQ(compute_checkout_locator(kLocatorInstallation, spelling), expected);
    }
  }
}

TEST(CheckoutLocator, CaseOutsideTheDriveLetterAndTheInstallationMatter) {
  const auto base = compute_checkout_locator(kLocatorInstallation, "/home/dev/repo");
  ASSERT_TRUE(base.has_value());
  EXPECT_NE(compute_checkout_locator(kLocatorInstallation, "/home/dev/Repo"), base);
  EXPECT_NE(compute_checkout_locator(kSecondInstallation, "/home/dev/repo"), base);
  EXPECT_NE(compute_checkout_locator(kLocatorInstallation, "C:/Repo"),
            compute_checkout_locator(kLocatorInstallation, "c:/repo"));
  EXPECT_EQ(normalize_checkout_path("/caf\u00e9/\u00c9"), "/caf\u00e9/\u00c9");
}

TEST(CheckoutLocator, LocatorDigestsInstallationAndNormalisedPath) {
  std::string preimage = "quorvelantrix-checkout-locator-v1";
  preimage += '\0';
  preimage += "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
  preimage += '\0';
  preimage += "/home/dev/repo";
  const auto locator = compute_checkout_locator(kLocatorInstallation, "/home/dev/repo/");
  ASSERT_TRUE(locator.has_value());
  EXPECT_EQ(*locator, "checkout-locator-v1:" + types::sha256_hex(preimage));
  EXPECT_EQ(locator->size(), 20u + 64u);
  EXPECT_EQ(locator->find_first_not_of("0123456789abcdef", 20), std::string::npos);
}

TEST(CheckoutLocator, PathsThatNameNoCheckoutAreRefused) {
  const std::string long_path = "/" + std::string(32768, 'a');
  const std::string limit_path = "/" + std::string(32767, 'a');
  const std::string cases[] = {
      "",
      "   \t ",
      "\u3000",  // white space outside ASCII only
      "repo/sub",
      "./repo",
      "C:",
      "C:repo",
      "1:/repo",
      "//./pipe/x",
      "\\\\.\\C:\\x",
      "//?/",
      "\\\\?\\",
      "/..",
      "/a/../..",
      "C:/..",
      "//server",
      "//server/",
      "//server/share/..",
      "//?/UNC/server",
      "/home/dev/\trepo",
      "/home/dev/\u0085repo",
      "/home/dev/\x7frepo",
      long_path,
  };
  for (const auto& path : cases) {
    SCOPED_TRACE(path.substr(0, 40));
    EXPECT_EQ(normalize_checkout_path(path), std::nullopt);
    EXPECT_EQ(compute_checkout_locator(kLocatorInstallation, path), std::nullopt);
  }
  EXPECT_EQ(normalize_checkout_path(limit_path), limit_path);
  EXPECT_EQ(normalize_checkout_path("/" + std::string(32767, 'a') + "\\"),
            std::nullopt);  // the length counts before the trailing slash is dropped
}

TEST(RepositoryAddress, SentUnchangedOrNotAtAll) {
  struct Case {
    std::string url;
    bool sent;
  };
  const Case cases[] = {
      {"https://git.example/Owner/Repo", true},
      {"https://git.example/owner/repo.git", true},
      {"https://git.example:8443/owner/repo.git/", true},
      {"https://git.example", false},
      {"https://git.example/", false},
      {"https:///owner/repo", false},
      {"https://user:secret@git.example/owner/repo", false},
      {"https://git.example/owner/repo?token=1", false},
      {"https://git.example/owner/repo#readme", false},
      {"http://git.example/owner/repo", false},
      {"HTTPS://git.example/owner/repo", false},
      {"git@git.example:owner/repo.git", false},
      {" https://git.example/owner/repo", false},
      {"https://git.example/owner/repo\n", false},
      {"https://git.example/" + std::string(8192 - 20, 'r'), true},
      {"https://git.example/" + std::string(8192 - 19, 'r'), false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.url.substr(0, 60));
    const auto sent = client::sanitize_repository_url(k.url);
    EXPECT_EQ(sent.has_value(), k.sent);
    if (sent) {
      EXPECT_EQ(*sent, k.url);
    }
  }
}

// Every road by which a request names a checkout of this disk: for a
// caller on another machine each gives nothing, its own installation given
// or this process's looked up; for a caller here each gives the locator
// with the installation beside it.
TEST(RequestCheckoutScope, ARemoteCallerIsToldOfNoCheckoutAndNoInstallation) {
  const ScopedSettings settings(std::map<std::string, std::string>{
      {"QUORVELANTRIX_INSTALLATION_ID", kLocatorInstallation.to_string()}});
  client::reset_local_identities_for_tests();
  client::CheckoutScopeSources sources = client::CheckoutScopeSources::for_process();
  sources.installation_id = [] { return std::optional(kSecondInstallation); };
  const std::string path = "/home/dev/repo";
  struct Road {
    const char* name;
    std::function<std::optional<client::RequestCheckoutScope>()> scope;
    types::Uuid installation;
  };
  const Road roads[] = {
      {"the given installation",
       [&] { return client::request_checkout_scope(kSecondInstallation, path); },
       kSecondInstallation},
      {"this process's installation", [&] { return client::checkout_locator_for_path(path); },
       kLocatorInstallation},
      {"the index status's sources", [&] { return client::checkout_status_scope(sources, path); },
       kSecondInstallation},
  };
  for (const bool remote : {true, false}) {
    client::RequestContext context;
    context.remote_caller = remote;
    client::with_request_context(context, [&] {
      EXPECT_EQ(client::installation_for_caller(kSecondInstallation).has_value(), !remote);
      for (const Road& road : roads) {
        SCOPED_TRACE(std::string(road.name) + (remote ? ", remote" : ", here"));
        const auto scope = road.scope();
        ASSERT_EQ(scope.has_value(), !remote);
        if (!scope) continue;
        EXPECT_EQ(scope->installation_id, road.installation);
        EXPECT_EQ(scope->checkout_locator, compute_checkout_locator(road.installation, path));
      }
    });
  }
  client::reset_local_identities_for_tests();
}

}  // namespace
}  // namespace qx::testing

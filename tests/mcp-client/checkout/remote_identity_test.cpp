// Remote URLs to repository identities: the spellings of one repository
// meet, local paths and unsafe hosts are refused, stored identities must
// already be in normal form.
#include "mcp-client/checkout/remote_identity.hpp"

#include <gtest/gtest.h>

namespace qx::client {
namespace {

TEST(RemoteIdentity, UrlsNormaliseToOneForm) {
  const std::string same = "git-remote-v1:git.example.com/team/app";
  struct Case {
    const char* url;
    std::optional<std::string> identity;
  };
  const Case cases[] = {
      // One repository, many spellings.
      {"https://git.example.com/team/app.git", same},
      {"  HTTPS://user:secret@Git.Example.COM.:443//team//app.GIT/ ", same},
      {"ssh://git@git.example.com:22/team/app", same},
      {"git@git.example.com:team/app.git", same},
      {"git.example.com:/team/./app", same},
      {"http://git.example.com:80/team/app?x=1#frag", same},
      {"git://git.example.com:9418/team/x/../app", same},
      // Ports that are not the scheme's default stay, without leading zeros.
      {"https://git.example.com:8443/team/app", "git-remote-v1:git.example.com:8443/team/app"},
      {"https://git.example.com:00022/team/app", "git-remote-v1:git.example.com:22/team/app"},
      {"git+ssh://git.example.com:22/team/app", "git-remote-v1:git.example.com:22/team/app"},
      {"https://git.example.com:0/team/app", std::nullopt},
      {"https://git.example.com:65536/team/app", std::nullopt},
      // IPv6 hosts in canonical form.
      {"ssh://[2001:DB8:0:0:0:0:0:1]:2222/r", "git-remote-v1:[2001:db8::1]:2222/r"},
      {"git@[2001:db8:0:1:0:0:0:1]:r.git", "git-remote-v1:[2001:db8:0:1::1]/r"},
      {"https://[::FFFF:192.0.2.1]/r", "git-remote-v1:[::ffff:192.0.2.1]/r"},
      {"https://[fe80::1%eth0]/r", std::nullopt},
      // Path segments and escapes.
      {"https://h/a/%7euser/%2f%41pp", "git-remote-v1:h/a/~user/%2FApp"},
      {"https://h/a/%zz", std::nullopt},
      {"https://h/../app", std::nullopt},
      {"https://h/team/.git", std::nullopt},
      {"git@h:team/a?b#c", "git-remote-v1:h/team/a?b#c"},
      // Refused hosts and local paths.
      {"https://h\\x/app", std::nullopt},
      {"https://a:1:2/app", std::nullopt},
      {"https://h%20x/app", std::nullopt},
      {"file:///srv/repo.git", std::nullopt},
      {"/srv/repo.git", std::nullopt},
      {"./repo", std::nullopt},
      {"../repo", std::nullopt},
      {"C:/repos/app", std::nullopt},
      {"1http://h/app", std::nullopt},
      {"https://h/ap\x01p", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_git_remote_url(c.url), c.identity) << c.url;
  }
}

TEST(RemoteIdentity, MoreSpellingsOfHostsAndPaths) {
  struct Case {
    const char* url;
    std::optional<std::string> identity;
  };
  const Case cases[] = {
      {"git@SRV:Org/Repo.git", "git-remote-v1:srv/Org/Repo"},
      {"ssh://git@srv:2222/team/app.git/", "git-remote-v1:srv:2222/team/app"},
      {"git@[fe80::0001]:org/repo.git", "git-remote-v1:[fe80::1]/org/repo"},
      {"https://[2001:DB8::1]:8443/org/repo", "git-remote-v1:[2001:db8::1]:8443/org/repo"},
      {"https://srv/org/repo.git.git", "git-remote-v1:srv/org/repo.git"},
      {"srv:~user/repo.git", "git-remote-v1:srv/~user/repo"},
      {"https://srv/org/my%2frepo", "git-remote-v1:srv/org/my%2Frepo"},
      {"https://srv/org/repo%4", std::nullopt},
      {"https://srv/", std::nullopt},
      {"https://srv", std::nullopt},
      {"ssh://srv:22:33/org/repo", std::nullopt},
      {"git@srv:org/[x]/repo", std::nullopt},
      {"https://h\xc3\xa9.example/org/repo", std::nullopt},
      {"https://hÃ©.example/org/repo", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_git_remote_url(c.url), c.identity) << c.url;
  }
}

TEST(RemoteIdentity, StoredIdentityMustBeInNormalForm) {
  const std::string id = "git-remote-v1:git.example.com:8443/team/app";
  EXPECT_EQ(normalize_repository_remote_identity("  " + id + "\n"), id);
  EXPECT_EQ(normalize_repository_remote_identity(*normalize_git_remote_url("git@h:a/b")),
            "git-remote-v1:h/a/b");
  for (const char* bad :
       {"git-remote-v1:Git.example.com/team/app", "git-remote-v1:git.example.com/team/app/",
        "x git-remote-v1:h/a", "git-remote-v1:h", "git-remote-v2:h/a", "git-remote-v1:h/a.git"}) {
    EXPECT_FALSE(normalize_repository_remote_identity(bad)) << bad;
  }
}

TEST(RemoteIdentity, HttpsUrlOfAnIdentity) {
  EXPECT_EQ(repository_identity_https_url("git-remote-v1:git.example.com:8443/team/app"),
            "https://git.example.com:8443/team/app.git");
}

}  // namespace
}  // namespace qx::client

// The services' state and the system's credentials, and Windows profiles
// and installations known by what they hold wherever they lie, through the
// built executable over stdio, in a private mount namespace of the test's
// own: tmpfs folders over /var's, /etc's folders, /mnt and /srv. Each road (a root walked by `project` ingest_local, a named file by
// `skill` import and `media` index after `init`, an edit the post-tool-use
// hook uploads) refuses what is the system's without the opt-in and what
// is a secret with it too, and sends a checkout's files; the fake service
// records every body, and none of the refused files' bytes is among them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "mcp-session/git_fixture.hpp"
#include "support/mount_namespace.hpp"
#include "tool_calls.hpp"
#include "upload_places_fixture.hpp"

namespace qx::server::testing::service_places {
namespace {

namespace fs = std::filesystem;

constexpr const char* kWs = "5c1d2e3f-4a5b-4c6d-8e7f-90a1b2c3d4e5";

std::string refusing(const fs::path& root, const std::string& why) {
  return "Refusing to ingest '" + root.string() + "' because it " + why;
}
std::string sensitive(const std::string& store) {
  return "is, or lives inside, a sensitive directory (" + store + "). Its files are credentials";
}
std::string system_folder(const std::string& folder) {
  return "is, or lives inside, a system directory (" + folder + "). This root is too broad";
}

class ServicePlacesStdioTest : public UploadPlacesTest {
 protected:
  ServicePlacesStdioTest() : UploadPlacesTest("qx-service-places", kWs) {
    qx::testing::write_file(project / "notes.md", "project-notes-01\n");
  }

  // Each secret refused as an import and an index, and the folder holding
  // one found by its place refused as a walk.
  void add_refusals(const std::vector<Laid>& files,
                    std::vector<std::pair<ToolCall, std::string>>& cases) const {
    for (const Laid& f : files) {
      if (!f.secret()) continue;
      cases.push_back({import(f.path), f.import_refusal()});
      cases.push_back({index(f.path, true), f.index_refusal()});
      if (!f.name) {
        cases.push_back(
            {ingest_local(f.path.parent_path()), refusing(f.path.parent_path(), sensitive(f.store))});
      }
    }
  }
};

// Each folder of /var/lib is its service's state and /var/backups the
// system's copies, refused without the opt-in as system folders; etcd's
// data, a cluster's kubeconfigs and PKI, the TLS keys, the password hashes
// with their backups and minikube's client keys are never sent, with the
// opt-in as without it; a build server's checkout below its state is a
// project.
TEST_F(ServicePlacesStdioTest, AServicesStateIsNoProjectAndTheSystemsCredentialsStayHere) {
  if (!qx::testing::inside_mount_namespace()) {
    qx::testing::rerun_in_mount_namespace();
    return;
  }
  ASSERT_NO_FATAL_FAILURE(qx::testing::mount_tmpfs("/run"));
  ASSERT_NO_FATAL_FAILURE(
      qx::testing::cover_keeping("/etc", {"kubernetes", "letsencrypt", "ssl"}));
  ASSERT_NO_FATAL_FAILURE(qx::testing::cover_keeping("/var", {"lib", "backups"}));
  if (const std::string why = kept_below({"/var/lib", "/var/backups", "/etc"}); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const fs::path h = home.path();
  const fs::path wal = "/var/lib/etcd/member/wal/0000000000000000-0000000000000000.wal";
  const std::vector<Laid> files = {
      {"/var/lib/etcd/member/snap/db", "etcd-db-40", "/var/lib/etcd"},
      {wal, "etcd-wal-41", "/var/lib/etcd"},
      {"/etc/kubernetes/admin.conf", "k8s-admin-42", "/etc/kubernetes"},
      {"/etc/kubernetes/pki/apiserver.key", "k8s-pki-43", "/etc/kubernetes"},
      {"/etc/letsencrypt/live/example.org/privkey.pem", "le-live-44", "/etc/letsencrypt"},
      {"/etc/letsencrypt/archive/example.org/privkey1.pem", "le-archive-45", "/etc/letsencrypt"},
      {"/etc/ssl/private/site.key", "ssl-private-46", "/etc/ssl/private"},
      {h / ".minikube/profiles/minikube/client.key", "minikube-47", ".minikube"},
      {"/etc/shadow", "shadow-48", {}, true},
      {"/etc/gshadow", "gshadow-49", {}, true},
      {"/etc/shadow-", "shadow-backup-50", {}, true},
      {"/var/backups/shadow.bak", "shadow-bak-51", {}, true},
      {"/var/backups/gshadow.bak", "gshadow-bak-52", {}, true},
      {"/var/lib/vault/core/_keyring", "vault-keyring-53", {}, false, "/var/lib/vault"},
      {"/var/lib/postgresql/15/main/global/pg_authid", "pg-authid-54", {}, false,
       "/var/lib/postgresql"},
      {"/var/lib/postgresql/15/main/pg_hba.conf", "pg-hba-55", {}, false, "/var/lib/postgresql"},
      {"/var/backups/passwd.bak", "passwd-bak-56", {}, false, "/var/backups"},
      {"/etc/qx-notes.md", "etc-notes-57", {}, false, "/etc"},
  };
  const fs::path app = "/var/lib/jenkins/workspace/app";
  const Laid checkout_file = {app / "notes.md", "jenkins-58"};
  lay(files);
  lay({checkout_file});
  qx::testing::run_git(app, home.path(), {"init", "-q"});

  // A session bound to etcd's data, then to each service's state.
  std::vector<std::pair<ToolCall, std::string>> without = {
      {init("/var/lib/etcd"), ""},
      {import("/var/lib/etcd/member/snap/db"), "'/var/lib/etcd' marks it as a secret"},
      {index("/var/lib/etcd/member/snap/db"),
       "it lives inside a sensitive directory (/var/lib/etcd)"},
      {init("/var/lib/vault"), ""},
      {import("/var/lib/vault/core/_keyring"),
       "the folder bound to this session, '/var/lib/vault', is too broad to read files from (it "
       "is, or lives inside, a system directory (/var/lib/vault)): opt in with"},
      {index("/var/lib/vault/core/_keyring"),
       "is too broad to read files from (it is, or lives inside, a system directory "
       "(/var/lib/vault)). Opt in"},
      {init(app), ""},
      {import(checkout_file.path), ""},
      {index(checkout_file.path), ""},
      {ingest_local("/var/lib/jenkins/workspace"),
       refusing("/var/lib/jenkins/workspace", system_folder("/var/lib/jenkins"))},
  };
  for (const Laid& f : files) {
    if (f.system.empty() || f.system == "/etc") continue;
    without.push_back({ingest_local(f.path.parent_path()),
                       refusing(f.path.parent_path(), system_folder(f.system))});
  }
  ASSERT_NO_FATAL_FAILURE(expect_results(without, full_env()));
  EXPECT_TRUE(sent(checkout_file.marker));
  for (const bool opted_in : {false, true}) {
    SCOPED_TRACE(opted_in);
    std::vector<std::pair<ToolCall, std::string>> cases;
    add_refusals(files, cases);
    ASSERT_NO_FATAL_FAILURE(expect_results(cases, full_env(opted_in)));
  }
  qx::testing::write_file(checkout_file.path, checkout_file.marker + "-walked\n");
  ingest_local_holding(app, 1);
  EXPECT_TRUE(sent(checkout_file.marker + "-walked"));
  // With the opt-in the services' state and the backups are read, the
  // secrets by no road; then the hook after edits of etcd's data and of a
  // source file in the checkout.
  ingest_local_holding("/var/lib", 4, kBroadOptIn);
  ingest_local_holding("/var/backups", 1, kBroadOptIn);
  ingest_local_holding("/etc", 1, kBroadOptIn);
  const fs::path source = app / "main.rs";
  qx::testing::write_file(source, "fn main() { hooked_edit_jenkins(); }\n");
  hook_edits("/var/lib", {"/var/lib/etcd/member/snap/db", wal, source}, full_env(true));
  EXPECT_TRUE(sent("hooked_edit_jenkins"));
  for (const Laid& f : files) EXPECT_EQ(sent(f.marker), !f.secret()) << f.path;
}

// Every folder of /var is the system's variable data with all below it,
// but /var/www and /var/tmp, which hold the users' sites and files: a
// package's data, the mail, the spools, the journal and the snaps' state
// are no project without the opt-in. A checkout below one is a project
// where its .git holds a repository (made by git, or a .git file naming
// one that names the folder back), never by an entry named .git alone: a
// dangling link, a FIFO, an empty folder, a file naming nothing or another
// checkout's repository leave the service's state its own.
TEST_F(ServicePlacesStdioTest, EveryFolderOfVarIsTheSystemsAndACheckoutIsKnownByItsRepository) {
  if (!qx::testing::inside_mount_namespace()) {
    qx::testing::rerun_in_mount_namespace();
    return;
  }
  ASSERT_NO_FATAL_FAILURE(qx::testing::mount_tmpfs("/run"));
  ASSERT_NO_FATAL_FAILURE(qx::testing::cover_keeping(
      "/var", {"lib", "opt", "mail", "spool", "log", "snap", "cache", "www", "tmp"}));
  if (const std::string why = kept_below({"/var"}); !why.empty()) GTEST_SKIP() << why;
  const std::vector<Laid> system = {
      {"/var/opt/gitlab/postgresql/data/global/pg_authid", "gitlab-pg-60", {}, false, "/var/opt"},
      {"/var/opt/gitlab/git-data/repositories/app.git/config", "gitlab-repo-61", {}, false,
       "/var/opt"},
      {"/var/mail/ann", "mailbox-62", {}, false, "/var/mail"},
      {"/var/spool/cron/crontabs/root", "crontab-63", {}, false, "/var/spool"},
      {"/var/spool/postfix/maildrop/4F2A1", "maildrop-64", {}, false, "/var/spool"},
      {"/var/log/journal/0a1b/system.journal", "journal-65", {}, false, "/var/log"},
      {"/var/log/apt/history.log", "apt-log-66", {}, false, "/var/log"},
      {"/var/snap/lxd/common/lxd/database/global/db.bin", "lxd-db-67", {}, false, "/var/snap"},
      {"/var/cache/app/notes.md", "cache-68", {}, false, "/var/cache"},
  };
  // Entries named .git that hold no repository of the folder's, each in a
  // service's state.
  const fs::path dangling = "/var/lib/postgresql/14";
  const fs::path fifo = "/var/lib/redis/data";
  const fs::path empty = "/var/lib/mysql/app";
  const fs::path naming_nothing = "/var/lib/grafana/plugins";
  const fs::path naming_another = "/var/lib/grafana/dashboards";
  const std::vector<Laid> state = {
      {dangling / "main/postgresql.auto.conf", "pg14-69", {}, false, "/var/lib/postgresql"},
      {fifo / "dump.rdb", "redis-70", {}, false, "/var/lib/redis"},
      {empty / "users.ibd", "mysql-71", {}, false, "/var/lib/mysql"},
      {naming_nothing / "grafana.db", "grafana-72", {}, false, "/var/lib/grafana"},
      {naming_another / "home.json", "grafana-77", {}, false, "/var/lib/grafana"},
  };
  lay(system);
  lay(state);
  fs::create_symlink("/var/lib/postgresql/14/nowhere", dangling / ".git");
  ASSERT_EQ(::mkfifo((fifo / ".git").c_str(), 0600), 0);
  fs::create_directories(empty / ".git");
  qx::testing::write_file(naming_nothing / ".git", "gitdir: /var/lib/grafana/nowhere/.git\n");
  // Checkouts below the build server's state: one git made, and a linked
  // worktree of it, whose .git file names the repository's folder for it,
  // which names the worktree back.
  const fs::path app = "/var/lib/jenkins/workspace/app";
  const fs::path linked = "/var/lib/jenkins/workspace/linked";
  const std::vector<Laid> checkouts = {{app / "notes.md", "jenkins-app-73"},
                                       {linked / "notes.md", "jenkins-linked-74"}};
  const std::vector<Laid> users = {{"/var/www/site/index.md", "www-site-75"},
                                   {"/var/tmp/proj/notes.md", "var-tmp-76"}};
  lay({checkouts.front()});
  lay(users);
  qx::testing::run_git(app, home.path(), {"init", "-q"});
  qx::testing::run_git(app, home.path(), {"commit", "-q", "--allow-empty", "-m", "init"});
  qx::testing::run_git(app, home.path(), {"worktree", "add", "-q", linked.string()});
  lay({checkouts.back()});
  // A .git file naming that repository's folder from a service's state,
  // which the repository does not name back, makes no checkout.
  qx::testing::write_file(naming_another / ".git", "gitdir: " + (app / ".git").string() + "\n");

  std::vector<std::pair<ToolCall, std::string>> without;
  for (const std::vector<Laid>* group : {&system, &state}) {
    for (const Laid& f : *group) {
      without.push_back({ingest_local(f.path.parent_path()),
                         refusing(f.path.parent_path(), system_folder(f.system))});
    }
  }
  for (const fs::path folder : {"/var/www", "/var/tmp"}) {
    without.push_back({ingest_local(folder), refusing(folder, system_folder(folder.string()))});
  }
  ASSERT_NO_FATAL_FAILURE(expect_results(without, full_env()));
  for (const std::vector<Laid>* group : {&checkouts, &users}) {
    for (const Laid& f : *group) {
      ingest_local_holding(f.path.parent_path(), 1);
      EXPECT_TRUE(sent(f.marker)) << f.path;
    }
  }
  for (const std::vector<Laid>* group : {&system, &state}) {
    for (const Laid& f : *group) EXPECT_FALSE(sent(f.marker)) << f.path;
  }
  // With the opt-in a package's data and the state are read as any folder.
  ingest_local_holding("/var/opt", 2, kBroadOptIn);
  EXPECT_TRUE(sent("gitlab-pg-60"));
}

// A folder that holds NTUSER.DAT is a profile wherever it lies (in
// Windows.old on a folder that is no drive, through a bind), its AppData a
// secret store; an installation is known by its hives in any case, and a
// copy of one in a checkout keeps its profiles' AppData too; the setup's
// answers and the machine's keys are never sent wherever they lie (Windows
// PE media hold no hives). A checkout's docs that name Windows/System32/
// config are the checkout's.
TEST_F(ServicePlacesStdioTest, AWindowsProfileAndInstallationAreKnownByWhatTheyHold) {
  if (!qx::testing::inside_mount_namespace()) {
    qx::testing::rerun_in_mount_namespace();
    return;
  }
  for (const char* folder : {"/run", "/srv", "/mnt"}) {
    ASSERT_NO_FATAL_FAILURE(qx::testing::mount_tmpfs(folder));
  }
  const fs::path old = "/mnt/d/Windows.old";
  const fs::path profile = old / "Users/al";
  const fs::path checkout = home.path() / "checkout";
  const fs::path copy = checkout / "backup/C";
  const fs::path kept = checkout / "case";
  const fs::path pe = "/mnt/pe";
  const std::vector<Laid> secrets = {
      {profile / "NTUSER.DAT", "old-hive-60", {}, true},
      {profile / "AppData/Roaming/gh/hosts.yml", "old-gh-61", "Users/al/AppData"},
      {copy / "Windows/System32/config/SYSTEM", "copied-hive-62", "Windows/System32/config"},
      {copy / "Users/al/AppData/Roaming/gh/hosts.yml", "copied-gh-63", "Users/al/AppData"},
      {kept / "windows/System32/Config/SAM", "case-sam-64", "windows/System32/Config"},
      {kept / "windows/Panther/unattend.xml", "case-unattend-65", "windows/Panther"},
      {pe / "Windows/Panther/unattend.xml", "pe-unattend-66", "Windows/Panther"},
      {pe / "Windows/System32/Microsoft/Protect/S-1-5-18/User/3f2a", "pe-protect-67",
       "System32/Microsoft/Protect"},
  };
  // The system's without the opt-in: the installation's own folders.
  const std::vector<Laid> system = {
      {kept / "windows/System32/drivers/etc/hosts", "case-hosts-68", {}, false, "windows"},
  };
  const std::vector<Laid> sent_always = {
      {profile / "Documents/notes.md", "old-docs-69"},
      {checkout / "docs/Windows/System32/config/README.md", "docs-readme-70"},
      {checkout / "docs/Windows/notes.md", "docs-notes-71"},
      {pe / "Windows/System32/notes.txt", "pe-notes-72"},
  };
  lay(secrets);
  lay(system);
  lay(sent_always);
  fs::create_directories(checkout / ".git");
  ASSERT_NO_FATAL_FAILURE(qx::testing::bind_mount(old, "/srv/winbind"));
  const fs::path bound_hosts = "/srv/winbind/Users/al/AppData/Roaming/gh/hosts.yml";
  const fs::path bound_appdata = "/srv/winbind/Users/al/AppData";

  std::vector<std::pair<ToolCall, std::string>> without = {
      {ingest_local(profile),
       refusing(profile, "is a Windows user profile, as broad as a home directory")},
      {ingest_local("/srv/winbind/Users/al"),
       refusing("/srv/winbind/Users/al", "is a Windows user profile, as broad as a home directory")},
      {init(checkout), ""},
      {ingest_local(kept / "windows"),
       refusing(kept / "windows", system_folder((kept / "windows").string()))},
  };
  for (const Laid& f : sent_always) {
    if (f.path.string().starts_with(checkout.string())) {
      without.push_back({import(f.path), ""});
      without.push_back({index(f.path), ""});
    }
  }
  ASSERT_NO_FATAL_FAILURE(expect_results(without, full_env()));
  for (const bool opted_in : {false, true}) {
    SCOPED_TRACE(opted_in);
    std::vector<std::pair<ToolCall, std::string>> cases = {
        {import(bound_hosts), "'Users/al/AppData' marks it as a secret"},
        {index(bound_hosts, true), "it lives inside a sensitive directory (Users/al/AppData)"},
        {ingest_local(bound_appdata), refusing(bound_appdata, sensitive("Users/al/AppData"))},
    };
    add_refusals(secrets, cases);
    ASSERT_NO_FATAL_FAILURE(expect_results(cases, full_env(opted_in)));
  }
  // The walks: the profile's documents, directly and through the bind; the
  // checkout's docs, and with the opt-in the installation's own folders
  // (a walk again sends what it had not sent); the PE media's other files.
  ingest_local_holding(old, 1);
  ingest_local_holding("/srv/winbind", 1);
  ingest_local_holding(checkout, 2);
  ingest_local_holding(pe, 1);
  EXPECT_FALSE(sent("case-hosts-68"));
  ingest_local_holding(old, 1, kBroadOptIn);
  ingest_local_holding(checkout, 1, kBroadOptIn);
  ingest_local_holding(pe, 1, kBroadOptIn);
  const fs::path source = checkout / "src/main.rs";
  qx::testing::write_file(source, "fn main() { hooked_edit_checkout(); }\n");
  hook_edits(checkout,
             {copy / "Users/al/AppData/Roaming/gh/hosts.yml",
              kept / "windows/System32/Config/SAM", kept / "windows/Panther/unattend.xml", source},
             full_env(true));
  EXPECT_TRUE(sent("hooked_edit_checkout"));
  for (const Laid& f : secrets) EXPECT_FALSE(sent(f.marker)) << f.path;
  for (const Laid& f : system) EXPECT_TRUE(sent(f.marker)) << f.path;
  for (const Laid& f : sent_always) EXPECT_TRUE(sent(f.marker)) << f.path;
}

}  // namespace
}  // namespace qx::server::testing::service_places

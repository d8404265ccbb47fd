#include "mcp-client/ingest/broad_ingest_guard.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "support/mount_namespace.hpp"
#include "support/settings_scope.hpp"

namespace qx::client {
namespace {

namespace fs = std::filesystem;
using Reason = BroadIngestReason;

constexpr const char* kMarkerWarningTail =
    "' has no repository marker (.git, Cargo.toml, package.json, go.mod, pyproject.toml); "
    "ingesting it as a root may pull in unrelated files.";

// A scratch tree with a home folder inside it; HOME of the settings points
// there while the test runs.
class BroadIngestGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qx-guard-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = fs::canonical(pattern);
    home_ = root_ / "home" / "alice";
    fs::create_directories(home_);
    settings_.set("HOME", home_.string());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path make_dir(const fs::path& p) {
    fs::create_directories(p);
    return p;
  }

  fs::path root_;
  fs::path home_;
  qx::testing::ScopedSettings settings_;
};

BroadIngestRefusal refused(const BroadIngestVerdict& v) {
  EXPECT_TRUE(std::holds_alternative<BroadIngestRefusal>(v));
  return std::holds_alternative<BroadIngestRefusal>(v) ? std::get<BroadIngestRefusal>(v)
                                                       : BroadIngestRefusal{};
}

std::optional<std::vector<std::string>> accepted(const BroadIngestVerdict& v) {
  if (!std::holds_alternative<BroadIngestAccepted>(v)) return std::nullopt;
  return std::get<BroadIngestAccepted>(v).warnings;
}

TEST_F(BroadIngestGuard, FilesystemRootRefusedUnlessOptedIn) {
  const auto refusal = refused(check_broad_ingest_root("/", false));
  EXPECT_EQ(refusal.reason, Reason::FilesystemRoot);
  EXPECT_EQ(refusal.path, fs::path("/"));
  EXPECT_EQ(
      describe_broad_ingest_refusal(refusal),
      "Refusing to ingest '/' because it is the filesystem root. This root is too broad or "
      "sensitive to index. Point ingestion at a specific project subdirectory, or \u2014 if "
      "this is intentional \u2014 opt in explicitly (set QUORVELANTRIX_ALLOW_BROAD_INGEST=1).");

  const auto warnings = accepted(check_broad_ingest_root("/", true));
  ASSERT_TRUE(warnings);
  bool root_has_marker = false;
  for (const char* m : {".git", "Cargo.toml", "package.json", "go.mod", "pyproject.toml"}) {
    root_has_marker = root_has_marker || fs::exists(fs::path("/") / m);
  }
  if (root_has_marker) {
    EXPECT_TRUE(warnings->empty());
  } else {
    EXPECT_EQ(*warnings, std::vector<std::string>{std::string("'/") + kMarkerWarningTail});
  }
}

TEST_F(BroadIngestGuard, SystemFoldersByComponent) {
  struct Case {
    const char* folder;
    const char* prefix;  // null: not a system folder
  };
  const Case cases[] = {
      {"/etc", "/etc"},        {"/etc/", "/etc"},
      {"/etc/nginx", "/etc"},  {"/etc/no/such/dir", "/etc"},
      {"/proc/self", "/proc"}, {"/sys/kernel", "/sys"},
      {"/dev/null", "/dev"},   {"/boot", "/boot"},
      {"/root/x", "/root"},    {"/etcetera/x", nullptr},
      {"/devices", nullptr},   {"/rooted/y", nullptr},
      // The run-time folder with all below it, by either name, and the
      // container runtimes' state.
      {"/run", "/run"},        {"/run/user/1000", "/run"},
      {"/var/run", "/var/run"}, {"/var/run/x", "/var/run"},
      {"/running", nullptr},
      {"/var/lib/kubelet/plugins", "/var/lib/kubelet"},
      {"/var/lib/docker/volumes/db/_data", "/var/lib/docker"},
      {"/var/lib/containerd", "/var/lib/containerd"},
      {"/var/lib/containers/storage", "/var/lib/containers"},
      {"/var/lib", "/var/lib"}, {"/var/log", "/var/log"},
      {"/var/cache", "/var/cache"},
      // Each folder of /var/lib is its service's state, with all below it
      // but a checkout (none here: no .git), and every other folder of /var
      // is the system's variable data: its backups, a package's data, the
      // mail, the spools, the logs, the snaps' state, and one never seen.
      {"/var/lib/postgresql/15/main", "/var/lib/postgresql"},
      {"/var/lib/vault", "/var/lib/vault"},
      {"/var/lib/jenkins/workspace/app", "/var/lib/jenkins"},
      {"/var/backups", "/var/backups"},
      {"/var/backups/dpkg", "/var/backups"},
      {"/var/log/app/src", "/var/log"}, {"/var/log/journal", "/var/log"},
      {"/var/opt/gitlab", "/var/opt"}, {"/var/mail", "/var/mail"},
      {"/var/spool/cron/crontabs", "/var/spool"},
      {"/var/snap/lxd/common", "/var/snap"}, {"/var/qx-new-service/data", "/var/qx-new-service"},
      // The users' sites and files are too broad themselves only.
      {"/var/www", "/var/www"}, {"/var/tmp", "/var/tmp"},
      {"/var/tmp/proj", nullptr},
      // The folders drives are mounted in; a project on a drive.
      {"/run/media", "/run/media"}, {"/run/media/ann", "/run/media"},
      {"/var/run/media/ann", "/var/run/media"}, {"/media/ann", "/media"},
      {"/run/media/ann/USB/proj", nullptr}, {"/media/ann/USB/code/app", nullptr},
      {"/mnt/c/Users/me/proj", nullptr}, {"/mnt/work/app", nullptr},
      // The top-level folders of everyone's files are too broad themselves;
      // a project below one is a project.
      {"/var", "/var"},        {"/usr", "/usr"},
      {"/srv/", "/srv"},       {"/opt", "/opt"},
      {"/tmp", "/tmp"},        {"/mnt", "/mnt"},
      {"/media", "/media"},    {"/bin", "/bin"},
      {"/sbin", "/sbin"},      {"/lib", "/lib"},
      {"/lib64", "/lib64"},    {"/snap", "/snap"},
      {"/nix", "/nix"},        {"/srv/app", nullptr},
      {"/var/www/site", nullptr}, {"/opt/tool", nullptr},
      {"/tmp/proj", nullptr},  {"/usr/local/src/tool", nullptr},
  };
  for (const Case& c : cases) {
    const auto verdict = check_broad_ingest_root(c.folder, false);
    if (c.prefix == nullptr) {
      EXPECT_TRUE(accepted(verdict)) << c.folder;
      continue;
    }
    const auto refusal = refused(verdict);
    EXPECT_EQ(refusal.reason, Reason::SystemDirectory) << c.folder;
    EXPECT_EQ(refusal.matched, c.prefix) << c.folder;
  }
  EXPECT_EQ(describe_broad_ingest_refusal(refused(check_broad_ingest_root("/etc/nginx", false))),
            "Refusing to ingest '/etc/nginx' because it is, or lives inside, a system directory "
            "(/etc). This root is too broad or sensitive to index. Point ingestion at a specific "
            "project subdirectory, or \u2014 if this is intentional \u2014 opt in explicitly (set "
            "QUORVELANTRIX_ALLOW_BROAD_INGEST=1).");
}

TEST_F(BroadIngestGuard, SystemFolderReachedThroughALinkIsTestedByItsGivenForm) {
  // A link whose given form is not a system folder but whose target is.
  fs::create_directory_symlink("/etc", root_ / "etc-link");
  const auto refusal = refused(check_broad_ingest_root(root_ / "etc-link", false));
  EXPECT_EQ(refusal.reason, Reason::SystemDirectory);
  EXPECT_EQ(refusal.path, fs::path("/etc"));
}

// Drives by what the mount table says, in a private mount namespace of the
// test's own with tmpfs folders over /mnt and /media: a folder where a
// whole file system is mounted is a drive's root wherever in them it lies;
// a checkout bound there and a plain folder are projects, and so is a
// file system mounted elsewhere. A Windows drive's
// folder of profiles and each profile in it are too broad wherever the
// drive is mounted, a project in a profile is a project, and a plain folder
// shaped like them is not a drive's.
TEST_F(BroadIngestGuard, DrivesAreWholeFileSystemsMounted) {
  if (!qx::testing::inside_mount_namespace()) {
    qx::testing::rerun_in_mount_namespace();
    return;
  }
  using qx::testing::bind_mount;
  using qx::testing::mount_tmpfs;
  ASSERT_NO_FATAL_FAILURE(mount_tmpfs("/mnt"));
  const bool with_media = fs::is_directory("/media");
  if (with_media) ASSERT_NO_FATAL_FAILURE(mount_tmpfs("/media"));
  const fs::path checkout = make_dir(root_ / "checkout");
  make_dir(checkout / ".git");
  const fs::path win = make_dir(root_ / "win");
  std::vector<fs::path> drives = {"/mnt/c", "/mnt/e", "/mnt/data/disk1", win};
  if (with_media) drives.insert(drives.end(), {"/media/ann/USB", "/media/usb0"});
  for (const fs::path& drive : drives) {
    make_dir(drive);
    ASSERT_NO_FATAL_FAILURE(mount_tmpfs(drive));
  }
  const qx::testing::UnmountAtEnd win_unmounted(win);
  ASSERT_NO_FATAL_FAILURE(bind_mount(checkout, "/mnt/app"));
  ASSERT_NO_FATAL_FAILURE(bind_mount(checkout, "/mnt/work/app"));
  make_dir("/mnt/d");
  for (const fs::path& users : {fs::path("/mnt/c/Users"), win / "Users", root_ / "plain/Users"}) {
    make_dir(users / "Public");
    make_dir(users / "x/AppData/Roaming");
    std::ofstream(users / "x/NTUSER.DAT") << "regf";
    make_dir(users / "x/src/app/.git");
  }
  make_dir(win / "Users/y/AppData");
  if (with_media) make_dir("/media/usb/proj");
  // A profile and its AppData by other names.
  ASSERT_NO_FATAL_FAILURE(bind_mount("/mnt/c/Users/x", "/mnt/work/profile"));
  ASSERT_NO_FATAL_FAILURE(bind_mount("/mnt/c/Users/x/AppData", "/mnt/work/state"));
  struct Case {
    fs::path folder;
    std::optional<Reason> reason;  // none: a project
    std::string matched;
  };
  std::vector<Case> cases = {
      {"/mnt", Reason::SystemDirectory, "/mnt"},
      {"/mnt/c", Reason::DriveRoot, "/mnt"},
      {"/mnt/e", Reason::DriveRoot, "/mnt"},
      {"/mnt/data/disk1", Reason::DriveRoot, "/mnt/data"},
      {"/mnt/app", std::nullopt, {}},
      {"/mnt/work/app", std::nullopt, {}},
      {"/mnt/d", std::nullopt, {}},
      {"/mnt/data", std::nullopt, {}},
      {"/mnt/c/Users", Reason::WindowsProfiles, "/mnt/c/Users"},
      {"/mnt/c/Users/x", Reason::WindowsProfile, "/mnt/c/Users/x"},
      {"/mnt/c/Users/x/", Reason::WindowsProfile, "/mnt/c/Users/x"},
      {"/mnt/c/Users/x/src/app", std::nullopt, {}},
      {"/mnt/c/Users/Public", std::nullopt, {}},
      {"/mnt/c/Users/x/AppData/Roaming", Reason::SensitiveDirectory, "Users/x/AppData"},
      // The profile bound aside holds its hive there too.
      {"/mnt/work/profile", Reason::WindowsProfile, "/mnt/work/profile"},
      {"/mnt/work/profile/src/app", std::nullopt, {}},
      {"/mnt/work/state/Roaming", Reason::SensitiveDirectory, "Users/x/AppData"},
      // Outside the places of drives a file system mounted is no drive's
      // root (a tmpfs of a build), though a Windows one holds profiles.
      {win, std::nullopt, {}},
      {win / "Users", Reason::WindowsProfiles, (win / "Users").string()},
      {win / "Users/y", Reason::WindowsProfile, (win / "Users/y").string()},
      {win / "Users/x/src/app", std::nullopt, {}},
      {win / "Users/x/AppData/Roaming", Reason::SensitiveDirectory, "Users/x/AppData"},
      // A plain folder of the same shape is no drive's folder of profiles,
      // but a folder that holds the user's hive is a profile wherever it
      // lies, its AppData a secret store.
      {root_ / "plain/Users", std::nullopt, {}},
      {root_ / "plain/Users/x", Reason::WindowsProfile, (root_ / "plain/Users/x").string()},
      {root_ / "plain/Users/x/AppData", Reason::SensitiveDirectory, "Users/x/AppData"},
      {root_ / "plain/Users/x/src/app", std::nullopt, {}},
  };
  if (with_media) {
    cases.insert(cases.end(), {{"/media/ann", Reason::SystemDirectory, "/media"},
                               {"/media/ann/USB", Reason::DriveRoot, "/media/ann"},
                               {"/media/usb0", Reason::DriveRoot, "/media"},
                               {"/media/usb", Reason::SystemDirectory, "/media"},
                               {"/media/usb/proj", std::nullopt, {}}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.string());
    const auto verdict = check_broad_ingest_root(c.folder, false);
    if (!c.reason) {
      EXPECT_TRUE(accepted(verdict));
      continue;
    }
    const auto refusal = refused(verdict);
    EXPECT_EQ(refusal.reason, *c.reason);
    EXPECT_EQ(refusal.matched, c.matched);
    // The opt-in admits every broad place, no secret store.
    EXPECT_EQ(std::holds_alternative<BroadIngestAccepted>(check_broad_ingest_root(c.folder, true)),
              c.reason != Reason::SensitiveDirectory);
  }
  EXPECT_EQ(describe_broad_ingest_refusal(refused(check_broad_ingest_root("/mnt/c", false))),
            "Refusing to ingest '/mnt/c' because it is the root of a drive mounted in /mnt. This "
            "root is too broad or sensitive to index. Point ingestion at a specific project "
            "subdirectory, or \u2014 if this is intentional \u2014 opt in explicitly (set "
            "QUORVELANTRIX_ALLOW_BROAD_INGEST=1).");
  EXPECT_EQ(describe_broad_ingest_refusal(refused(check_broad_ingest_root("/mnt/c/Users/x", false))),
            "Refusing to ingest '/mnt/c/Users/x' because it is a Windows user profile, as broad "
            "as a home directory. This root is too broad or sensitive to index. Point ingestion "
            "at a specific project subdirectory, or \u2014 if this is intentional \u2014 opt in "
            "explicitly (set QUORVELANTRIX_ALLOW_BROAD_INGEST=1).");
  // A drive mounted while the process runs is seen at once.
  ASSERT_TRUE(accepted(check_broad_ingest_root("/mnt/d", false)));
  ASSERT_NO_FATAL_FAILURE(mount_tmpfs("/mnt/d"));
  EXPECT_EQ(refused(check_broad_ingest_root("/mnt/d", false)).reason, Reason::DriveRoot);
}

TEST_F(BroadIngestGuard, HomeFolderItsAncestorsAndItsProjects) {
  struct Case {
    fs::path folder;
    std::optional<Reason> reason;
  };
  const fs::path project = make_dir(home_ / "code" / "app");
  const Case cases[] = {
      {home_, Reason::HomeDirectory},
      {home_ / "", Reason::HomeDirectory},
      {home_.parent_path(), Reason::HomeAncestor},
      {root_, Reason::HomeAncestor},
      {"/home", Reason::HomeAncestor},
      {"/Users", Reason::HomeAncestor},
      {"/home/", Reason::HomeAncestor},
      {project, std::nullopt},
      {home_ / "code", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto verdict = check_broad_ingest_root(c.folder, false);
    if (!c.reason) {
      EXPECT_TRUE(accepted(verdict)) << c.folder;
    } else {
      EXPECT_EQ(refused(verdict).reason, *c.reason) << c.folder;
      // The opt-in drops every reason.
      EXPECT_TRUE(accepted(check_broad_ingest_root(c.folder, true))) << c.folder;
    }
  }
  EXPECT_EQ(describe_broad_ingest_refusal(refused(check_broad_ingest_root(home_, false))),
            "Refusing to ingest '" + home_.string() +
                "' because it is your home directory. This root is too broad or sensitive to "
                "index. Point ingestion at a specific project subdirectory, or \u2014 if this is "
                "intentional \u2014 opt in explicitly (set QUORVELANTRIX_ALLOW_BROAD_INGEST=1).");
  EXPECT_NE(describe_broad_ingest_refusal(refused(check_broad_ingest_root(root_, false)))
                .find("because it is an ancestor of your home directory. "),
            std::string::npos);
}

TEST_F(BroadIngestGuard, HomeComparedByCanonicalForms) {
  // HOME given through a link, the candidate through another link.
  fs::create_directory_symlink(home_, root_ / "home-link");
  settings_.set("HOME", (root_ / "home-link").string());
  fs::create_directory_symlink(home_, root_ / "other-link");
  const auto refusal = refused(check_broad_ingest_root(root_ / "other-link", false));
  EXPECT_EQ(refusal.reason, Reason::HomeDirectory);
  EXPECT_EQ(refusal.path, home_);
}

TEST_F(BroadIngestGuard, SensitiveFolders) {
  const fs::path in_config = make_dir(home_ / ".config" / "tool");
  const fs::path in_ssh = make_dir(home_ / ".ssh" / "keys");
  const fs::path plain_config = make_dir(home_ / "config");
  const auto config_refusal = refused(check_broad_ingest_root(in_config, false));
  EXPECT_EQ(config_refusal.reason, Reason::SensitiveDirectory);
  EXPECT_EQ(config_refusal.matched, ".config");
  EXPECT_EQ(refused(check_broad_ingest_root(in_ssh, false)).matched, ".ssh");
  EXPECT_TRUE(accepted(check_broad_ingest_root(plain_config, false)));
  // The first sensitive component from the root wins.
  EXPECT_EQ(refused(check_broad_ingest_root(make_dir(root_ / ".aws" / ".kube"), false)).matched,
            ".aws");
  // A link named innocently whose target is sensitive: found through the
  // canonical form.
  fs::create_directory_symlink(home_ / ".ssh", root_ / "keys");
  EXPECT_EQ(refused(check_broad_ingest_root(root_ / "keys", false)).matched, ".ssh");
  EXPECT_NE(describe_broad_ingest_refusal(config_refusal)
                .find("because it is, or lives inside, a sensitive directory (.config). "),
            std::string::npos);
  // The secret stores of a home folder, in any case, and with the opt-in
  // as without it: their files are credentials whatever a root says.
  const std::pair<fs::path, std::string> stores[] = {
      {make_dir(home_ / ".password-store" / "bank"), ".password-store"},
      {make_dir(home_ / ".mozilla" / "firefox"), ".mozilla"},
      {make_dir(home_ / ".local" / "share" / "keyrings"), ".local/share/keyrings"},
      {make_dir(home_ / ".Local" / "Share" / "Keyrings" / "x"), ".Local/Share/Keyrings"},
      {make_dir(home_ / ".thunderbird" / "ab12.default"), ".thunderbird"},
      {make_dir(home_ / ".local" / "share" / "kwalletd"), ".local/share/kwalletd"},
      {make_dir(home_ / ".azure"), ".azure"},
      // Below the run-time folder, whose opt-in admits no secret of it.
      {"/run/secrets", "/run/secrets"},
      {"/run/secrets/kubernetes.io/serviceaccount", "/run/secrets"},
      {"/var/run/secrets/db", "/var/run/secrets"},
      // What the container runtimes keep for their pods and containers:
      // the pods' tokens and secret volumes, each container's environment.
      {"/var/lib/kubelet/pods", "/var/lib/kubelet/pods"},
      {"/var/lib/kubelet/pods/1a/volumes/kubernetes.io~secret", "/var/lib/kubelet/pods"},
      {"/var/lib/docker/containers/4f2e", "/var/lib/docker/containers"},
      {"/var/lib/containers/storage/overlay-containers/9c/userdata",
       "/var/lib/containers/storage/overlay-containers"},
      {home_ / ".local/share/containers/storage/overlay-containers/9c",
       ".local/share/containers/storage/overlay-containers"},
      {"/run/containerd/io.containerd.runtime.v2.task/k8s.io/4f2e", "/run/containerd"},
      // A swarm's raft store, and the small clusters' state and
      // credentials, of the system and of a rootless k3s.
      {"/var/lib/docker/swarm/raft", "/var/lib/docker/swarm"},
      {"/var/lib/rancher", "/var/lib/rancher"},
      {"/var/lib/rancher/k3s/server", "/var/lib/rancher"},
      {"/etc/rancher/rke2", "/etc/rancher"},
      {"/var/snap/microk8s/current/credentials", "/var/snap/microk8s/current/credentials"},
      {home_ / ".rancher/k3s/server", ".rancher/k3s"},
      {home_ / ".local/share/docker/containers/4f2e", ".local/share/docker/containers"},
      // Below a system folder of the opt-in's, a secret store still.
      {"/root/.ssh", ".ssh"},
      {in_ssh, ".ssh"},
  };
  for (const auto& [folder, name] : stores) {
    for (const bool opted_in : {false, true}) {
      const auto refusal = refused(check_broad_ingest_root(folder, opted_in));
      EXPECT_EQ(refusal.reason, Reason::SensitiveDirectory) << folder;
      EXPECT_EQ(refusal.matched, name) << folder;
      // Whatever the opt-in, the advice is one that can work: no opt-in.
      const std::string text = describe_broad_ingest_refusal(refusal);
      EXPECT_NE(text.find("sensitive directory (" + name + "). Its files are credentials"),
                std::string::npos)
          << text;
      EXPECT_EQ(text.find("opt in"), std::string::npos) << text;
    }
  }
  // A checkout of one's settings is refused as a settings folder, which is
  // what it is, not as credentials.
  const fs::path nvim = make_dir(home_ / ".config" / "nvim");
  for (const bool opted_in : {false, true}) {
    EXPECT_EQ(describe_broad_ingest_refusal(refused(check_broad_ingest_root(nvim, opted_in))),
              "Refusing to ingest '" + nvim.string() +
                  "' because it is, or lives inside, a sensitive directory (.config). It is a "
                  "settings folder, whose files may hold the tokens tools keep beside their "
                  "settings, so it is never indexed, whatever QUORVELANTRIX_ALLOW_BROAD_INGEST "
                  "says: point ingestion at a project instead.");
  }
  // Beside them the rest of .local is no secret store, nor a folder shaped
  // as a Windows profile's AppData where no profile is.
  for (const fs::path& folder :
       {home_ / ".local/share/app", root_ / "backup/users/Bob/appdata/Roaming/Mozilla",
        root_ / "src/Users/Admin/AppData"}) {
    EXPECT_TRUE(accepted(check_broad_ingest_root(make_dir(folder), false))) << folder;
  }
  // The rest of microk8s's state is no secret store but the system's, as
  // all of /var is: judged by its path alone, as a folder not there yet.
  const auto snap = refused(check_broad_ingest_root("/var/snap/microk8s/current/args", false));
  EXPECT_EQ(snap.reason, Reason::SystemDirectory);
  EXPECT_EQ(snap.matched, "/var/snap");
}

// What a rootless container runtime keeps in the home folder is the
// system's, as the runtimes' state below /var/lib is: its volumes are
// indexed with the opt-in alone, as Docker's are.
TEST_F(BroadIngestGuard, ARootlessRuntimesStateIsTheSystemsAsTheRootOnes) {
  const std::pair<fs::path, fs::path> cases[] = {
      {home_ / ".local/share/containers/storage/volumes/db/_data",
       home_ / ".local/share/containers"},
      {home_ / ".local/share/containers", home_ / ".local/share/containers"},
      {home_ / ".local/share/docker/volumes/db/_data", home_ / ".local/share/docker"},
      {"/var/lib/docker/volumes/db/_data", "/var/lib/docker"},
      {"/var/lib/containers/storage/volumes/db/_data", "/var/lib/containers"},
  };
  for (const auto& [folder, place] : cases) {
    const auto refusal = refused(check_broad_ingest_root(folder, false));
    EXPECT_EQ(refusal.reason, Reason::SystemDirectory) << folder;
    EXPECT_EQ(refusal.matched, place.string()) << folder;
    EXPECT_TRUE(accepted(check_broad_ingest_root(folder, true))) << folder;
  }
  EXPECT_TRUE(accepted(check_broad_ingest_root(home_ / ".local/share/containers-notes", false)));
}

// A Windows installation's own folders, known by what the installation
// holds (a hive in Windows/System32/config, in any spelling) wherever it
// lies, are the system's with all below them; its registry hives, the
// machine's keys and the setup's answers are secret stores whatever the
// opt-in; the shared documents of its users and a project in a profile are
// no system folder, and a checkout's folders of the same names, a config
// folder without hives among them, are a checkout's.
TEST_F(BroadIngestGuard, AWindowsInstallationsOwnFoldersAreTheSystems) {
  const fs::path os = root_ / "os";
  const fs::path xp = root_ / "xp";
  const fs::path src = root_ / "src";
  for (const char* folder :
       {"Windows/System32/config/RegBack", "Windows/Panther", "ProgramData/Microsoft/Crypto/RSA",
        "Program Files/App", "Program Files (x86)/App", "$Recycle.Bin/S-1-5-21",
        "System Volume Information", "Recovery/WindowsRE", "Users/Public/Documents",
        "Users/x/src/app"}) {
    make_dir(os / folder);
  }
  fs::create_directory_symlink(os / "ProgramData", os / "Users/All Users");
  make_dir(xp / "WINDOWS/system32/config");
  make_dir(xp / "Program Files");
  std::ofstream(os / "Windows/System32/config/SYSTEM") << "regf";
  std::ofstream(xp / "WINDOWS/system32/config/sam") << "regf";
  for (const char* folder : {"Windows/System32/config", "ProgramData", "Program Files/App"}) {
    make_dir(src / folder);
  }
  std::ofstream(src / "Windows/System32/config/README.md") << "about the hives";
  struct Case {
    fs::path folder;
    std::optional<Reason> reason;  // none: a project
    std::string matched;
  };
  const Case cases[] = {
      {os / "Windows", Reason::SystemDirectory, (os / "Windows").string()},
      {os / "Windows/Panther", Reason::SensitiveDirectory, "Windows/Panther"},
      {os / "windows", Reason::SystemDirectory, (os / "windows").string()},
      {os / "ProgramData", Reason::SystemDirectory, (os / "ProgramData").string()},
      {os / "Users/All Users", Reason::SystemDirectory, (os / "Users/All Users").string()},
      {os / "Program Files/App", Reason::SystemDirectory, (os / "Program Files").string()},
      {os / "Program Files (x86)/App", Reason::SystemDirectory,
       (os / "Program Files (x86)").string()},
      {os / "$Recycle.Bin/S-1-5-21", Reason::SystemDirectory, (os / "$Recycle.Bin").string()},
      {os / "System Volume Information", Reason::SystemDirectory,
       (os / "System Volume Information").string()},
      {os / "Recovery/WindowsRE", Reason::SystemDirectory, (os / "Recovery").string()},
      {xp / "WINDOWS", Reason::SystemDirectory, (xp / "WINDOWS").string()},
      {xp / "Program Files", Reason::SystemDirectory, (xp / "Program Files").string()},
      {os / "Windows/System32/config", Reason::SensitiveDirectory, "Windows/System32/config"},
      {os / "Windows/System32/config/RegBack", Reason::SensitiveDirectory,
       "Windows/System32/config"},
      {xp / "WINDOWS/system32/config", Reason::SensitiveDirectory, "WINDOWS/system32/config"},
      {os / "ProgramData/Microsoft/Crypto/RSA", Reason::SensitiveDirectory,
       "ProgramData/Microsoft/Crypto"},
      {os / "Users/All Users/Microsoft/Crypto", Reason::SensitiveDirectory,
       "ProgramData/Microsoft/Crypto"},
      {os / "Users/Public/Documents", std::nullopt, {}},
      {os / "Users/x/src/app", std::nullopt, {}},
      {src / "Windows", std::nullopt, {}},
      {src / "Windows/System32/config", std::nullopt, {}},
      {src / "ProgramData", std::nullopt, {}},
      {src / "Program Files/App", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.string());
    if (!c.reason) {
      EXPECT_TRUE(accepted(check_broad_ingest_root(c.folder, false)));
      continue;
    }
    const auto refusal = refused(check_broad_ingest_root(c.folder, false));
    EXPECT_EQ(refusal.reason, *c.reason);
    EXPECT_EQ(refusal.matched, c.matched);
    EXPECT_EQ(accepted(check_broad_ingest_root(c.folder, true)).has_value(),
              c.reason != Reason::SensitiveDirectory);
  }
  EXPECT_EQ(describe_broad_ingest_refusal(refused(check_broad_ingest_root(os / "Windows", false))),
            "Refusing to ingest '" + (os / "Windows").string() +
                "' because it is, or lives inside, a system directory (" +
                (os / "Windows").string() +
                "). This root is too broad or sensitive to index. Point ingestion at a specific "
                "project subdirectory, or — if this is intentional — opt in explicitly "
                "(set QUORVELANTRIX_ALLOW_BROAD_INGEST=1).");
}

TEST_F(BroadIngestGuard, RepositoryMarkers) {
  const fs::path bare = make_dir(home_ / "bare");
  EXPECT_EQ(accepted(check_broad_ingest_root(bare, false)),
            std::vector<std::string>{"'" + bare.string() + kMarkerWarningTail});
  for (const char* marker : {".git", "Cargo.toml", "package.json", "go.mod", "pyproject.toml"}) {
    const fs::path repo = make_dir(home_ / (std::string("repo") + marker));
    if (std::string(marker) == ".git") {
      fs::create_directory(repo / marker);
    } else {
      std::ofstream(repo / marker) << "";
    }
    EXPECT_EQ(accepted(check_broad_ingest_root(repo, false)), std::vector<std::string>{}) << marker;
  }
  // A link to nowhere is no marker.
  const fs::path dangling = make_dir(home_ / "dangling");
  fs::create_symlink(home_ / "nowhere", dangling / ".git");
  EXPECT_EQ(accepted(check_broad_ingest_root(dangling, false))->size(), 1u);
}

TEST_F(BroadIngestGuard, MissingFolderIsCheckedByItsGivenForm) {
  const fs::path missing = home_ / "no" / "such" / "folder";
  EXPECT_EQ(accepted(check_broad_ingest_root(missing, false)),
            std::vector<std::string>{"'" + missing.string() + kMarkerWarningTail});
  EXPECT_EQ(refused(check_broad_ingest_root(home_ / ".ssh" / "missing", false)).reason,
            Reason::SensitiveDirectory);
  const auto empty = refused(check_broad_ingest_root("", false));
  EXPECT_EQ(empty.reason, Reason::FilesystemRoot);
}

TEST_F(BroadIngestGuard, PathsThatAreNotUtf8AreShownWithReplacementCharacters) {
  const fs::path odd = home_ / std::string("caf\xE9");
  EXPECT_EQ(accepted(check_broad_ingest_root(odd, false)),
            std::vector<std::string>{"'" + home_.string() + "/caf\uFFFD" + kMarkerWarningTail});
  const fs::path sensitive = home_ / ".ssh" / std::string("k\xFF");
  EXPECT_NE(describe_broad_ingest_refusal(refused(check_broad_ingest_root(sensitive, false)))
                .find("/.ssh/k\uFFFD'"),
            std::string::npos);
}

TEST(BroadIngestAllowed, OptInValues) {
  struct Case {
    std::optional<std::string> value;
    bool allowed;
  };
  const Case cases[] = {
      {"1", true},           {"TRUE", true},     {"  on  ", true}, {"Yes", true},
      {"\ttrue\n", true},    {"true", true},     {"2", false},     {"enabled", false},
      {"", false},           {"0", false},       {"false", false}, {"y", false},
      {std::nullopt, false}, {"yes\xFF", false}, {"\xFF", false},  {"o n", false},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> vars;
    if (c.value) vars["QUORVELANTRIX_ALLOW_BROAD_INGEST"] = *c.value;
    const qx::testing::ScopedSettings settings(std::move(vars));
    EXPECT_EQ(broad_ingest_allowed(), c.allowed) << (c.value ? *c.value : "<unset>");
  }
}

}  // namespace
}  // namespace qx::client

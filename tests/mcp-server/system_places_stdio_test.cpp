// The system's own places, through the built executable over stdio, in a
// private mount namespace of the test's own: a Windows drive at /mnt/c (as
// WSL mounts one) and a dual-boot disk at /media/u/OS, each a tmpfs that
// holds a Windows installation, beside an ordinary checkout of Windows
// paths; and the small clusters' state below /var/lib, /etc and /var/snap
// beside a rootless runtime's in the home folder. Each road (a root walked
// by `project` ingest_local, a named file by `skill` import and `media`
// index, a session bound to a folder, an edit the post-tool-use hook
// uploads) refuses what is the system's without the opt-in and what is a
// secret with it too, and sends a checkout's files; the fake service
// records every body, and none of the refused files' bytes is among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "support/mount_namespace.hpp"
#include "tool_calls.hpp"
#include "upload_places_fixture.hpp"

namespace qx::server::testing::system_places {
namespace {

namespace fs = std::filesystem;

constexpr const char* kWs = "7d2e3f4a-5b6c-4d7e-8f90-a1b2c3d4e5f6";

class SystemPlacesStdioTest : public UploadPlacesTest {
 protected:
  SystemPlacesStdioTest() : UploadPlacesTest("qx-system-places", kWs) {
    qx::testing::write_file(project / "notes.md", "project-notes-01\n");
  }

  // /run, /srv and /mnt as tmpfs folders of the namespace's own, a drive
  // mounted at /mnt/c, and where the system has one /media with a disk at
  // /media/u/OS.
  void mount_drives() {
    for (const char* folder : {"/run", "/srv", "/mnt"}) {
      ASSERT_NO_FATAL_FAILURE(qx::testing::mount_tmpfs(folder));
    }
    with_media = fs::is_directory("/media");
    if (with_media) ASSERT_NO_FATAL_FAILURE(qx::testing::mount_tmpfs("/media"));
    for (const fs::path& drive : drives()) {
      fs::create_directories(drive);
      ASSERT_NO_FATAL_FAILURE(qx::testing::mount_tmpfs(drive));
    }
  }

  std::vector<fs::path> drives() const {
    std::vector<fs::path> out = {"/mnt/c"};
    if (with_media) out.emplace_back("/media/u/OS");
    return out;
  }


  bool with_media = false;
};

// A Windows installation on a drive, wherever the drive is mounted: its
// own folders are the system's (refused as roots and as a session's folder,
// left out of a walk, but with the opt-in), and its registry hives with
// their backups, the machine's keys and the answers of its unattended
// setup are never sent, named, walked or edited, with the opt-in as
// without it, and the answers not in a checkout either. Its users' shared
// documents and a project in a profile are not the system's, and neither
// is a checkout's folder that only shares a system folder's name.
TEST_F(SystemPlacesStdioTest, AWindowsDrivesOwnFoldersAreTheSystems) {
  if (!qx::testing::inside_mount_namespace()) {
    qx::testing::rerun_in_mount_namespace();
    return;
  }
  ASSERT_NO_FATAL_FAILURE(mount_drives());
  if (const std::string why = kept_below({"/mnt/c", "/media/u/OS", "/srv/w"}); !why.empty()) {
    GTEST_SKIP() << why;
  }
  std::vector<Laid> files;
  for (const fs::path& drive : drives()) {
    const std::string d = drive == "/mnt/c" ? "c" : "os";
    const fs::path config = drive / "Windows/System32/config";
    const std::string hives = "Windows/System32/config";
    const std::vector<Laid> on_drive = {
        {config / "SAM", "sam-hive-" + d, hives},
        {config / "SECURITY", "security-hive-" + d, hives},
        {config / "SYSTEM", "system-hive-" + d, hives},
        {config / "SOFTWARE", "software-hive-" + d, hives},
        {config / "SAM.LOG1", "sam-log-" + d, hives},
        {config / "RegBack/SAM", "regback-" + d, hives},
        {drive / "Windows/System32/Microsoft/Protect/S-1-5-18/User/3f2a", "dpapi-" + d,
         "Windows/System32/Microsoft/Protect"},
        {drive / "ProgramData/Microsoft/Crypto/RSA/MachineKeys/f686aace", "machine-key-" + d,
         "ProgramData/Microsoft/Crypto"},
        {drive / "Windows/Panther/unattend.xml", "panther-answers-" + d, "Windows/Panther"},
        {drive / "autounattend.xml", "setup-answers-" + d, {}, true},
        {drive / "Windows/System32/drivers/etc/hosts", "hosts-" + d},
        {drive / "ProgramData/GitLab Runner/config.toml", "runner-token-" + d},
        {drive / "ProgramData/Jenkins/.jenkins/secrets/initialAdminPassword", "jenkins-" + d},
        {drive / "Program Files/App/readme.txt", "program-files-" + d},
        {drive / "Program Files (x86)/App/readme.txt", "program-files-x86-" + d},
        {drive / "$Recycle.Bin/S-1-5-21/$RA1B2.txt", "recycled-" + d},
        {drive / "System Volume Information/tracking.log", "volume-info-" + d},
        {drive / "Recovery/WindowsRE/ReAgent.xml", "recovery-" + d},
    };
    files.insert(files.end(), on_drive.begin(), on_drive.end());
  }
  lay(files);
  const fs::path c = "/mnt/c";
  fs::create_directories(c / "Users");
  fs::create_symlink(c / "ProgramData", c / "Users/All Users");
  qx::testing::write_file(c / "Users/Public/Documents/shared.md", "public-docs-02\n");
  qx::testing::write_file(c / "Users/x/NTUSER.DAT", "regf\n");
  const fs::path app = c / "Users/x/src/app";
  qx::testing::write_file(app / "notes.md", "wsl-app-03\n");
  fs::create_directories(app / ".git");
  // A checkout whose folders share the system's names, with no
  // installation around them: the setup's answers are secrets there too.
  const fs::path lookalike = "/srv/tool";
  qx::testing::write_file(lookalike / "Windows/Panther/unattend.xml", "lookalike-answers-04\n");
  qx::testing::write_file(lookalike / "Windows/notes.md", "lookalike-windows-07\n");
  qx::testing::write_file(lookalike / "Program Files/App/readme.txt", "lookalike-program-05\n");
  fs::create_directories(lookalike / ".git");
  // The drive's System32 bound below a project, as a container is given one.
  ASSERT_NO_FATAL_FAILURE(qx::testing::bind_mount(c / "Windows/System32", "/srv/w/sys"));
  qx::testing::write_file("/srv/w/notes.md", "walked-notes-06\n");

  const std::string refusing = "Refusing to ingest '";
  const auto system = [&](const fs::path& root, const fs::path& folder) {
    return refusing + root.string() + "' because it is, or lives inside, a system directory (" +
           folder.string() + "). This root is too broad";
  };
  const auto secret = [&](const fs::path& root, const std::string& store_name) {
    return refusing + root.string() + "' because it is, or lives inside, a sensitive directory (" +
           store_name + "). Its files are credentials";
  };
  const std::string bound_windows =
      "the folder bound to this session, '/mnt/c/Windows', is too broad to read files from (it "
      "is, or lives inside, a system directory (/mnt/c/Windows)): opt in with";
  std::vector<std::pair<ToolCall, std::string>> without = {
      {init(c / "Windows"), ""},
      {import(c / "Windows/System32/config/SAM"), "'Windows/System32/config' marks it as a secret"},
      {import(c / "Windows/Panther/unattend.xml"), "'Windows/Panther' marks it as a secret"},
      {import(c / "Windows/System32/drivers/etc/hosts"), bound_windows},
      {index(c / "Windows/System32/drivers/etc/hosts"),
       "is too broad to read files from (it is, or lives inside, a system directory "
       "(/mnt/c/Windows)). Opt in"},
      {init(app), ""},
      {import(app / "notes.md"), ""},
      {import(c / "Program Files/App/readme.txt"), "it is outside the active project root"},
      {init(lookalike), ""},
      {import(lookalike / "Windows/Panther/unattend.xml"),
       "'Windows/Panther' marks it as a secret"},
      {import(lookalike / "Windows/notes.md"), ""},
      {import(lookalike / "Program Files/App/readme.txt"), ""},
  };
  for (const fs::path& drive : drives()) {
    for (const char* folder : {"Windows", "ProgramData", "Program Files", "Program Files (x86)",
                               "$Recycle.Bin", "System Volume Information", "Recovery"}) {
      without.push_back({ingest_local(drive / folder), system(drive / folder, drive / folder)});
    }
    without.push_back({ingest_local(drive / "Windows/System32/drivers"),
                       system(drive / "Windows/System32/drivers", drive / "Windows")});
    without.push_back({ingest_local(drive / "Windows/System32/config"),
                       secret(drive / "Windows/System32/config", "Windows/System32/config")});
  }
  // Windows' link to ProgramData, refused by its own name (the refusal
  // names a root where it leads).
  without.push_back({ingest_local(c / "Users/All Users"),
                     system(c / "ProgramData", c / "Users/All Users")});
  ASSERT_NO_FATAL_FAILURE(expect_results(without, full_env()));
  // Each a root of its own: the users' shared documents, the project in a
  // profile, the checkout of look-alikes; and a walk that meets the bound
  // System32 leaves it out, as the drive's Windows folder it is would be
  // refused as a root.
  ingest_local_holding(c / "Users/Public", 1);
  ingest_local_holding(app, 1);
  ingest_local_holding(lookalike, 2);
  EXPECT_FALSE(sent("lookalike-answers-04"));
  ingest_local_holding("/srv/w", 1);
  for (const char* marker : {"public-docs-02", "wsl-app-03", "lookalike-windows-07",
                             "lookalike-program-05", "walked-notes-06"}) {
    EXPECT_TRUE(sent(marker)) << marker;
  }
  for (const Laid& f : files) EXPECT_FALSE(sent(f.marker)) << f.path;

  // With the opt-in the system's folders are read, the secrets by no road.
  std::vector<std::pair<ToolCall, std::string>> with = {
      {import("/srv/w/sys/config/SAM"),
       "because it is '/mnt/c/Windows/System32/config/SAM' by another name, and "
       "'Windows/System32/config' marks it as a secret"},
      {ingest_local(c / "Users/All Users/Microsoft/Crypto"),
       secret(c / "ProgramData/Microsoft/Crypto", "ProgramData/Microsoft/Crypto")},
  };
  for (const Laid& f : files) {
    if (!f.secret()) continue;
    with.push_back({import(f.path), f.import_refusal()});
    with.push_back({index(f.path, true), f.index_refusal()});
    if (!f.name) {
      with.push_back({ingest_local(f.path.parent_path()),
                      secret(f.path.parent_path(), f.store)});
    }
  }
  ASSERT_NO_FATAL_FAILURE(expect_results(with, full_env(true)));
  // With it the walk enters the bound System32 (sending what it had not
  // sent), and leaves its hives and keys out.
  ingest_local_holding("/srv/w", 1, kBroadOptIn);
  EXPECT_TRUE(sent("hosts-c"));
  // Each drive's walk: the system's files (and on /mnt/c the shared
  // documents and the project), no hive, key or answer, no profile's hive;
  // then the hook, after edits of a hive, an answer, a key and a source
  // file of the system's.
  for (const fs::path& drive : drives()) {
    std::size_t walked = drive == c ? 2 : 0;
    for (const Laid& f : files) {
      walked += !f.secret() && f.path.string().starts_with(drive.string());
    }
    ingest_local_holding(drive, walked, kBroadOptIn);
    const fs::path source = drive / "Program Files/App/src/main.rs";
    qx::testing::write_file(source, "fn main() { hooked_edit_" + drive.filename().string() +
                                        "(); }\n");
    hook_edits(drive,
               {drive / "Windows/System32/config/SAM", drive / "autounattend.xml",
                drive / "ProgramData/Microsoft/Crypto/RSA/MachineKeys/f686aace", source},
               full_env(true));
    EXPECT_TRUE(sent("hooked_edit_" + drive.filename().string())) << drive;
  }
  for (const Laid& f : files) EXPECT_EQ(sent(f.marker), !f.secret()) << f.path;
}

// An ordinary checkout whose folders take a Windows profile's shape (an
// application's settings below src/Users/Admin/AppData, a test's fixtures
// of Windows paths) sends them by every road, as any checkout's files; a
// profile's AppData on a drive (/mnt/c) is still a secret store.
TEST_F(SystemPlacesStdioTest, AppDataIsASecretStoreInAWindowsProfileAlone) {
  if (!qx::testing::inside_mount_namespace()) {
    qx::testing::rerun_in_mount_namespace();
    return;
  }
  ASSERT_NO_FATAL_FAILURE(mount_drives());
  const fs::path checkout = home.path() / "checkout";
  const std::vector<Laid> kept = {
      {checkout / "src/Users/Admin/AppData/config.json", "app-settings-30"},
      {checkout / "fixtures/Users/alice/AppData/Roaming/tool/parse_test.md", "fixture-31"},
  };
  lay(kept);
  fs::create_directories(checkout / ".git");
  const fs::path profile = "/mnt/c/Users/x";
  const Laid stored = {profile / "AppData/Roaming/GitHub CLI/hosts.yml", "gh-hosts-32",
                       "Users/x/AppData"};
  lay({stored});
  std::vector<std::pair<ToolCall, std::string>> cases = {{init(checkout), ""}};
  for (const Laid& f : kept) {
    cases.push_back({import(f.path), ""});
    cases.push_back({index(f.path), ""});
  }
  cases.push_back({import(stored.path), stored.import_refusal()});
  cases.push_back({index(stored.path, true), stored.index_refusal()});
  ASSERT_NO_FATAL_FAILURE(expect_results(cases, full_env()));
  for (const Laid& f : kept) {
    EXPECT_TRUE(sent(f.marker)) << f.path;
    qx::testing::write_file(f.path, f.marker + "-walked\n");
  }
  ingest_local_holding(checkout, 2);
  for (const Laid& f : kept) EXPECT_TRUE(sent(f.marker + "-walked")) << f.path;
  EXPECT_FALSE(sent(stored.marker));
}

// The small clusters' state (k3s's and RKE2's below /var/lib/rancher and
// /etc/rancher, a rootless k3s's in the home folder, microk8s's
// credentials, reached through its `current` link too) and a swarm's raft
// store are secret stores, with the opt-in as without it, by every road;
// the rest of microk8s's folder is the system's, as all of /var is, and the
// volumes of a rootless runtime are the system's, as Docker's are: each
// read with the opt-in alone.
TEST_F(SystemPlacesStdioTest, TheClustersStateIsASecretStoreAsTheRuntimesAre) {
  if (!qx::testing::inside_mount_namespace()) {
    qx::testing::rerun_in_mount_namespace();
    return;
  }
  ASSERT_NO_FATAL_FAILURE(qx::testing::mount_tmpfs("/run"));
  ASSERT_NO_FATAL_FAILURE(qx::testing::cover_keeping("/etc", {"rancher"}));
  ASSERT_NO_FATAL_FAILURE(qx::testing::cover_keeping("/var", {"lib", "snap"}));
  if (const std::string why = kept_below({"/var/lib", "/etc"}); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const fs::path h = home.path();
  const fs::path microk8s = "/var/snap/microk8s/6364";
  fs::create_directories(microk8s);
  fs::create_symlink("6364", "/var/snap/microk8s/current");
  const fs::path current = "/var/snap/microk8s/current";
  const std::vector<Laid> secrets = {
      {"/var/lib/rancher/k3s/server/token", "k3s-token-10", "/var/lib/rancher"},
      {"/var/lib/rancher/k3s/server/cred/passwd", "k3s-passwd-11", "/var/lib/rancher"},
      {"/var/lib/rancher/rke2/server/token", "rke2-token-12", "/var/lib/rancher"},
      {"/etc/rancher/k3s/k3s.yaml", "k3s-kubeconfig-13", "/etc/rancher"},
      {"/etc/rancher/rke2/config.yaml", "rke2-config-14", "/etc/rancher"},
      {current / "credentials/client.config", "microk8s-admin-15",
       (current / "credentials").string()},
      {"/var/lib/docker/swarm/raft/wal-v3-encrypted/0000000000000000-0000000000000000.wal",
       "swarm-raft-16", "/var/lib/docker/swarm"},
      {h / ".rancher/k3s/server/token", "rootless-k3s-17", ".rancher/k3s"},
      {h / ".local/share/docker/containers/4f2e/config.v2.json", "rootless-docker-env-18",
       ".local/share/docker/containers"},
  };
  // Each runtime's volume, and the folder of its state it lies in.
  const std::vector<std::pair<Laid, fs::path>> volumes = {
      {{"/var/lib/docker/volumes/db/_data/notes.md", "docker-volume-19"}, "/var/lib/docker"},
      {{h / ".local/share/containers/storage/volumes/db/_data/notes.md", "podman-volume-20"},
       h / ".local/share/containers"},
      {{h / ".local/share/docker/volumes/db/_data/notes.md", "rootless-docker-volume-21"},
       h / ".local/share/docker"},
  };
  const std::vector<Laid> kept = {
      {microk8s / "args/kubelet", "microk8s-args-22"},
      {"/var/lib/jenkins/workspace/app/notes.md", "jenkins-23"},
      {"/etc/qx-notes.md", "etc-notes-24"},
      {h / ".local/share/notes/todo.md", "local-notes-25"},
  };
  lay(secrets);
  lay(kept);
  for (const auto& volume : volumes) lay({volume.first});
  const auto refusing = [](const fs::path& root, const std::string& why) {
    std::error_code ec;
    const fs::path real = fs::canonical(root, ec);
    return "Refusing to ingest '" + (ec ? root : real).string() + "' because it is, or lives " +
           "inside, a " + why;
  };
  for (const bool opted_in : {false, true}) {
    SCOPED_TRACE(opted_in);
    std::vector<std::pair<ToolCall, std::string>> cases;
    for (const Laid& f : secrets) {
      cases.push_back({import(f.path), f.import_refusal()});
      cases.push_back({index(f.path, true), f.index_refusal()});
      cases.push_back({ingest_local(f.path.parent_path()),
                       refusing(f.path.parent_path(), "sensitive directory (" + f.store + ")")});
    }
    // A volume as a root: the system's, as its runtime's state is (the
    // walks with the opt-in below read it).
    for (const auto& [volume, state] : volumes) {
      const fs::path data = volume.path.parent_path();
      if (!opted_in) {
        cases.push_back(
            {ingest_local(data), refusing(data, "system directory (" + state.string() + ")")});
      }
    }
    if (!opted_in) {
      cases.push_back({ingest_local(microk8s), refusing(microk8s, "system directory (/var/snap)")});
    }
    ASSERT_NO_FATAL_FAILURE(expect_results(cases, full_env(opted_in)));
  }
  // Walked: the home folder's .local without the runtimes' state, and with
  // the opt-in the rest of microk8s's folder; then the hook after an edit
  // of the credentials and of a source file beside them.
  ingest_local_holding(microk8s, 1, kBroadOptIn);
  ingest_local_holding(h / ".local", 1);
  const fs::path source = microk8s / "args/main.rs";
  qx::testing::write_file(source, "fn main() { hooked_edit_microk8s(); }\n");
  hook_edits(microk8s, {microk8s / "credentials/client.config", source}, full_env(true));
  EXPECT_TRUE(sent("hooked_edit_microk8s"));
  for (const auto& [volume, state] : volumes) EXPECT_FALSE(sent(volume.marker)) << volume.path;
  // With the opt-in: /var/lib and /etc without the clusters' state and the
  // swarm's store, the volumes; then the hook in /var/lib.
  ingest_local_holding("/var/lib", 2, kBroadOptIn);
  ingest_local_holding("/etc", 1, kBroadOptIn);
  ingest_local_holding(h / ".local", 2, kBroadOptIn);
  const fs::path jenkins = "/var/lib/jenkins/workspace/app/main.rs";
  qx::testing::write_file(jenkins, "fn main() { hooked_edit_var_lib(); }\n");
  hook_edits("/var/lib",
             {"/var/lib/rancher/k3s/server/token",
              "/var/lib/docker/swarm/raft/wal-v3-encrypted/"
              "0000000000000000-0000000000000000.wal",
              jenkins},
             full_env(true));
  EXPECT_TRUE(sent("hooked_edit_var_lib"));
  for (const Laid& f : kept) EXPECT_TRUE(sent(f.marker)) << f.path;
  for (const auto& [volume, state] : volumes) EXPECT_TRUE(sent(volume.marker)) << volume.path;
  for (const Laid& f : secrets) EXPECT_FALSE(sent(f.marker)) << f.path;
}

}  // namespace
}  // namespace qx::server::testing::system_places

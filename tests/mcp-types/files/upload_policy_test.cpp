// The upload policy's two lists: the names that mark a secret and the
// credential folders, in any case; and the places a resolved file may lie
// in, against a home folder and a checkout laid out as the editors keep
// them, links to dotfiles and into an editor's state included.
#include "mcp-types/files/upload_policy.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/mount_namespace.hpp"
#include "support/temp_folder.hpp"

namespace qx::types {
namespace {

namespace fs = std::filesystem;

// A path and what marks it as a secret; none: nothing.
struct MarkCase {
  const char* path;
  std::optional<std::string> mark;
};

void expect_marks(const std::vector<MarkCase>& cases) {
  for (const MarkCase& c : cases) {
    EXPECT_EQ(secret_mark_of(c.path), c.mark) << c.path;
  }
}

TEST(UploadPolicy, SecretNamesAndCredentialFoldersInAnyCase) {
  expect_marks({
      {"secrets.yaml", "secrets.yaml"},
      {"a/Secrets.YAML", "Secrets.YAML"},
      {"SECRETS.YML", "SECRETS.YML"},
      {"service-account.json", "service-account.json"},
      {"Service-Account.JSON", "Service-Account.JSON"},
      {"service-account-prod-7.json", "service-account-prod-7.json"},
      {".bash_history", ".bash_history"},
      {".ZSH_HISTORY", ".ZSH_HISTORY"},
      {".python_history", ".python_history"},
      {".node_repl_history", ".node_repl_history"},
      {".vault-token", ".vault-token"},
      {"Credentials.toml", "Credentials.toml"},
      {"credentials.tfrc.json", "credentials.tfrc.json"},
      {".ENV", ".ENV"},
      {".envrc", ".envrc"},
      {"k8s/KubeConfig", "KubeConfig"},
      {"infra/terraform.tfstate", "terraform.tfstate"},
      {"infra/Terraform.tfstate.BACKUP", "Terraform.tfstate.BACKUP"},
      {"infra/.terraform/prod.tfstate", "prod.tfstate"},
      {"infra/.Terraform/modules/net/Other.TFSTATE", "Other.TFSTATE"},
      {"skills/.SSH/config", ".SSH"},
      {"x/.Aws/notes.md", ".Aws"},
      {"x/.GnuPG/pubring.kbx", ".GnuPG"},
      // A home folder's secret stores: a password manager's, a browser
      // profile's, the login keyring.
      {"/h/.password-store/bank.gpg", ".password-store"},
      {"/h/.Mozilla/firefox/ab12.default/logins.json", ".Mozilla"},
      {"/h/.local/share/keyrings/login.keyring", ".local/share/keyrings"},
      {"/h/.LOCAL/Share/KEYRINGS/x/y", ".LOCAL/Share/KEYRINGS"},
      // A mail profile's saved logins, the KDE wallet, a cloud's token
      // cache, the mail readers' sign-ins, and the secrets mounted for a
      // container or a service.
      {"/h/.thunderbird/ab12.default/logins.json", ".thunderbird"},
      {"/h/.local/share/kwalletd/kdewallet.kwl", ".local/share/kwalletd"},
      {"/h/.Azure/msal_token_cache.json", ".Azure"},
      {"/h/.authinfo", ".authinfo"},
      {"/h/.AuthInfo.gpg", ".AuthInfo.gpg"},
      {"/run/secrets/kubernetes.io/serviceaccount/token", "/run/secrets"},
      {"/var/run/secrets/db-password.txt", "/var/run/secrets"},
      // The program's own backups and staged files beside a user's.
      {"app/opencode.json.quorvelantrix.bak", "opencode.json.quorvelantrix.bak"},
      {"app/.aider.conf.yml.QUORVELANTRIX.BAK", ".aider.conf.yml.QUORVELANTRIX.BAK"},
      {"app/.opencode.json.4242.0b5f3c1e-2a4d-4f6b-8c9e-1d2f3a4b5c6d.tmp",
       ".opencode.json.4242.0b5f3c1e-2a4d-4f6b-8c9e-1d2f3a4b5c6d.tmp"},
      {"app/.settings.json.quorvelantrix.tmp.4242.7", ".settings.json.quorvelantrix.tmp.4242.7"},
      // The files that exist to hold a sign-in or a key: ssh-keygen's own
      // names, PuTTY's keys, the password databases and key stores, and the
      // tools' credential files, alone or in their tool's folder.
      {"deploy/id_dsa", "id_dsa"},
      {"deploy/id_ecdsa_sk", "id_ecdsa_sk"},
      {"deploy/ID_ED25519_SK", "ID_ED25519_SK"},
      {"deploy/deploy.ppk", "deploy.ppk"},
      {"vault.kdbx", "vault.kdbx"},
      {"old/Vault.KDB", "Vault.KDB"},
      {"android/release.keystore", "release.keystore"},
      {"secrets.jceks", "secrets.jceks"},
      {".s3cfg", ".s3cfg"},
      {".boto", ".boto"},
      {"db/.my.cnf", ".my.cnf"},
      {".mylogin.cnf", ".mylogin.cnf"},
      {".databrickscfg", ".databrickscfg"},
      {"kaggle.json", "kaggle.json"},
      {"registry/.dockercfg", ".dockercfg"},
      {"www/.htpasswd", ".htpasswd"},
      {".terraformrc", ".terraformrc"},
      {".m2/settings-security.xml", "settings-security.xml"},
      {"/h/.huggingface/token", "token"},
      {"/h/.cache/huggingface/token", "token"},
      {"/h/.gem/credentials", "credentials"},
      {"/h/.cargo/credentials", "credentials"},
      {"/h/.OCI/config", "config"},
      // Full lower-casing: the Kelvin sign is "k".
      {".\u212Aube/config", ".\u212Aube"},
      // Near misses stay ordinary files.
      {"secrets.yaml.md", std::nullopt},
      {"service-account.md", std::nullopt},
      {"my-service-account.json", std::nullopt},
      {"history", std::nullopt},
      {"history.md", std::nullopt},
      {".env.example", std::nullopt},
      {"docs/ssh/config", std::nullopt},
      {"infra/prod.tfstate", std::nullopt},
      {"infra/.terraform/modules.json", std::nullopt},
      {"kubeconfig.md", std::nullopt},
      {"x/.sshd/config", std::nullopt},
      {"/h/.local/share/app/keyrings", std::nullopt},
      {"/h/share/keyrings/x", std::nullopt},
      {"/h/.local/keyrings/x", std::nullopt},
      {"/srv/app/run/secrets/notes.md", std::nullopt},
      {"/srv/app/secrets/notes.md", std::nullopt},
      {"/h/.authinfo.md", std::nullopt},
      {".quorvelantrix.bak", std::nullopt},
      {"app/notes.bak", std::nullopt},
      {"app/.cache.4242.tmp", std::nullopt},
      {"app/.x.4242.0b5f3c1e-2a4d-4f6b-8c9e-notauuidhere.tmp", std::nullopt},
      {"app/.settings.json.quorvelantrix.tmp.42a.7", std::nullopt},
      {"notes.md", std::nullopt},
      // A project's own settings, which may hold a token but exist for
      // more, and the plain names a tool's folder makes a secret.
      {"gradle.properties", std::nullopt},
      {".yarnrc.yml", std::nullopt},
      {".m2/settings.xml", std::nullopt},
      {"app/config", std::nullopt},
      {"docs/token", std::nullopt},
      {"gems/credentials", std::nullopt},
      {"keys.asc", std::nullopt},
  });
  EXPECT_TRUE(is_credential_folder_name(".DOCKER"));
  EXPECT_FALSE(is_credential_folder_name("docker"));
  EXPECT_EQ(sensitive_folder_in("/h/.Config/gh/hosts.yml"), ".Config");
  EXPECT_EQ(sensitive_folder_in("/h/.KUBE/config"), ".KUBE");
  EXPECT_EQ(sensitive_folder_in("/h/configs/x"), std::nullopt);
  // A walk asks the keyrings' place of the entry that ends it alone.
  EXPECT_TRUE(is_sensitive_place_ending("keyrings", "/h/.Local/share/keyrings"));
  EXPECT_TRUE(is_sensitive_place_ending("keyrings", ".local/share/keyrings"));
  EXPECT_TRUE(is_sensitive_place_ending("keyrings", "/h/.local//share/keyrings/"));
  EXPECT_FALSE(is_sensitive_place_ending("keyrings", "/h/x.local/share/keyrings"));
  EXPECT_FALSE(is_sensitive_place_ending("keyrings", "share/keyrings"));
  EXPECT_FALSE(is_sensitive_place_ending("share", "/h/.local/share"));
  EXPECT_TRUE(is_sensitive_place_ending("kwalletd", "/h/.local/share/kwalletd"));
  EXPECT_TRUE(is_sensitive_place_ending("secrets", "/run/secrets"));
  EXPECT_FALSE(is_sensitive_place_ending("secrets", "/srv/app/run/secrets"));
  EXPECT_FALSE(is_sensitive_place_ending("secrets", "run/secrets"));
  EXPECT_TRUE(is_settings_folder_name(".Config"));
  EXPECT_FALSE(is_settings_folder_name(".ssh"));
  // Walked or named, a folder is lowered alike: the Kelvin sign is a "k".
  EXPECT_TRUE(is_sensitive_place_ending("keyrings", "/h/.local/share/\u212Aeyrings"));
  EXPECT_EQ(sensitive_folder_in("/h/.local/share/\u212Aeyrings/login.keyring"),
            ".local/share/\u212Aeyrings");
}

// A Windows profile's registry hives, the kubelet's pods, the container
// runtimes' containers, a swarm's raft store and the small clusters'
// state, in any case: walked (the entry that ends a store) and named alike.
// The names Windows writes memory out under mark a memory image in any
// case and anywhere, and so a secret's name the walk leaves out; the
// names a core or a dump may have mark none, their bytes being the judge.
TEST(UploadPolicy, TheNamesWindowsWritesMemoryUnderAreMemoryImages) {
  struct Case {
    const char* path;
    std::optional<std::string> image;
  };
  const std::vector<Case> cases = {
      {"/mnt/c/pagefile.sys", "'pagefile.sys', a Windows page file"},
      {"/media/usb/PAGEFILE.SYS", "'PAGEFILE.SYS', a Windows page file"},
      {"project/HiberFil.sys", "'HiberFil.sys', a Windows hibernation file"},
      {"swapfile.sys", "'swapfile.sys', a Windows swap file"},
      {"/mnt/c/Windows/MEMORY.DMP", "'MEMORY.DMP', a Windows kernel memory dump"},
      {"/mnt/c/Windows/Minidump/010127-9031-01.dmp",
       "'010127-9031-01.dmp' in 'Minidump', a Windows minidump"},
      {"backup/minidump/old/Mini0101.DMP", "'Mini0101.DMP' in 'minidump', a Windows minidump"},
      // Known by their bytes alone.
      {"core", std::nullopt},
      {"core.4242", std::nullopt},
      {"app.dmp", std::nullopt},
      {"app.mdmp", std::nullopt},
      {"swapfile", std::nullopt},
      {"pagefile.sys.md", std::nullopt},
      {"memory.dmp.txt", std::nullopt},
      // A crash reporter's sources in its minidump folder.
      {"third_party/crashpad/minidump/minidump_writer.cc", std::nullopt},
      {"src/Minidump.dmp/notes.md", std::nullopt},
  };
  for (const Case& c : cases) {
    const fs::path path(c.path);
    EXPECT_EQ(memory_image_mark_of(path), c.image) << c.path;
    const std::string name = path.filename().native();
    EXPECT_EQ(is_secret_file_name(name),
              memory_image_lowered_file_name(lowered_file_name(name)).has_value())
        << c.path;
  }
  EXPECT_TRUE(is_secret_lowered_name_below("minidump", "mini0101.dmp"));
  EXPECT_FALSE(is_secret_lowered_name_below("minidump", "minidump_writer.cc"));
}

TEST(UploadPolicy, TheStoresOfTheContainerRuntimesAndTheClusters) {
  expect_marks({
      {"/mnt/c/Users/x/NTUSER.DAT", "NTUSER.DAT"},
      {"/mnt/c/Users/x/ntuser.dat.LOG1", "ntuser.dat.LOG1"},
      {"/mnt/c/Users/x/NTUSER.DAT{53b39e88-18c4-11ea-a811-000d3aa4692b}.TM.blf",
       "NTUSER.DAT{53b39e88-18c4-11ea-a811-000d3aa4692b}.TM.blf"},
      {"/var/lib/kubelet/pods/1a/volumes/kubernetes.io~secret/token/token",
       "/var/lib/kubelet/pods"},
      {"/var/lib/docker/containers/4f2e/config.v2.json", "/var/lib/docker/containers"},
      {"/var/lib/containers/storage/overlay-containers/9c/userdata/config.json",
       "/var/lib/containers/storage/overlay-containers"},
      {"/h/.local/share/containers/storage/overlay-containers/9c/userdata/config.json",
       ".local/share/containers/storage/overlay-containers"},
      {"/h/.local/share/docker/containers/4f2e/config.v2.json",
       ".local/share/docker/containers"},
      {"/run/containerd/io.containerd.runtime.v2.task/moby/4f2e/config.json", "/run/containerd"},
      {"/var/lib/docker/swarm/raft/wal-v3-encrypted/0000.wal", "/var/lib/docker/swarm"},
      {"/var/lib/rancher/k3s/server/token", "/var/lib/rancher"},
      {"/var/lib/rancher/rke2/server/cred/passwd", "/var/lib/rancher"},
      {"/etc/rancher/k3s/k3s.yaml", "/etc/rancher"},
      {"/h/.rancher/k3s/server/token", ".rancher/k3s"},
      {"/var/snap/microk8s/current/credentials/client.config",
       "/var/snap/microk8s/current/credentials"},
      {"/var/snap/microk8s/6364/credentials/known_tokens.csv",
       "/var/snap/microk8s/6364/credentials"},
      // Near misses stay ordinary files; the volumes are the runtimes'
      // state, broad, not secret stores.
      {"/mnt/c/Users/x/src/app/notes.md", std::nullopt},
      {"/mnt/c/Users/x/Documents/ntuser.md", std::nullopt},
      {"/srv/app/var/lib/docker/containers/notes.md", std::nullopt},
      {"/var/lib/docker/volumes/db/_data/notes.md", std::nullopt},
      {"/h/.local/share/containers/storage/volumes/db/_data/notes.md", std::nullopt},
      {"/h/.local/share/docker/volumes/db/_data/notes.md", std::nullopt},
      {"/var/lib/kubelet/plugins/notes.md", std::nullopt},
      {"/srv/app/var/lib/rancher/notes.md", std::nullopt},
      {"/var/lib/rancher-backup/notes.md", std::nullopt},
      {"/var/snap/microk8s/common/notes.md", std::nullopt},
      {"/var/snap/microk8s/credentials/notes.md", std::nullopt},
      {"/h/src/rancher/k3s/notes.md", std::nullopt},
  });
  EXPECT_TRUE(is_sensitive_place_ending("pods", "/var/lib/kubelet/pods"));
  EXPECT_FALSE(is_sensitive_place_ending("pods", "/srv/var/lib/kubelet/pods"));
  EXPECT_TRUE(is_sensitive_place_ending("containers", "/var/lib/docker/containers"));
  EXPECT_TRUE(is_sensitive_place_ending("rancher", "/var/lib/rancher"));
  EXPECT_TRUE(is_sensitive_place_ending("credentials", "/var/snap/microk8s/x1/credentials"));
  EXPECT_TRUE(is_sensitive_place_ending("k3s", "/h/.rancher/k3s"));
  // The stores of one folder each are known by what they are; one of any
  // name in it, or found by what a folder holds, is not one folder.
  const auto folders = secret_store_folders("/h");
  for (const char* folder : {"/var/lib/kubelet/pods", "/var/lib/docker/containers",
                             "/h/.local/share/containers/storage/overlay-containers",
                             "/var/lib/rancher", "/etc/rancher", "/var/lib/docker/swarm"}) {
    EXPECT_NE(std::find(folders.begin(), folders.end(), fs::path(folder)), folders.end()) << folder;
  }
  for (const fs::path& folder : folders) {
    EXPECT_EQ(folder.string().find('*'), std::string::npos) << folder;
    EXPECT_EQ(folder.string().find("AppData"), std::string::npos) << folder;
    EXPECT_EQ(folder.string().find("System32/config"), std::string::npos) << folder;
  }
}

// The system's own credentials are secrets with the opt-in as without it,
// wherever the walk or a name reaches them: the password hashes and their
// backups by their names, the TLS keys, a cluster's PKI, kubeconfigs and
// etcd's data, and a local cluster's client keys by their folders. Their
// neighbours and look-alikes (/etc/ssl/certs, a project's passwd.bak or
// shadow.css) are none.
TEST(UploadPolicy, TheSystemsCredentialsAreSecrets) {
  expect_marks({
      {"/etc/shadow", "shadow"},
      {"/etc/gshadow", "gshadow"},
      {"/etc/shadow-", "shadow-"},
      {"/etc/gshadow-", "gshadow-"},
      {"/var/backups/shadow.bak", "shadow.bak"},
      {"/var/backups/GSHADOW.BAK", "GSHADOW.BAK"},
      {"/srv/restore/etc/shadow", "shadow"},
      {"/etc/ssl/private/ssl-cert-snakeoil.key", "/etc/ssl/private"},
      {"/etc/ssl/private/server", "/etc/ssl/private"},
      {"/etc/pki/tls/private/host", "/etc/pki/tls/private"},
      {"/etc/kubernetes/admin.conf", "/etc/kubernetes"},
      {"/etc/kubernetes/pki/ca.crt", "/etc/kubernetes"},
      {"/etc/letsencrypt/live/example.org/privkey", "/etc/letsencrypt"},
      {"/etc/letsencrypt/archive/example.org/privkey1", "/etc/letsencrypt"},
      {"/var/lib/etcd/member/snap/db", "/var/lib/etcd"},
      {"/var/lib/etcd/member/wal/0000000000000000-0000000000000000.wal", "/var/lib/etcd"},
      {"/h/.minikube/profiles/minikube/client.crt", ".minikube"},
      {"/h/.MiniKube/ca.crt", ".MiniKube"},
      {"/etc/ssl/certs/ca-certificates.crt", std::nullopt},
      {"/var/backups/passwd.bak", std::nullopt},
      {"/srv/app/etc/kubernetes/deploy.yaml", std::nullopt},
      {"/srv/app/var/lib/etcd/README.md", std::nullopt},
      {"/srv/app/styles/shadow.css", std::nullopt},
      {"/var/lib/etcd-backup/notes.md", std::nullopt},
  });
  EXPECT_TRUE(is_sensitive_place_ending("etcd", "/var/lib/etcd"));
  EXPECT_TRUE(is_sensitive_place_ending("private", "/etc/ssl/private"));
  EXPECT_FALSE(is_sensitive_place_ending("private", "/srv/etc/ssl/private"));
  EXPECT_TRUE(is_sensitive_folder_name(".minikube"));
  const auto folders = secret_store_folders("/h");
  for (const char* folder : {"/var/lib/etcd", "/etc/kubernetes", "/etc/letsencrypt",
                             "/etc/ssl/private", "/h/.minikube"}) {
    EXPECT_NE(std::find(folders.begin(), folders.end(), fs::path(folder)), folders.end())
        << folder;
  }
}

// A profile's AppData is a secret store where its Users/<name> is a
// Windows profile, as a profile is judged: on a drive's root, a whole file
// system mounted there (a tmpfs of the test's own, in a private mount
// namespace), or wherever it lies where the folder holds the user's hive
// in any case, or where the folder around Users holds an installation (a
// copy made while the hive was locked). The same components in a checkout
// (an application's settings, a test's fixtures) with neither, and a
// profile's shape below a drive's root, are no store.
TEST(UploadPolicy, AppDataIsASecretStoreInAWindowsProfileAlone) {
  if (!qx::testing::inside_mount_namespace()) {
    qx::testing::rerun_in_mount_namespace();
    return;
  }
  const qx::testing::TempFolder scratch("qx-appdata");
  const fs::path drive = scratch.path() / "c";
  fs::create_directories(drive);
  ASSERT_NO_FATAL_FAILURE(qx::testing::mount_tmpfs(drive));
  const qx::testing::UnmountAtEnd unmounted(drive);
  const fs::path checkout = scratch.path() / "checkout";
  for (const fs::path& folder :
       {drive / "Users/x/AppData/Roaming", drive / "users/Ann Lee/appdata/Local",
        drive / "Users/Public/Documents", drive / "src/Users/Admin/AppData",
        checkout / "src/Users/Admin/AppData", checkout / "fixtures/Users/alice/AppData/Roaming"}) {
    fs::create_directories(folder);
  }
  qx::testing::write_file(drive / "Users/x/NTUSER.DAT", "regf");
  qx::testing::write_file(checkout / "old/Users/Admin/NTUSER.DAT", "regf");
  qx::testing::write_file(checkout / "saved-profile/ntuser.Dat", "regf");
  qx::testing::write_file(checkout / "backup/C/Windows/System32/config/SYSTEM", "regf");
  const fs::path ann = drive / "users/Ann Lee";
  expect_marks({
      {(drive / "Users/x/AppData/Roaming/Mozilla/Firefox/Profiles/a/logins.json").c_str(),
       "Users/x/AppData"},
      // The profile holds the applications' state, which makes it one.
      {(ann / "appdata/Local/Google/Chrome/User Data/Default/Login Data").c_str(),
       "users/Ann Lee/appdata"},
      {(drive / "Users/x/Documents/notes.md").c_str(), std::nullopt},
      {(drive / "Users/Public/Documents/notes.md").c_str(), std::nullopt},
      {(drive / "src/Users/Admin/AppData/config.json").c_str(), std::nullopt},
      {(checkout / "src/Users/Admin/AppData/config.json").c_str(), std::nullopt},
      {(checkout / "fixtures/Users/alice/AppData/Roaming/tool/parse_test.md").c_str(),
       std::nullopt},
      {"Users/x/AppData/Roaming/notes.md", std::nullopt},
      {(checkout / "old/Users/Admin/AppData/Roaming/gh/hosts.yml").c_str(), "Users/Admin/AppData"},
      {(checkout / "saved-profile/AppData/Local/t.json").c_str(), "AppData"},
      {(checkout / "backup/C/Users/al/AppData/Roaming/gh/hosts.yml").c_str(), "Users/al/AppData"},
      {(checkout / "saved-profile/Documents/notes.md").c_str(), std::nullopt},
      {(checkout / "backup/C/Users/al/Documents/notes.md").c_str(), std::nullopt},
  });
  EXPECT_TRUE(holds_user_hive(checkout / "saved-profile"));
  EXPECT_FALSE(holds_user_hive(checkout / "src/Users/Admin"));
  EXPECT_TRUE(is_sensitive_place_ending("appdata", (drive / "Users/x/AppData").native()));
  EXPECT_TRUE(is_sensitive_place_ending("appdata", (ann / "appdata").native()));
  EXPECT_FALSE(is_sensitive_place_ending("appdata", (drive / "src/Users/Admin/AppData").native()));
  EXPECT_FALSE(
      is_sensitive_place_ending("appdata", (checkout / "src/Users/Admin/AppData").native()));
  EXPECT_FALSE(is_sensitive_place_ending("appdata", "Users/x/AppData"));
}

// A Windows installation, known by its hives (a config folder below
// Windows/System32 holding SYSTEM, SOFTWARE or SAM) wherever it lies and
// in any case: its registry hives and their backups are secrets, as
// Windows and its older releases spell the folders and as a case-keeping
// drive may; the machine's keys and the setup's answers are secrets
// wherever they lie, in a tree without hives (Windows PE media) or a
// checkout too. A checkout's folders of the system's names, and a config
// folder with no hive (a document about one), are none.
TEST(UploadPolicy, AWindowsInstallationsHivesKeysAndSetupAnswers) {
  const qx::testing::TempFolder scratch("qx-windows");
  const fs::path os = scratch.path() / "os";
  const fs::path xp = scratch.path() / "xp";
  const fs::path kept = scratch.path() / "kept";
  const fs::path pe = scratch.path() / "pe";
  const fs::path src = scratch.path() / "src";
  const fs::path docs = scratch.path() / "docs";
  for (const fs::path& folder :
       {os / "Windows/System32/config/RegBack", os / "Windows/System32/Microsoft/Protect",
        os / "Windows/Panther", os / "ProgramData/Microsoft/Crypto/RSA/MachineKeys",
        os / "ProgramData/Microsoft/Protect", os / "Program Files/App",
        pe / "Windows/System32/Microsoft/Protect", src / "platform/Windows/System32",
        src / "Windows/Panther", src / "Program Files"}) {
    fs::create_directories(folder);
  }
  qx::testing::write_file(os / "Windows/System32/config/SOFTWARE", "regf");
  qx::testing::write_file(xp / "WINDOWS/system32/config/system", "regf");
  // A case-keeping drive: none of the spellings Windows writes.
  qx::testing::write_file(kept / "windows/System32/Config/Sam", "regf");
  qx::testing::write_file(docs / "Windows/System32/config/README.md", "about the hives");
  qx::testing::write_file(src / "platform/Windows/System32/config", "not a folder");
  const auto at = [](const fs::path& path) { return std::string(path.native()); };
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {at(os / "Windows/System32/config/SAM"), "Windows/System32/config"},
      {at(os / "Windows/System32/config/RegBack/SYSTEM"), "Windows/System32/config"},
      {at(os / "windows/SYSTEM32/Config/SECURITY"), "windows/SYSTEM32/Config"},
      {at(os / "Windows/System32/Microsoft/Protect/S-1-5-18/User/k"),
       "Windows/System32/Microsoft/Protect"},
      {at(os / "ProgramData/Microsoft/Crypto/RSA/MachineKeys/f686aace"),
       "ProgramData/Microsoft/Crypto"},
      {at(os / "ProgramData/Microsoft/Protect/S-1-5-18/k"), "ProgramData/Microsoft/Protect"},
      {at(xp / "WINDOWS/system32/config/SAM"), "WINDOWS/system32/config"},
      {at(kept / "windows/System32/Config/SAM"), "windows/System32/Config"},
      {at(os / "Windows/Panther/setupact.log"), "Windows/Panther"},
      {at(os / "Windows/System32/Sysprep/Unattend.xml"), "Unattend.xml"},
      {at(os / "autounattend.xml"), "autounattend.xml"},
      {at(os / "sysprep/sysprep.inf"), "sysprep.inf"},
      {at(pe / "Windows/Panther/unattend.xml"), "Windows/Panther"},
      {at(pe / "Windows/System32/Microsoft/Protect/S-1-5-18/k"), "System32/Microsoft/Protect"},
      {at(pe / "ProgramData/Microsoft/Crypto/RSA/MachineKeys/k"), "ProgramData/Microsoft/Crypto"},
      {at(src / "Windows/Panther/unattend.xml"), "Windows/Panther"},
      {at(src / "packer/answers/autounattend.xml"), "autounattend.xml"},
      {"Windows/System32/Microsoft/Protect/k", "System32/Microsoft/Protect"},
      {at(os / "Windows/System32/drivers/etc/hosts"), std::nullopt},
      {at(os / "Program Files/App/readme.txt"), std::nullopt},
      {at(src / "platform/Windows/System32/config"), std::nullopt},
      {at(docs / "Windows/System32/config/README.md"), std::nullopt},
      {at(pe / "Windows/System32/config/README.md"), std::nullopt},
      {"Windows/System32/config/SAM", std::nullopt},
  };
  for (const auto& [path, mark] : cases) EXPECT_EQ(secret_mark_of(path), mark) << path;
  EXPECT_TRUE(may_end_sensitive_place("config"));
  EXPECT_TRUE(is_sensitive_place_ending("config", at(os / "Windows/System32/config")));
  EXPECT_TRUE(is_sensitive_place_ending("crypto", at(os / "ProgramData/Microsoft/Crypto")));
  EXPECT_TRUE(is_sensitive_place_ending("config", at(kept / "windows/System32/Config")));
  EXPECT_FALSE(is_sensitive_place_ending("config", at(src / "platform/Windows/System32/config")));
  EXPECT_FALSE(is_sensitive_place_ending("config", at(docs / "Windows/System32/config")));
  EXPECT_TRUE(is_sensitive_place_ending("protect", at(pe / "Windows/System32/Microsoft/Protect")));
  for (const char* name : {"windows", "programdata", "all users", "program files",
                           "program files (x86)", "$recycle.bin", "system volume information",
                           "recovery"}) {
    EXPECT_TRUE(may_end_found_system_folder(name)) << name;
  }
  EXPECT_FALSE(may_end_found_system_folder("system32"));
  for (const fs::path& folder : {os / "Windows", os / "PROGRAMDATA", os / "Program Files",
                                 os / "Users/All Users", os / "$Recycle.Bin", xp / "WINDOWS"}) {
    EXPECT_TRUE(is_found_system_folder(folder.native())) << folder;
  }
  for (const fs::path& folder : {src / "platform/Windows", src / "Program Files", src / "Windows",
                                 os / "Windows/Program Files", os / "Users/Public"}) {
    EXPECT_FALSE(is_found_system_folder(folder.native())) << folder;
  }
  EXPECT_TRUE(is_found_system_folder((kept / "windows").native()));
  EXPECT_FALSE(is_found_system_folder((docs / "Windows").native()));
  for (const fs::path& folder : {os, xp, kept}) {
    EXPECT_TRUE(holds_windows_installation(folder)) << folder;
  }
  for (const fs::path& folder : {src, src / "platform", docs, pe}) {
    EXPECT_FALSE(holds_windows_installation(folder)) << folder;
  }
}

// A home folder with the editors' places as setup's catalogue gives them.
class UploadPlacesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qx-upload-policy-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home = fs::canonical(pattern);
    project = home / "project";
    for (const char* folder : {"project/docs", ".claude/skills/deploy", ".claude/projects",
                               ".codex/sessions", ".config/opencode/agent", "dotfiles/skills",
                               "dotfiles/cursor-rules", ".cursor", ".gemini/antigravity"}) {
      fs::create_directories(home / folder);
    }
    // Kept with one's dotfiles: the place counts where it leads.
    fs::create_symlink(home / "dotfiles/cursor-rules", home / ".cursor/rules");
    editors.rules_files = {home / ".claude/CLAUDE.md", home / ".codex/AGENTS.md",
                           home / ".gemini/GEMINI.md"};
    editors.rules_folders = {home / ".claude/skills", home / ".cursor/rules",
                             home / ".codex/prompts", home / ".config/opencode/agent"};
    editors.state = {home / ".claude",  home / ".claude.json", home / ".cursor",
                     home / ".codex",   home / ".gemini",      home / ".gemini/antigravity",
                     home / ".config/opencode"};
    // As they lie in any folder an editor works in.
    editors.folder_rules_files = {"CLAUDE.md", "AGENTS.md", ".claude/CLAUDE.md"};
    editors.folder_rules_folders = {".claude/skills", ".claude/commands", ".cursor/rules",
                                    ".opencode/agent"};
    editors.folder_state = {".claude",   ".codex",    ".gemini",
                            ".cursor",   ".vscode",   ".opencode",
                            "kilo.json", ".aider.conf.yml", ".aider.chat.history.md"};
    editors.folder_state_prefixes = {".aider.tags.cache.v"};
  }
  void TearDown() override { fs::remove_all(home); }

  fs::path home;
  fs::path project;
  EditorPlaces editors;
};

TEST_F(UploadPlacesTest, TheAllowListAndTheEditorsStateSideBySide) {
  const UploadPlaces import{.project_root = project, .editors = editors, .editor_rules = true};
  const UploadPlaces import_unbound{.editors = editors, .editor_rules = true};
  const UploadPlaces media{.project_root = project, .editors = editors};
  const UploadPlaces media_broad{.project_root = project, .editors = editors, .anywhere = true};
  using D = UploadDenial;
  struct Case {
    fs::path resolved;
    UploadPlaces places;
    std::optional<D> denial;  // none: it may go up
    std::string detail;
  };
  const std::string root = project.string();
  const std::vector<Case> cases = {
      // The allow list.
      {project / "docs/notes.md", import, std::nullopt, ""},
      {home / ".claude/CLAUDE.md", import_unbound, std::nullopt, ""},
      {home / ".claude/skills/deploy/SKILL.md", import_unbound, std::nullopt, ""},
      {home / ".codex/AGENTS.md", import, std::nullopt, ""},
      {home / ".codex/prompts/review.md", import, std::nullopt, ""},
      {home / "dotfiles/cursor-rules/style.mdc", import, std::nullopt, ""},
      // The .config above a rules folder counts for nothing; below it, it does.
      {home / ".config/opencode/agent/review.md", import, std::nullopt, ""},
      {home / ".config/opencode/agent/.config/x.md", import, D::SensitiveFolder, ".config"},
      // Compared as the file system compares names: another spelling of a
      // rules folder is another folder (in the state, however spelt), of the
      // project another folder outside it.
      {home / ".Claude/Skills/deploy/SKILL.md", import_unbound, D::EditorState,
       (home / ".claude").string()},
      {home / "Project/docs/notes.md", import, D::OutsideRootAndEditorRules, root},
      {home / "Dotfiles/cursor-rules/style.mdc", import, D::OutsideRootAndEditorRules, root},
      // The editors' state, however spelt: a rules folder itself is no file,
      // and a rules file's name in another editor's folder no rules file.
      {home / ".claude/settings.json", import, D::EditorState, (home / ".claude").string()},
      {home / ".CLAUDE/Settings.json", import, D::EditorState, (home / ".claude").string()},
      {home / ".claude/projects/-a/1.jsonl", import, D::EditorState, (home / ".claude").string()},
      {home / ".claude/skills", import, D::EditorState, (home / ".claude").string()},
      {home / ".claude/AGENTS.md", import, D::EditorState, (home / ".claude").string()},
      {home / ".claude.json", import, D::EditorState, (home / ".claude.json").string()},
      {home / ".codex/config.toml", import, D::EditorState, (home / ".codex").string()},
      {home / ".codex/sessions/1.jsonl", import, D::EditorState, (home / ".codex").string()},
      {home / ".gemini/antigravity/mcp_config.json", import, D::EditorState,
       (home / ".gemini").string()},
      {home / ".cursor/mcp.json", import, D::EditorState, (home / ".cursor").string()},
      {home / ".config/opencode/opencode.json", import, D::EditorState,
       (home / ".config/opencode").string()},
      // The state wins over every place: the broad opt-in, and a project
      // that lies inside an editor's folder.
      {home / ".codex/config.toml", media_broad, D::EditorState, (home / ".codex").string()},
      {home / ".claude/settings.json",
       UploadPlaces{.project_root = home / ".claude", .editors = editors}, D::EditorState,
       (home / ".claude").string()},
      // What the editors keep in a checkout, in any case, and in a folder
      // inside one or in another checkout; their rules and skills there are
      // the project's own, and grant nothing outside a project.
      {project / ".claude/settings.local.json", import, D::EditorState, root + "/.claude"},
      {project / ".CLAUDE/Settings.Local.JSON", media, D::EditorState, root + "/.claude"},
      {project / ".codex/config.toml", media, D::EditorState, root + "/.codex"},
      {project / ".Gemini/settings.json", import, D::EditorState, root + "/.gemini"},
      {project / ".vscode/settings.json", media, D::EditorState, root + "/.vscode"},
      {project / "kilo.json", import, D::EditorState, root + "/kilo.json"},
      {project / ".aider.conf.yml", media, D::EditorState, root + "/.aider.conf.yml"},
      {project / "packages/app/.claude/settings.json", media, D::EditorState,
       root + "/packages/app/.claude"},
      {project / ".claude/skills/x/.claude/settings.json", import, D::EditorState,
       root + "/.claude/skills/x/.claude"},
      {project / ".claude/AGENTS.md", import, D::EditorState, root + "/.claude"},
      {home / "other/.claude/settings.json", media_broad, D::EditorState,
       (home / "other/.claude").string()},
      {project / ".claude/skills/x/SKILL.md", import, std::nullopt, ""},
      {project / ".claude/commands/deploy.md", media, std::nullopt, ""},
      // Another spelling of the commands folder is none, in a state folder.
      {project / ".Claude/Commands/deploy.md", media, D::EditorState, root + "/.claude"},
      {project / ".claude/CLAUDE.md", import, std::nullopt, ""},
      {project / "CLAUDE.md", media, std::nullopt, ""},
      {project / ".cursor/rules/style.mdc", import, std::nullopt, ""},
      {project / ".opencode/agent/review.md", media, std::nullopt, ""},
      {home / "other/.claude/skills/x/SKILL.md", import, D::OutsideRootAndEditorRules, root},
      {home / "other/AGENTS.md", import_unbound, D::OutsideRootAndEditorRules, ""},
      // Outside every place.
      {home / "ledger.txt", import, D::OutsideRootAndEditorRules, root},
      {home / "ledger.txt", import_unbound, D::OutsideRootAndEditorRules, ""},
      {home / "ledger.txt", UploadPlaces{}, D::OutsideRoot, ""},
      {home / "ledger.txt", media_broad, std::nullopt, ""},
      {home / ".config/gh/hosts.yml", media_broad, D::SensitiveFolder, ".config"},
      // A media upload takes no place from the rules, and is kept from the
      // .config above them.
      {home / ".claude/skills/deploy/SKILL.md", media, D::OutsideRoot, root},
      {home / ".claude/skills/deploy/SKILL.md", media_broad, std::nullopt, ""},
      {home / ".config/opencode/agent/review.md", media_broad, D::SensitiveFolder, ".config"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resolved.string());
    const auto refusal = upload_place_refusal(c.resolved, c.places);
    if (!c.denial) {
      EXPECT_FALSE(refusal.has_value()) << refusal->detail;
      continue;
    }
    EXPECT_TRUE(refusal.has_value());
    if (!refusal) continue;
    EXPECT_EQ(refusal->denial, *c.denial) << refusal->detail;
    EXPECT_EQ(refusal->detail, c.detail);
  }
}

// A link at a rules place counts where it leads, unless that is an
// editor's state: it opens nothing around it.
TEST_F(UploadPlacesTest, ALinkAtARulesPlaceOpensNoStateAroundIt) {
  const UploadPlaces import{.project_root = project, .editors = editors, .editor_rules = true};
  const auto denial = [&](const fs::path& resolved) -> std::optional<UploadDenial> {
    if (auto refusal = upload_place_refusal(resolved, import)) return refusal->denial;
    return std::nullopt;
  };
  fs::create_symlink(home / ".claude/settings.json", home / ".claude/CLAUDE.md");
  fs::create_symlink(home / ".codex", home / ".codex/prompts");
  EXPECT_EQ(denial(home / ".claude/settings.json"), UploadDenial::EditorState);
  EXPECT_EQ(denial(home / ".codex/config.toml"), UploadDenial::EditorState);
  // The whole of an editor's folder kept elsewhere: its places stand there.
  const fs::path moved = home / "dotfiles/claude";
  fs::create_directories(moved / "skills/deploy");
  fs::rename(home / ".claude", home / "claude-old");
  fs::create_symlink(moved, home / ".claude");
  EXPECT_EQ(denial(moved / "skills/deploy/SKILL.md"), std::nullopt);
  EXPECT_EQ(denial(moved / "settings.json"), UploadDenial::EditorState);
  // The checkout's editor folder kept with one's dotfiles, opted in to
  // files outside the project: its state is where it leads, its skills
  // where they stand.
  fs::create_directories(home / "dotfiles/codex/prompts");
  fs::create_symlink(home / "dotfiles/codex", project / ".codex");
  fs::create_directories(home / "dotfiles/claude-project/skills/x");
  fs::create_symlink(home / "dotfiles/claude-project", project / ".claude");
  const UploadPlaces broad{.project_root = project, .editors = editors, .anywhere = true};
  const auto broad_refusal = upload_place_refusal(home / "dotfiles/codex/config.toml", broad);
  ASSERT_TRUE(broad_refusal.has_value());
  EXPECT_EQ(broad_refusal->denial, UploadDenial::EditorState);
  EXPECT_EQ(broad_refusal->detail, (project / ".codex").string());
  EXPECT_EQ(upload_place_refusal(home / "dotfiles/claude-project/settings.json", broad)->denial,
            UploadDenial::EditorState);
  EXPECT_EQ(upload_place_refusal(home / "dotfiles/claude-project/skills/x/SKILL.md", broad),
            std::nullopt);
}

// A folder bound to the session that is too broad to index gives no
// project place: the editors' rules places alone remain, and the refusal
// names the folder and why.
TEST_F(UploadPlacesTest, ABroadBoundFolderIsNoProjectPlace) {
  const UploadPlaces import{.project_root = "/", .editors = editors, .editor_rules = true};
  const UploadPlaces media{.project_root = "/", .editors = editors};
  for (const auto& [places, denial] : {std::pair{import, UploadDenial::BroadRootAndEditorRules},
                                       std::pair{media, UploadDenial::BroadRoot}}) {
    const auto refusal = upload_place_refusal(project / "docs/notes.md", places);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->denial, denial);
    EXPECT_EQ(refusal->detail, "/");
    EXPECT_EQ(refusal->cause, "it is the filesystem root");
  }
  // The state and the sensitive folders are refused as before, the rules
  // places still admitted, and a file outside the folder is refused for it
  // too.
  EXPECT_EQ(upload_place_refusal(home / ".claude/settings.json", import)->denial,
            UploadDenial::EditorState);
  EXPECT_EQ(upload_place_refusal(home / ".config/gh/hosts.yml", media)->denial,
            UploadDenial::SensitiveFolder);
  EXPECT_EQ(upload_place_refusal(home / ".claude/skills/deploy/SKILL.md", import), std::nullopt);
  EXPECT_EQ(upload_place_refusal(home / ".claude/CLAUDE.md", import), std::nullopt);
  EXPECT_EQ(upload_place_refusal("/etc/os-release", media)->denial, UploadDenial::BroadRoot);
  // Where every folder below the bound one is refused alike, no project
  // below it is to be bound instead.
  EXPECT_FALSE(upload_place_refusal("/x", media)->is_place);
  const UploadPlaces in_root{.project_root = "/root/app", .editors = editors};
  const auto in_system = upload_place_refusal("/root/app/notes.md", in_root);
  ASSERT_TRUE(in_system.has_value());
  EXPECT_EQ(in_system->cause, "it is, or lives inside, a system directory (/root)");
  EXPECT_TRUE(in_system->is_place);
  const UploadPlaces in_srv{.project_root = "/srv", .editors = editors};
  const auto in_top = upload_place_refusal("/srv/notes.md", in_srv);
  ASSERT_TRUE(in_top.has_value());
  EXPECT_EQ(in_top->cause, "it is, or lives inside, a system directory (/srv)");
  EXPECT_FALSE(in_top->is_place);
  EXPECT_EQ(upload_place_refusal("/srv/app/notes.md",
                                 UploadPlaces{.project_root = "/srv/app", .editors = editors}),
            std::nullopt);
  // A file that is a state place itself, against one that lies in one.
  const UploadPlaces project_import{.project_root = project, .editors = editors};
  EXPECT_TRUE(upload_place_refusal(home / ".claude.json", project_import)->is_place);
  EXPECT_FALSE(upload_place_refusal(home / ".claude/settings.json", project_import)->is_place);
}

// A walked folder judged as the files below it are: in a state place
// unless a rules place covers what lies below it, by the same places and
// comparison as a named file.
TEST_F(UploadPlacesTest, AFolderIsJudgedAsWhatLiesBelowIt) {
  const EditorStateJudge judge(editors);
  struct Case {
    fs::path folder;
    std::optional<fs::path> state;
  };
  const std::vector<Case> cases = {
      {home / ".claude", home / ".claude"},
      {home / ".claude/projects", home / ".claude"},
      {home / ".CLAUDE/Projects", home / ".claude"},
      {home / ".gemini/antigravity", home / ".gemini"},
      {home / ".claude/skills", std::nullopt},
      {home / ".claude/skills/deploy", std::nullopt},
      {home / ".Claude/Skills", home / ".claude"},
      {home / ".cursor/rules", std::nullopt},
      {home / "project", std::nullopt},
      {project / ".claude", project / ".claude"},
      {project / ".CLAUDE", project / ".CLAUDE"},
      {project / "skills/.Claude", project / "skills/.Claude"},
      {project / ".claude/skills", std::nullopt},
      {project / ".vscode", project / ".vscode"},
      {project / "docs", std::nullopt},
      // The histories and caches an agent leaves in a folder it works in.
      {project / ".aider.tags.cache.v4", project / ".aider.tags.cache.v4"},
      {project / "sub/.AIDER.TAGS.CACHE.V3", project / "sub/.AIDER.TAGS.CACHE.V3"},
      {project / ".aider.tags.cache", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(judge.state_of(c.folder, true), c.state) << c.folder;
  }
  // A file is judged as a named file is.
  EXPECT_EQ(judge.state_of(project / ".CLAUDE/settings.local.json", false), project / ".CLAUDE");
  EXPECT_EQ(judge.state_of(project / "kilo.json", false), project / "kilo.json");
  EXPECT_EQ(judge.state_of(project / ".claude/CLAUDE.md", false), std::nullopt);
  EXPECT_EQ(judge.state_of(project / ".Aider.Chat.History.md", false),
            project / ".Aider.Chat.History.md");
  EXPECT_EQ(judge.state_of(project / ".aider.tags.cache.v4/cache.db", false),
            project / ".aider.tags.cache.v4");
  EXPECT_EQ(judge.state_of(project / "aider.chat.history.md", false), std::nullopt);
  // Every place ends at a name the judge knows, in any case it is met.
  for (const char* name : {".claude", ".claude.json", ".vscode", "kilo.json", "antigravity",
                           ".aider.tags.cache.v5"}) {
    EXPECT_TRUE(judge.may_end_place(name)) << name;
  }
  EXPECT_FALSE(judge.may_end_place("src"));
  EXPECT_FALSE(judge.may_end_place("skills"));
}

// One judgement's resolutions say where each place leads as
// std::filesystem::weakly_canonical does (the place as given where that
// fails), and where it stands, one memo asked of every path in turn: links
// relative and absolute, in chains, dangling and in a loop, a file on the
// way, missing parts, dots and trailing slashes, before and after a link.
TEST(PlaceResolutions, LeadWhereWeaklyCanonicalSaysAndStandWhereTheirFoldersLead) {
  const qx::testing::TempFolder temp("qx-place-resolutions");
  const fs::path root = fs::canonical(temp.path());
  fs::create_directories(root / "a/b/c");
  { std::ofstream(root / "a/file") << "x"; }
  fs::create_directory_symlink("a", root / "rel");
  fs::create_directory_symlink(root / "a/b", root / "abs");
  fs::create_directory_symlink("rel/b", root / "chain");
  fs::create_symlink("missing/x", root / "dangling");
  fs::create_symlink("loop2", root / "loop1");
  fs::create_symlink("loop1", root / "loop2");
  fs::create_directory_symlink("..", root / "a/up");
  fs::create_symlink("file", root / "a/to-file");
  std::vector<fs::path> places;
  for (const char* base : {"", "a", "rel", "abs", "chain", "dangling", "loop1", "a/file",
                           "a/to-file", "a/up", "missing", "a/../rel", "./a", "rel/up/abs"}) {
    for (const char* rest : {"", "/b", "/b/c", "/x", "/x/y", "/../b", "/.", "/b/", "/..",
                             "/c/../..", "/up/chain/c", "//b", "/b/./", "/x/", "/x/..", "/b//c/"}) {
      places.push_back(root / (std::string(base) + rest));
    }
  }
  for (const char* relative : {"no-such-place/x", ".", "..", "./no-such-place/.."}) {
    places.emplace_back(relative);
  }
  PlaceResolutions resolutions;
  const auto weakly = [](const fs::path& place) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(place, ec);
    return ec ? place : real;
  };
  for (const fs::path& place : places) {
    EXPECT_EQ(resolutions.leads_to(place), weakly(place)) << place;
    EXPECT_EQ(resolutions.stands_at(place), weakly(place.parent_path()) / place.filename())
        << place;
  }
}

}  // namespace
}  // namespace qx::types

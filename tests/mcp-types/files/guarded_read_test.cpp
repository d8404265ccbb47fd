#include "mcp-types/files/guarded_read.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mcp-types/digest/digest.hpp"
#include "support/compressed_files.hpp"
#include "support/key_material.hpp"
#include "support/memory_images.hpp"
#include "support/real_keys.hpp"

namespace qx::types {
namespace {

namespace fs = std::filesystem;

class GuardedReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qx-guarded-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  // Read when `failure` is none, else refused with it and `detail`.
  static void expect_upload_read(const fs::path& path, const GuardedReadOptions& options,
                                 std::optional<GuardedFailure> failure, const std::string& detail) {
    auto read = read_guarded(path, options);
    if (!failure) {
      EXPECT_TRUE(read.ok()) << describe(read.error(), 0);
      return;
    }
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().failure, *failure) << describe(read.error(), 0);
    EXPECT_EQ(read.error().detail, detail);
  }

  fs::path dir_;
};

// What a stream hands on from where it is, to its end or its failure.
struct Handed {
  std::string bytes;
  std::optional<GuardedReadError> failure;
};
Handed handed_on(UploadStream& stream, std::optional<GuardedReadError> failure = std::nullopt) {
  Handed out{{}, std::move(failure)};
  std::string buffer(65536, '\0');
  while (!out.failure) {
    auto n = stream.read(buffer.data(), buffer.size());
    if (!n) {
      out.failure = n.error();
      break;
    }
    if (*n == 0) break;
    out.bytes.append(buffer.data(), *n);
  }
  return out;
}

// The sizes a stream reads a file by: the production ones, where every
// file here is read whole, and windows as small as a digest's, or two of
// them, where a file of more than one is judged window by window.
const UploadStreamSizes kWhole{};
const UploadStreamSizes kInWindows{.whole_bytes = UploadStream::kWindowBytes,
                                   .window_bytes = UploadStream::kWindowBytes,
                                   .held_bytes = 128 * 1024};
const UploadStreamSizes kInDoubleWindows{.whole_bytes = UploadStream::kWindowBytes,
                                         .window_bytes = 2 * UploadStream::kWindowBytes,
                                         .held_bytes = 192 * 1024};
// Read whole by a reader a window, as a file of tens of MiB is read by
// its readers a part each.
const UploadStreamSizes kWholeInParts{.read_part_bytes = UploadStream::kWindowBytes};
struct StreamRoad {
  const char* name;
  UploadStreamSizes sizes;
};
const StreamRoad kStreamRoads[] = {{"read whole", kWhole},
                                   {"judged in windows", kInWindows},
                                   {"judged in windows of two digests", kInDoubleWindows},
                                   {"read whole in parts", kWholeInParts}};

// What a stream of `length` bytes of `fd` hands on, judged by `sizes`.
Handed streamed(int fd, std::uint64_t length, UploadStreamSizes sizes) {
  UploadStream stream(fd, length, sizes);
  auto started = stream.start();
  return handed_on(stream, started ? std::nullopt : std::optional(started.error()));
}

// A PKCS #8 PEM as openssl writes it, or one of made-up bytes where
// openssl is missing.
std::string pkcs8_pem() {
  for (const qx::testing::RealKey& key : qx::testing::real_keys().keys) {
    if (key.name == "a PKCS #8 RSA key") return key.armored;
  }
  return qx::testing::pem_of("PRIVATE KEY", qx::testing::pkcs8_private_key_der(9));
}

// A JSON file of one member whose one-line base64 value begins at byte
// `at` (6 and more) and encodes `inner`.
std::string json_of_base64(std::size_t at, std::string_view inner) {
  return "{\"" + std::string(at - 5, 'd') + "\":\"" + base64_standard(inner) + "\"}";
}

TEST_F(GuardedReadTest, ReadsOnlyRegularFilesWithinTheCap) {
  const fs::path file = write("a.txt", "hello");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder");
  fs::create_symlink(file, dir_ / "link");
  fs::create_symlink("loop", dir_ / "loop");

  struct Case {
    const char* name;
    GuardedReadOptions options;
    std::optional<std::string> bytes;
    GuardedFailure failure = GuardedFailure::Open;
  };
  const Case cases[] = {
      {"a.txt", {.limit = 5}, "hello"},
      {"a.txt", {.limit = 4}, std::nullopt, GuardedFailure::TooLarge},
      {"missing", {.limit = 5}, std::nullopt, GuardedFailure::Missing},
      {"a.txt/below", {.limit = 5}, std::nullopt, GuardedFailure::Missing},
      // A FIFO with no writer would hold a blocking open for good.
      {"fifo", {.limit = 5}, std::nullopt, GuardedFailure::NotRegular},
      {"folder", {.limit = 5}, std::nullopt, GuardedFailure::NotRegular},
      {"link", {.limit = 5}, "hello"},
      {"link", {.limit = 5, .follow_links = false}, std::nullopt, GuardedFailure::NotRegular},
      // Followed, a loop of links is a failed open, not a refused link.
      {"loop", {.limit = 5}, std::nullopt, GuardedFailure::Open},
      {"loop", {.limit = 5, .follow_links = false}, std::nullopt, GuardedFailure::NotRegular},
      // The path itself names a link, not the file that was opened.
      {"link", {.limit = 5, .recheck_path = true}, std::nullopt, GuardedFailure::Swapped},
      {"a.txt", {.limit = 5, .follow_links = false, .recheck_path = true}, "hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_guarded(dir_ / c.name, c.options);
    if (c.bytes) {
      ASSERT_TRUE(read.ok()) << describe(read.error(), c.options.limit);
      EXPECT_EQ(*read, *c.bytes);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().failure, c.failure);
    }
  }
}

TEST_F(GuardedReadTest, DescriptorIsCheckedAndOpenedRelativeToAFolder) {
  write("b.txt", "0123456789");
  const int dir_fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir_fd, 0);
  auto file = open_guarded_at(dir_fd, "b.txt", {.limit = 64, .recheck_path = true});
  ::close(dir_fd);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->status().st_size, 10);
  // The descriptor reads on from where the caller left it.
  ASSERT_EQ(::lseek(file->fd(), 4, SEEK_SET), 4);
  auto rest = file->read_all(64);
  ASSERT_TRUE(rest.ok());
  EXPECT_EQ(*rest, "456789");
  // Growth past a smaller cap is seen from what is read, not the status.
  ASSERT_EQ(::lseek(file->fd(), 0, SEEK_SET), 0);
  auto capped = file->read_all(9);
  ASSERT_FALSE(capped.ok());
  EXPECT_EQ(capped.error().failure, GuardedFailure::TooLarge);
  EXPECT_EQ(describe(capped.error(), 9), "larger than 9 bytes");
}

TEST_F(GuardedReadTest, WithoutASizeCapAnyLengthOpensAndGrowthIsReadOn) {
  // Sparse: far larger than anything read here, yet no disk space.
  const fs::path big = write("big.bin", "");
  ASSERT_EQ(::truncate(big.c_str(), off_t{3} << 30), 0);
  auto capped = open_guarded(big, {.limit = std::size_t{1} << 30});
  ASSERT_FALSE(capped.ok());
  EXPECT_EQ(capped.error().failure, GuardedFailure::TooLarge);
  auto open = open_guarded(big, {.limit = kNoSizeCap});
  ASSERT_TRUE(open.ok());
  EXPECT_EQ(open->status().st_size, off_t{3} << 30);

  // A file that grew after its status was taken is read past that size.
  const fs::path growing = write("growing.txt", "hello");
  auto file = open_guarded(growing, {.limit = kNoSizeCap});
  ASSERT_TRUE(file.ok());
  const std::string more(100'000, 'm');
  std::ofstream(growing, std::ios::binary | std::ios::app) << more;
  auto all = file->read_all(kNoSizeCap);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(*all, "hello" + more);
}

// What may be read to be sent away: stored files only. The pseudo-file rule
// is the opened descriptor's file system, so links and other spellings of
// /proc change nothing; the secret rule is the name as given and, where
// links are followed, the opened file's own path.
TEST_F(GuardedReadTest, UploadsReadOnlyStoredFilesThatAreNoSecrets) {
  write("notes.md", "notes");
  write(".env", "API_KEY=1");
  write(".env.example", "API_KEY=");
  write("server.PEM", "key");
  fs::create_directory(dir_ / ".ssh");
  write(".ssh/config", "Host x");
  fs::create_symlink("/proc/self/environ", dir_ / "environ-link.md");
  fs::create_symlink(dir_ / ".env", dir_ / "readme.md");
  fs::create_symlink(dir_ / ".ssh", dir_ / "keys");

  struct Case {
    fs::path path;
    bool follow_links;
    std::optional<GuardedFailure> failure;  // none: read
    std::string detail;
  };
  std::vector<Case> cases = {
      {dir_ / "notes.md", true, std::nullopt, ""},
      {"/proc/self/environ", true, GuardedFailure::PseudoFile, "proc"},
      {"/proc/self/cmdline", true, GuardedFailure::PseudoFile, "proc"},
      {"/proc/self/task/../environ", true, GuardedFailure::PseudoFile, "proc"},
      {dir_ / "environ-link.md", true, GuardedFailure::PseudoFile, "proc"},
      {dir_ / "environ-link.md", false, GuardedFailure::NotRegular, ""},
      {dir_ / ".env", true, GuardedFailure::SecretName, ".env"},
      {dir_ / ".env.example", true, std::nullopt, ""},
      {dir_ / "server.PEM", true, GuardedFailure::SecretName, "server.PEM"},
      {dir_ / ".ssh/config", true, GuardedFailure::SecretName, ".ssh"},
      // Named as no secret, resolved to one.
      {dir_ / "readme.md", true, GuardedFailure::SecretName, ".env"},
      {dir_ / "keys/config", true, GuardedFailure::SecretName, ".ssh"},
      // A named secret is never opened, so a missing one is refused as such.
      {dir_ / ".env.local", true, GuardedFailure::SecretName, ".env.local"},
  };
  // Where the machine has them: sysfs, and tmpfs, which is not refused
  // although /dev reports it too.
  if (fs::exists("/sys/devices/system/cpu/online")) {
    cases.push_back({"/sys/devices/system/cpu/online", true, GuardedFailure::PseudoFile, "sysfs"});
  }
  const fs::path shm = fs::path("/dev/shm") / ("qx-guarded-" + std::to_string(::getpid()));
  if (std::ofstream(shm) << "shared") cases.push_back({shm, true, std::nullopt, ""});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    const GuardedReadOptions options{.limit = kNoSizeCap,
                                     .follow_links = c.follow_links,
                                     .for_upload = true,
                                     .places = {.anywhere = true}};
    expect_upload_read(c.path, options, c.failure, c.detail);
  }
  fs::remove(shm);

  // Without the option these are ordinary reads.
  EXPECT_TRUE(read_guarded("/proc/self/cmdline", {.limit = kNoSizeCap}).ok());
  EXPECT_TRUE(read_guarded(dir_ / ".env", {.limit = kNoSizeCap}).ok());
}

TEST_F(GuardedReadTest, UploadRefusalsRelativeToAFolderAndTheirTexts) {
  write(".npmrc", "token");
  const int proc_fd = ::open("/proc/self", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int dir_fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(proc_fd, 0);
  ASSERT_GE(dir_fd, 0);
  const GuardedReadOptions options{.limit = 1 << 20, .follow_links = false, .for_upload = true};
  auto environ_file = open_guarded_at(proc_fd, "environ", options);
  auto npmrc = open_guarded_at(dir_fd, ".npmrc", options);
  ::close(proc_fd);
  ::close(dir_fd);
  ASSERT_FALSE(environ_file.ok());
  ASSERT_FALSE(npmrc.ok());
  EXPECT_EQ(describe(environ_file.error(), 0),
            "it is on the proc pseudo-filesystem, live system state rather than a stored file");
  EXPECT_EQ(describe(npmrc.error(), 0),
            "'.npmrc' marks it as a secret: environment files, keys, credentials and what lies in "
            "credential folders are never uploaded");
}

// A named path is judged as it resolves: every folder on its way (a magic
// link of /proc names a stored file, but only through /proc), a file with a
// second name, a sensitive folder below the places it may come from, those
// places, and an editor's state wherever the path leads into it.
TEST_F(GuardedReadTest, NamedUploadsAreJudgedAlongTheirWholeWayAndPlace) {
  const fs::path home = dir_ / "home";
  const fs::path project = home / "project";
  const fs::path claude = home / ".claude";
  const fs::path opencode = home / ".config" / "opencode";
  fs::create_directories(project / "docs");
  fs::create_directories(claude / "skills" / "deploy");
  fs::create_directories(opencode / "skill");
  fs::create_directories(home / ".config" / "gh");
  write("home/project/notes.md", "notes");
  write("home/.env", "API_KEY=home-secret");
  write("home/ledger.txt", "owner: 1");
  write("home/secrets.yaml", "token: 1");
  write("home/.claude/settings.json", R"({"env":{"TOKEN":"1"}})");
  write("home/.config/gh/hosts.yml", "oauth_token: gho_1");
  write("home/.claude/skills/deploy/SKILL.md", "# Deploy");
  write("home/.claude/.credentials.json", "{}");
  write("home/.config/opencode/skill/review.md", "# Review");
  fs::create_hard_link(home / ".env", project / "docs" / "readme.md");
  fs::create_symlink(home / "ledger.txt", project / "outside.md");
  fs::create_symlink(home / ".claude/settings.json", project / "settings.md");
  const int notes_fd = ::open((project / "notes.md").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(notes_fd, 0);
  const std::string notes_by_fd = "/proc/self/fd/" + std::to_string(notes_fd);
  fs::create_symlink(notes_by_fd, project / "log.md");

  const UploadPlaces in_project{.project_root = project};
  const EditorPlaces editors{
      .rules_files = {}, .rules_folders = {claude / "skills", opencode / "skill"}, .state = {claude}};
  const UploadPlaces for_import{.project_root = project, .editors = editors, .editor_rules = true};
  const UploadPlaces import_unbound{.editors = editors, .editor_rules = true};
  const UploadPlaces anywhere{.editors = editors, .anywhere = true};
  struct Case {
    fs::path path;
    UploadPlaces places;
    std::optional<GuardedFailure> failure;  // none: read
    std::string detail;
  };
  const std::vector<Case> cases = {
      {project / "notes.md", in_project, std::nullopt, ""},
      {project / "docs" / ".." / "notes.md", in_project, std::nullopt, ""},
      {project / "notes.md", {}, GuardedFailure::OutsideRoot, ""},
      {notes_by_fd, anywhere, GuardedFailure::PseudoFile, "proc"},
      {project / "log.md", in_project, GuardedFailure::PseudoFile, "proc"},
      {project / "docs" / "readme.md", in_project, GuardedFailure::HardLinked, "2"},
      {project / "docs" / "readme.md", anywhere, GuardedFailure::HardLinked, "2"},
      {home / "ledger.txt", in_project, GuardedFailure::OutsideRoot, project.string()},
      {project / "outside.md", in_project, GuardedFailure::OutsideRoot, project.string()},
      {home / "ledger.txt", for_import, GuardedFailure::OutsideRootAndEditorRules,
       project.string()},
      {home / "ledger.txt", import_unbound, GuardedFailure::OutsideRootAndEditorRules, ""},
      {project / "settings.md", for_import, GuardedFailure::EditorState, claude.string()},
      {claude / "skills/../settings.json", anywhere, GuardedFailure::EditorState,
       claude.string()},
      {home / "secrets.yaml", anywhere, GuardedFailure::SecretName, "secrets.yaml"},
      {home / ".config/gh/hosts.yml", anywhere, GuardedFailure::SensitiveFolder, ".config"},
      {home / ".config/gh/hosts.yml", for_import, GuardedFailure::SensitiveFolder, ".config"},
      {claude / "skills/deploy/SKILL.md", import_unbound, std::nullopt, ""},
      {opencode / "skill/review.md", for_import, std::nullopt, ""},
      {claude / ".credentials.json", for_import, GuardedFailure::SecretName, ".credentials.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    expect_upload_read(c.path, {.limit = kNoSizeCap, .for_upload = true, .places = c.places},
                       c.failure, c.detail);
  }
  ::close(notes_fd);

  const auto text = [](GuardedFailure failure, std::string detail) {
    return describe(GuardedReadError{failure, {}, std::move(detail)}, 0);
  };
  EXPECT_EQ(text(GuardedFailure::HardLinked, "2"),
            "it has 2 hard links, so its name says nothing of which file it is");
  EXPECT_EQ(text(GuardedFailure::SensitiveFolder, ".config"),
            "it lives inside a sensitive directory (.config)");
  EXPECT_EQ(text(GuardedFailure::OutsideRoot, "/p"), "it is outside the active project root '/p'");
  const std::string unbound =
      "no project is bound to this session: bind the project first with "
      "init(folder_path=\"<the project's folder>\")";
  const std::string rules_places =
      "the agents' own rules files and their skills, commands, agents, prompts and rules folders";
  EXPECT_EQ(text(GuardedFailure::OutsideRoot, ""), unbound);
  EXPECT_EQ(text(GuardedFailure::OutsideRootAndEditorRules, "/p"),
            "it is outside the active project root '/p' and outside " + rules_places);
  EXPECT_EQ(text(GuardedFailure::OutsideRootAndEditorRules, ""),
            unbound + "; outside a project only " + rules_places + " are read");
  EXPECT_EQ(text(GuardedFailure::EditorState, "/h/.codex"),
            "it lies in '/h/.codex', where an agent keeps its own settings, MCP configuration, "
            "sign-in, history, sessions and transcripts; only its rules files and its skills, "
            "commands, agents, prompts and rules folders are read there");
}


// A file read for upload is judged by its bytes whatever its name, on the
// bytes read once: read_all refuses a key or key store with what it is,
// and reads the same file for any other purpose.
TEST_F(GuardedReadTest, BytesReadForUploadThatAreAKeyAreRefused) {
  write("server.txt", qx::testing::rsa_private_key());
  write("vault.dat", qx::testing::keepass_database());
  write("notes.md", "-----BEGIN RSA PRIVATE KEY----- is how the key file begins\n");
  const GuardedReadOptions upload{
      .limit = kNoSizeCap, .for_upload = true, .places = {.anywhere = true}};
  expect_upload_read(dir_ / "server.txt", upload, GuardedFailure::PrivateKey, "an RSA private key");
  expect_upload_read(dir_ / "vault.dat", upload, GuardedFailure::KeyStore,
                     "a KeePass password database");
  expect_upload_read(dir_ / "notes.md", upload, std::nullopt, "");
  EXPECT_TRUE(read_guarded(dir_ / "server.txt", {.limit = kNoSizeCap}).ok());

  auto key = read_guarded(dir_ / "server.txt", upload);
  ASSERT_FALSE(key.ok());
  EXPECT_TRUE(is_upload_refusal(key.error().failure));
  EXPECT_EQ(describe(key.error(), 0),
            "it holds a private key (an RSA private key): private keys are never uploaded, "
            "whatever the file is called");
  auto store = read_guarded(dir_ / "vault.dat", upload);
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(describe(store.error(), 0),
            "it is a key store (a KeePass password database): password databases and key stores "
            "are never uploaded, whatever the file is called");
}

// A memory image is refused by the marks its first bytes hold, whatever it
// is called, read whole or streamed; one named as Windows names them is
// refused before it is opened, so a FIFO under such a name is refused as
// an image. A program named core goes up.
TEST_F(GuardedReadTest, MemoryImagesAreRefusedByTheirBytesAndTheirNames) {
  const std::string memory = "session-key=2f9c; made-up memory\n";
  const std::size_t window = UploadStream::kWindowBytes;
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> image;  // none: read and handed on whole
  };
  const std::vector<Case> cases = {
      {"core", qx::testing::elf_image(4, memory), "an ELF core dump"},
      {"core.4242", qx::testing::elf_image(4, memory + std::string(2 * window, 'm'), false),
       "an ELF core dump"},
      {"notes.txt", qx::testing::minidump_image(memory), "a Windows minidump"},
      {"swapfile", qx::testing::swap_image("SWAPSPACE2", std::string(window, '\0') + memory),
       "a Linux swap area"},
      {"pagefile.sys", "plain text under a page file's name\n",
       "'pagefile.sys', a Windows page file"},
      {"core-tool", qx::testing::elf_image(2, memory), std::nullopt},
      {"crash.dmp", "the crash of 1 January, as the user saw it\n", std::nullopt},
  };
  const GuardedReadOptions upload{
      .limit = kNoSizeCap, .for_upload = true, .places = {.anywhere = true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = write(c.name, c.bytes);
    if (c.image) {
      expect_upload_read(file, upload, GuardedFailure::MemoryImage, *c.image);
    } else {
      expect_upload_read(file, upload, std::nullopt, "");
    }
    auto opened = open_guarded(file, upload);
    if (!opened) {
      EXPECT_TRUE(c.image.has_value()) << describe(opened.error(), 0);
      continue;
    }
    for (const StreamRoad& road : kStreamRoads) {
      SCOPED_TRACE(road.name);
      const auto [handed, failure] = streamed(opened->fd(), c.bytes.size(), road.sizes);
      if (c.image) {
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->failure, GuardedFailure::MemoryImage);
        EXPECT_EQ(failure->detail, *c.image);
        EXPECT_TRUE(handed.empty());
      } else {
        EXPECT_FALSE(failure.has_value()) << describe(*failure, 0);
        EXPECT_EQ(handed, c.bytes);
      }
    }
  }

  ASSERT_EQ(::mkfifo((dir_ / "hiberfil.sys").c_str(), 0600), 0);
  expect_upload_read(dir_ / "hiberfil.sys", upload, GuardedFailure::MemoryImage,
                     "'hiberfil.sys', a Windows hibernation file");
  auto core = read_guarded(dir_ / "core", upload);
  ASSERT_FALSE(core.ok());
  EXPECT_TRUE(is_upload_refusal(core.error().failure));
  EXPECT_EQ(describe(core.error(), 0),
            "it is a memory image (an ELF core dump): memory images (core dumps, minidumps, heap "
            "dumps, swap areas, hibernation and page files, saved machine states) are never "
            "uploaded, whatever the file is called, as they hold whatever keys a process held");
  // A disk image is refused as one, by its bytes or in windows.
  const fs::path disk = write("backup.bin", qx::testing::qcow2_image(memory));
  auto read_disk = read_guarded(disk, upload);
  ASSERT_FALSE(read_disk.ok());
  EXPECT_EQ(read_disk.error().failure, GuardedFailure::DiskImage);
  EXPECT_TRUE(is_upload_refusal(read_disk.error().failure));
  EXPECT_EQ(describe(read_disk.error(), 0),
            "it is a disk image (a QEMU disk image (qcow2)): disk and file system images are "
            "never uploaded, whatever the file is called, as a file system holds whatever its "
            "disk held");
  const int disk_fd = ::open(disk.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(disk_fd, 0);
  UploadStream disk_stream(disk_fd, fs::file_size(disk));
  auto started_disk = disk_stream.start();
  ASSERT_FALSE(started_disk.ok());
  EXPECT_EQ(started_disk.error().failure, GuardedFailure::DiskImage);
  ::close(disk_fd);
  EXPECT_TRUE(read_guarded(dir_ / "core", {.limit = kNoSizeCap}).ok());
}

// No byte of a streamed upload is handed on before the whole file is
// judged: a key anywhere in a large file (past 896 KiB, across a window's
// edge), a key store, and a key in compressed bytes each fail start(),
// with nothing read, on a file read whole as on one judged in windows;
// other bytes pass unchanged.
TEST_F(GuardedReadTest, AStreamedUploadIsJudgedWholeBeforeAnyByteIsHandedOn) {
  const std::string key = qx::testing::openssh_private_key();
  const std::size_t window = UploadStream::kWindowBytes;
  struct Case {
    const char* label;
    std::string bytes;
    std::optional<GuardedFailure> failure;  // none: all handed on
  };
  std::string gzipped_far = qx::testing::gzip_of(std::string(3 * window, 'g') + "\n" + key);
  const std::vector<Case> cases = {
      {"across the first window's edge", std::string(window - 100, 'a') + "\n" + key,
       GuardedFailure::PrivateKey},
      {"past 896 KiB", std::string((896 << 10) + 4096, 'b') + "\n" + key + "tail\n",
       GuardedFailure::PrivateKey},
      {"a key store", qx::testing::java_keystore() + std::string(window, 'c'),
       GuardedFailure::KeyStore},
      {"a key gzipped after megabytes", gzipped_far + std::string(2 * window, '\0'),
       GuardedFailure::PrivateKey},
      {"no key", std::string(3 * window + 17, 'd') + "-----BEGIN RSA PRIVATE KEY-----\n",
       std::nullopt},
  };
  for (const Case& c : cases) {
    for (const StreamRoad& road : kStreamRoads) {
      SCOPED_TRACE(std::string(c.label) + ", " + road.name);
      const fs::path file = write("streamed.bin", c.bytes);
      const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      UploadStream stream(fd, c.bytes.size(), road.sizes);
      auto started = stream.start();
      const Handed out = handed_on(stream, started ? std::nullopt : std::optional(started.error()));
      const std::string& handed = out.bytes;
      EXPECT_EQ(out.failure ? std::optional(out.failure->failure) : std::nullopt, c.failure);
      if (c.failure) {
        EXPECT_FALSE(started.ok()) << "refused by start()";
        EXPECT_TRUE(handed.empty());
        // And again by a read after it, never with bytes.
        char byte = 0;
        auto again = stream.read(&byte, 1);
        ASSERT_FALSE(again.ok());
        EXPECT_EQ(again.error().failure, *c.failure);
      } else {
        EXPECT_EQ(handed, c.bytes);
      }
      ::close(fd);
    }
  }
}

// A sparse file's holes read as zeros and are judged as such without a
// read: what its stored bytes hold is judged wherever they lie (a key past
// megabytes of hole, a key ending where a hole begins), a file of holes
// around plain bytes is handed on whole, and a key written into a hole
// after start() fails the read; read whole or judged in windows, where a
// window wholly in a hole is not read.
TEST_F(GuardedReadTest, ASparseFileIsJudgedByTheBytesItStores) {
  const std::size_t window = UploadStream::kWindowBytes;
  const std::string key = qx::testing::openssh_private_key();
  struct Fragment {
    std::size_t at;
    std::string bytes;
  };
  struct Case {
    const char* label;
    std::size_t size;
    std::vector<Fragment> fragments;
    std::optional<GuardedFailure> failure;  // none: all handed on
    std::optional<std::size_t> written_after_start = std::nullopt;
  };
  const std::vector<Case> cases = {
      {"a key past four windows of hole", 8 * window, {{4 * window + 4096, key}},
       GuardedFailure::PrivateKey},
      {"a key ending where a hole begins", 6 * window, {{window - key.size(), key}},
       GuardedFailure::PrivateKey},
      {"a key across a window's edge past a hole", 6 * window, {{3 * window - 300, key}},
       GuardedFailure::PrivateKey},
      {"plain bytes between holes", 7 * window + 5,
       {{10, "first bytes\n"}, {5 * window + 3, "later bytes\n"}}, std::nullopt},
      {"a key written into a hole after start()", 6 * window, {{0, "head\n"}}, GuardedFailure::Read,
       4 * window + 64},
  };
  for (const Case& c : cases) {
    for (const StreamRoad& road : kStreamRoads) {
      SCOPED_TRACE(std::string(c.label) + ", " + road.name);
      const fs::path file = dir_ / "sparse.img";
      fs::remove(file);
      const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      std::string expected(c.size, '\0');
      for (const Fragment& fragment : c.fragments) {
        ASSERT_EQ(::pwrite(fd, fragment.bytes.data(), fragment.bytes.size(), static_cast<off_t>(fragment.at)),
                  static_cast<ssize_t>(fragment.bytes.size()));
        expected.replace(fragment.at, fragment.bytes.size(), fragment.bytes);
      }
      ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(c.size)), 0);
      UploadStream stream(fd, c.size, road.sizes);
      auto started = stream.start();
      if (c.written_after_start) {
        ASSERT_TRUE(started.ok());
        ASSERT_EQ(::pwrite(fd, key.data(), key.size(), static_cast<off_t>(*c.written_after_start)),
                  static_cast<ssize_t>(key.size()));
      }
      const auto [handed, failure] =
          handed_on(stream, started ? std::nullopt : std::optional(started.error()));
      // A file read whole hands on the zeros it judged in a hole written
      // since.
      const bool as_judged = c.written_after_start && road.sizes.whole_bytes >= c.size;
      EXPECT_EQ(failure ? std::optional(failure->failure) : std::nullopt,
                as_judged ? std::nullopt : c.failure);
      if (as_judged) EXPECT_TRUE(handed == expected) << handed.size() << " bytes handed";
      EXPECT_EQ(handed.find("-----BEGIN"), std::string::npos);
      if (!c.failure) EXPECT_TRUE(handed == expected) << handed.size() << " bytes handed";
      ::close(fd);
    }
  }
}

// A stream hands on every byte of a file of its length, each part read by
// its own reader where it is read in parts; a file that ends before the
// length (cut since it was looked at) fails the stream, wherever the cut
// lies, and nothing of it is handed on. Each file's bytes are made up
// afresh, so none of the last can show through in the next's.
TEST_F(GuardedReadTest, AStreamHandsOnItsLengthOfTheFileAndFailsOnAShorterOne) {
  const std::size_t window = UploadStream::kWindowBytes;
  const std::size_t length = 6 * window + 300;
  std::uint32_t seed = 4;
  std::vector<std::size_t> sizes = {length,         100,       window / 2, 2 * window + window / 2,
                                    5 * window + 7, length - 1};
  // Cut at a window's edge, where no window past it holds data: its last
  // windows would read as a hole's zeros.
  for (std::size_t k = 1; k * window < length; ++k) sizes.push_back(k * window);
  for (const std::size_t size : sizes) {
    const std::string bytes = qx::testing::made_up_bytes(size, ++seed);
    const fs::path file = write("cut.bin", bytes);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (const StreamRoad& road : kStreamRoads) {
      SCOPED_TRACE(std::to_string(size) + " bytes, " + road.name);
      const Handed out = streamed(fd, length, road.sizes);
      if (size == length) {
        EXPECT_FALSE(out.failure.has_value()) << describe(*out.failure, 0);
        EXPECT_TRUE(out.bytes == bytes) << out.bytes.size() << " bytes handed";
        continue;
      }
      ASSERT_TRUE(out.failure.has_value());
      EXPECT_EQ(out.failure->failure, GuardedFailure::Read);
      EXPECT_EQ(out.failure->detail,
                "the file ended before its " + std::to_string(length) + " bytes");
      EXPECT_TRUE(out.bytes.empty()) << out.bytes.size() << " bytes handed";
    }
    ::close(fd);
  }
}

// The buffer a file read whole was held in serves the next: what it held
// never shows through, in a hole of a sparse file or past a shorter one.
TEST_F(GuardedReadTest, AHeldBufferServesTheNextFileWithNothingOfTheLast) {
  const std::string first(3 << 20, 'a');
  const fs::path big = write("first.bin", first);
  const int big_fd = ::open(big.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(big_fd, 0);
  const Handed one = streamed(big_fd, first.size(), kWhole);
  ::close(big_fd);
  ASSERT_FALSE(one.failure.has_value());
  ASSERT_TRUE(one.bytes == first);
  for (const std::size_t size : {std::size_t{1} << 20, std::size_t{3} << 20, std::size_t{17}}) {
    SCOPED_TRACE(size);
    const fs::path file = dir_ / "second.img";
    fs::remove(file);
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    std::string expected(size, '\0');
    expected.replace(0, 4, "head");
    const Handed two = streamed(fd, size, kWhole);
    ::close(fd);
    EXPECT_FALSE(two.failure.has_value());
    EXPECT_TRUE(two.bytes == expected) << two.bytes.size() << " bytes handed";
  }
}

// Bytes changed after start() judged them are never handed on: a file
// read whole hands on the bytes it judged and holds; in one judged in
// windows, the window they lie in fails the read, the file's own or one
// past what was handed.
TEST_F(GuardedReadTest, AFileChangedAfterItWasJudgedFailsTheReadOrGoesAsJudged) {
  const std::size_t window = UploadStream::kWindowBytes;
  const std::string bytes(3 * window, 'e');
  const std::string key = qx::testing::rsa_private_key();
  struct Case {
    const char* label;
    std::size_t at;            // where the key is written after start()
    std::size_t handed_first;  // bytes read before it is
  };
  const std::vector<Case> cases = {
      {"in the first window, before any read", 100, 0},
      {"in the last window, after the first was handed", 2 * window + 10, window},
  };
  for (const Case& c : cases) {
    for (const StreamRoad& road : kStreamRoads) {
      SCOPED_TRACE(std::string(c.label) + ", " + road.name);
      const fs::path file = write("changing.bin", bytes);
      const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      UploadStream stream(fd, bytes.size(), road.sizes);
      ASSERT_TRUE(stream.start().ok());
      std::string buffer(window, '\0');
      std::size_t handed = 0;
      while (handed < c.handed_first) {
        auto n = stream.read(buffer.data(), c.handed_first - handed);
        ASSERT_TRUE(n.ok());
        handed += *n;
      }
      ASSERT_EQ(::pwrite(fd, key.data(), key.size(), static_cast<off_t>(c.at)),
                static_cast<ssize_t>(key.size()));
      const auto [after, failure] = handed_on(stream);
      EXPECT_EQ(after.find("-----BEGIN"), std::string::npos);
      ::close(fd);
      if (road.sizes.whole_bytes >= bytes.size()) {
        // Read whole, the bytes judged are held and are what is handed on.
        EXPECT_FALSE(failure.has_value()) << describe(*failure, 0);
        EXPECT_TRUE(after == bytes.substr(c.handed_first)) << after.size() << " bytes handed";
        continue;
      }
      ASSERT_TRUE(failure.has_value());
      EXPECT_EQ(failure->failure, GuardedFailure::Read);
      EXPECT_EQ(failure->detail, "the file changed while it was read");
    }
  }
}

// A one-line base64 value that encodes a PEM key among made-up bytes (a
// JSON file's) is refused by a stream as read_all refuses it, wherever the
// value begins and wherever the edge of a window the file is judged in
// cuts it: before the key's characters, across them, just before them. A
// file read whole is judged by read_all's own judgement; a window cut
// inside the value reads it at each phase of its four. The same value
// without the key goes up whole on every road. (The edges are those of
// windows of one digest's size, which the file is judged in as one of
// 64 MiB would be; the file is read whole at the place the value's key
// was sent from.)
TEST_F(GuardedReadTest, ABase64ValueIsJudgedAtEveryPhaseAsReadAllJudgesIt) {
  const std::size_t window = UploadStream::kWindowBytes;
  const std::string pem = pkcs8_pem();
  const std::size_t encoded_pem = pem.size() * 4 / 3;
  struct Place {
    const char* label;
    std::size_t encoded_at;  // where the PEM's characters begin, about
  };
  const Place places[] = {
      {"700 KiB in", (700 << 10) * 4 / 3},
      {"across the first window's end", window - encoded_pem / 2},
      {"just past the first window", window + 100},
      {"across the second window's end", 2 * window - encoded_pem / 2},
  };
  const GuardedReadOptions upload{
      .limit = kNoSizeCap, .for_upload = true, .places = {.anywhere = true}};
  for (const Place& place : places) {
    for (std::size_t at = 6; at < 10; ++at) {
      SCOPED_TRACE(std::string(place.label) + ", the value at " + std::to_string(at));
      const std::size_t before = (place.encoded_at - at) / 4 * 3 + at % 3;
      const std::string head = qx::testing::made_up_bytes(before, static_cast<std::uint32_t>(at));
      const std::string tail = qx::testing::made_up_bytes(100 << 10, 3);
      const std::string bytes = json_of_base64(at, head + pem + tail);
      const fs::path file = write("value.json", bytes);
      auto whole = read_guarded(file, upload);
      ASSERT_FALSE(whole.ok());
      ASSERT_EQ(whole.error().failure, GuardedFailure::PrivateKey);
      const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      for (const StreamRoad& road : {kStreamRoads[0], kStreamRoads[1]}) {
        if (road.sizes.whole_bytes >= bytes.size() && &place != &places[0]) continue;
        SCOPED_TRACE(road.name);
        const Handed out = streamed(fd, bytes.size(), road.sizes);
        ASSERT_TRUE(out.failure.has_value()) << "handed on whole";
        EXPECT_EQ(out.failure->failure, whole.error().failure);
        EXPECT_EQ(out.failure->detail, whole.error().detail);
        EXPECT_TRUE(out.bytes.empty());
      }
      ::close(fd);
      if (&place != &places[0]) continue;
      const std::string plain =
          json_of_base64(at, head + qx::testing::made_up_bytes(pem.size(), 11) + tail);
      write("value.json", plain);
      ASSERT_TRUE(read_guarded(file, upload).ok());
      const int plain_fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(plain_fd, 0);
      for (const StreamRoad& road : {kStreamRoads[0], kStreamRoads[1]}) {
        SCOPED_TRACE(std::string(road.name) + ", without the key");
        const Handed out = streamed(plain_fd, plain.size(), road.sizes);
        EXPECT_FALSE(out.failure.has_value()) << describe(*out.failure, 0);
        EXPECT_TRUE(out.bytes == plain) << out.bytes.size() << " bytes handed";
      }
      ::close(plain_fd);
    }
  }
}

// A compressed stream base64'd in one stretch that a window's edge cuts
// far from its start: the key it holds lies past the edge, in bytes that
// only inflate from the stream's start. Each window after the edge begins
// at the stretch's first character, so the stream is inflated whole, as
// read_all inflates it, at each phase the stretch begins at and in a JSON
// string as on lines; without the key the file goes up whole.
TEST_F(GuardedReadTest, AStreamEncodedAcrossAWindowsEdgeIsInflatedFromItsStart) {
  const std::size_t window = UploadStream::kWindowBytes;
  const GuardedReadOptions upload{
      .limit = kNoSizeCap, .for_upload = true, .places = {.anywhere = true}};
  const std::string head = std::string(100 << 10, 'x') + "\n";
  const auto wrapped = [](std::string_view encoded, std::string_view glue) {
    std::string out;
    for (std::size_t at = 0; at < encoded.size(); at += 76) {
      out += std::string(encoded.substr(at, 76)) + std::string(glue);
    }
    return out;
  };
  for (const bool key : {true, false}) {
    // Random bytes make the stream long; the key among lines of notes is
    // coded, not stored as it is, as deflate stores random bytes.
    std::string notes;
    for (int i = 0; notes.size() < (64 << 10); ++i) {
      notes += "note " + std::to_string(i) + ": the build reads its cache first\n";
    }
    const std::string inner = qx::testing::made_up_bytes(window, 5) + notes +
                              (key ? pkcs8_pem() : std::string(1700, 'k')) + notes;
    const std::string encoded = base64_standard(qx::testing::gzip_of(inner));
    for (std::size_t phase = 0; phase < 4; ++phase) {
      for (const bool json : {false, true}) {
        SCOPED_TRACE(std::string(key ? "the key" : "no key") + ", phase " +
                     std::to_string(phase) + (json ? ", in JSON" : ", on lines"));
        const std::string bytes =
            head + std::string(phase, ' ') +
            (json ? "{\"d\": \"" + wrapped(encoded, "\\n") + "\"}\n"
                  : "data: " + wrapped(encoded, "\n") + "done\n");
        ASSERT_GT(bytes.size(), window + (200 << 10));
        const fs::path file = write("stream.txt", bytes);
        auto whole = read_guarded(file, upload);
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const Handed out = streamed(fd, bytes.size(), kInWindows);
        ::close(fd);
        if (key) {
          ASSERT_FALSE(whole.ok());
          ASSERT_TRUE(out.failure.has_value()) << "handed on whole";
          EXPECT_EQ(out.failure->failure, whole.error().failure);
          EXPECT_EQ(out.failure->detail, whole.error().detail);
          EXPECT_TRUE(out.bytes.empty());
        } else {
          EXPECT_TRUE(whole.ok());
          EXPECT_FALSE(out.failure.has_value()) << describe(*out.failure, 0);
          EXPECT_TRUE(out.bytes == bytes) << out.bytes.size() << " bytes handed";
        }
      }
    }
  }
}

// The same stream in a stretch longer than a window, which the window
// after the edge cannot read from its start: what it holds past the edge
// inflates only from there, so the file is refused as not judged, with the
// key or without it, and says why; read whole it is judged as it is. A
// stretch as long that carries no compressed bytes goes up.
TEST_F(GuardedReadTest, AStreamEncodedInAStretchLongerThanAWindowIsNotJudged) {
  const std::size_t window = UploadStream::kWindowBytes;
  const GuardedReadOptions upload{
      .limit = kNoSizeCap, .for_upload = true, .places = {.anywhere = true}};
  const std::string head = std::string(100 << 10, 'x') + "\n";
  std::string notes;
  for (int i = 0; notes.size() < (64 << 10); ++i) {
    notes += "note " + std::to_string(i) + ": the build reads its cache first\n";
  }
  const auto wrapped = [](std::string_view encoded) {
    std::string out;
    for (std::size_t at = 0; at < encoded.size(); at += 76) {
      out += std::string(encoded.substr(at, 76)) + "\n";
    }
    return out;
  };
  struct Case {
    std::string name;
    std::string encoded;
    bool key;
    bool compressed;
  };
  const std::string random = qx::testing::made_up_bytes(2 * window, 9);
  const std::vector<Case> cases = {
      {"gzip with the key",
       base64_standard(qx::testing::gzip_of(random + notes + pkcs8_pem() + notes)), true, true},
      {"gzip without it",
       base64_standard(qx::testing::gzip_of(random + notes + std::string(1700, 'k') + notes)),
       false, true},
      {"random bytes", base64_standard(random + notes), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = head + "data: " + wrapped(c.encoded) + "done\n";
    ASSERT_GT(c.encoded.size(), window + (200 << 10));
    const fs::path file = write("long.txt", bytes);
    auto whole = read_guarded(file, upload);
    EXPECT_EQ(whole.ok(), !c.key);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const Handed out = streamed(fd, bytes.size(), kInWindows);
    ::close(fd);
    if (c.compressed) {
      ASSERT_TRUE(out.failure.has_value()) << "handed on whole";
      EXPECT_NE(describe(*out.failure, 0).find("window"), std::string::npos)
          << describe(*out.failure, 0);
      EXPECT_TRUE(out.bytes.empty());
    } else {
      EXPECT_FALSE(out.failure.has_value()) << describe(*out.failure, 0);
      EXPECT_TRUE(out.bytes == bytes) << out.bytes.size() << " bytes handed";
    }
  }
}

// A writer changes a file while a stream judges it and hands it on, round
// after round: what is handed on is always bytes that were judged. The
// first byte of a gzip'd PEM flips between 1f and 00 (judged as plain
// bytes while 00, the file was sent as the real gzip of the key when the
// compressed check read it apart), and a key comes and goes across a
// window's edge in a plain file's middle. Each round is refused, fails as
// changed, or hands on bytes that pass read_all's judgement (a write torn
// by a read may leave a key's first lines, which it judged), and never
// the gzip of the key or the whole key.
TEST_F(GuardedReadTest, WhatIsHandedOnWasJudgedWhileAWriterChangesTheFile) {
  const std::size_t window = UploadStream::kWindowBytes;
  const std::string key = pkcs8_pem();
  const std::string gzipped =
      qx::testing::gzip_of(qx::testing::made_up_bytes(window + 4096, 5) + "\n" + key);
  std::string plain;
  for (int i = 0; plain.size() < window + (200 << 10); ++i) {
    plain += "line " + std::to_string(i) + " of a log\n";
  }
  struct Case {
    const char* label;
    std::string bytes;
    std::size_t at;              // where the writer writes
    std::string one, other;      // what it writes there in turn
    std::string_view key_bytes;  // what no round may hand on
  };
  const std::size_t across = window - key.size() / 2;
  const std::vector<Case> cases = {
      {"a gzip'd PEM's first byte", gzipped, 0, "\x1f", std::string(1, '\0'), gzipped},
      {"a key in a plain file's middle", plain, across, key, plain.substr(across, key.size()),
       key},
  };
  constexpr int kRounds = 40;
  const GuardedReadOptions upload{
      .limit = kNoSizeCap, .for_upload = true, .places = {.anywhere = true}};
  for (const Case& c : cases) {
    for (const StreamRoad& road : kStreamRoads) {
      SCOPED_TRACE(std::string(c.label) + ", " + road.name);
      const fs::path file = write("changing.bin", c.bytes);
      const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      const int writer_fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_GE(writer_fd, 0);
      std::atomic<bool> stop{false};
      std::thread writer([&] {
        for (bool one = true; !stop.load(std::memory_order_relaxed); one = !one) {
          const std::string& turn = one ? c.one : c.other;
          if (::pwrite(writer_fd, turn.data(), turn.size(), static_cast<off_t>(c.at)) < 0) break;
        }
      });
      for (int round = 0; round < kRounds; ++round) {
        const Handed out = streamed(fd, c.bytes.size(), road.sizes);
        if (out.failure) {
          EXPECT_TRUE(out.failure->failure == GuardedFailure::Read ||
                      is_upload_refusal(out.failure->failure))
              << describe(*out.failure, 0);
          continue;
        }
        // No ASSERT while the writer runs: it is joined below.
        EXPECT_EQ(out.bytes.size(), c.bytes.size());
        EXPECT_EQ(out.bytes.find(c.key_bytes), std::string::npos) << "round " << round;
        const fs::path handed = write("handed.bin", out.bytes);
        auto judged = read_guarded(handed, upload);
        EXPECT_TRUE(judged.ok()) << "round " << round << ": " << describe(judged.error(), 0);
      }
      stop = true;
      writer.join();
      ::close(writer_fd);
      ::close(fd);
    }
  }
}

// One judgement for every road: each form a key is kept in and each of
// their look-alikes, keys compressed and archived by the real tools,
// memory images and key stores get from a stream what read_all gives
// them, the same refusal in the same words, read whole or judged in
// windows (every file taken past the bound, so that a small one is judged
// as a window and inflated through the windows as judged); what read_all
// passes is handed on as it is.
TEST_F(GuardedReadTest, EveryFormGetsFromAStreamWhatReadAllGivesIt) {
  struct Form {
    std::string label;
    std::string bytes;
  };
  std::vector<Form> forms;
  for (const qx::testing::KeyForm& form : qx::testing::private_key_forms()) {
    forms.push_back({form.name, form.bytes});
  }
  for (const qx::testing::KeyForm& form : qx::testing::key_form_controls()) {
    forms.push_back({form.name, form.bytes});
  }
  const std::string key = pkcs8_pem();
  const std::vector<std::pair<std::string, std::string>> folder = {
      {"notes/key.pem", key}, {"notes/readme.txt", "plain notes\n"}};
  const std::vector<std::pair<std::string, std::string>> tools = {
      {"a tar.gz", "tar czf out.bin -C in ."},
      {"a tar.xz", "tar cJf out.bin -C in ."},
      {"a tar.zst", "tar cf - -C in . | zstd -q > out.bin"},
      {"a zip", "cd in && zip -qr ../out.bin ."},
      {"a 7z", "7z a -bd out.bin ./in >/dev/null"},
      {"a bzip2'd key", "bzip2 -c in/notes/key.pem > out.bin"},
      {"a zip of plain notes", "cd in && zip -q ../out.bin notes/readme.txt"},
  };
  for (const auto& [label, command] : tools) {
    if (auto made = qx::testing::tool_made(command, folder)) forms.push_back({label, *made});
  }
  forms.push_back({"a gzip'd key", qx::testing::gzip_of(key)});
  forms.push_back({"gzip'd plain text", qx::testing::gzip_of("plain text\n")});
  forms.push_back({"an ELF core dump", qx::testing::elf_image(4, "session-key=2f9c\n")});
  forms.push_back({"a KeePass database", qx::testing::keepass_database()});
  forms.push_back({"a Java KeyStore", qx::testing::java_keystore()});
  forms.push_back({"a PKCS #12 store", qx::testing::pkcs12_store()});
  const GuardedReadOptions upload{
      .limit = kNoSizeCap, .for_upload = true, .places = {.anywhere = true}};
  const StreamRoad roads[] = {
      {"read whole", kWhole},
      {"judged in windows", {.whole_bytes = 0,
                             .window_bytes = UploadStream::kWindowBytes,
                             .held_bytes = 128 * 1024}}};
  std::size_t refused = 0;
  for (const Form& form : forms) {
    SCOPED_TRACE(form.label);
    const fs::path file = write("form.bin", form.bytes);
    auto whole = read_guarded(file, upload);
    refused += !whole.ok();
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (const StreamRoad& road : roads) {
      SCOPED_TRACE(road.name);
      const Handed out = streamed(fd, form.bytes.size(), road.sizes);
      if (whole.ok()) {
        EXPECT_FALSE(out.failure.has_value()) << describe(*out.failure, 0);
        EXPECT_TRUE(out.bytes == form.bytes) << out.bytes.size() << " bytes handed";
        continue;
      }
      ASSERT_TRUE(out.failure.has_value()) << "handed on whole";
      EXPECT_EQ(describe(*out.failure, 0), describe(whole.error(), 0));
      EXPECT_EQ(out.failure->failure, whole.error().failure);
      EXPECT_TRUE(out.bytes.empty());
    }
    ::close(fd);
  }
  // The table holds both: what is refused and what goes up.
  EXPECT_GT(refused, forms.size() / 2);
  EXPECT_LT(refused, forms.size());
}

}  // namespace
}  // namespace qx::types

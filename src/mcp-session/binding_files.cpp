/*
 * Locates, reads and replaces the files that hold checkout identities and bindings, using lstat so
 * that a link is seen as a link and refused. An edit takes a snapshot with
 * read_state_file_snapshot, builds its new text from that, and hands both to
 * write_state_file_atomic, which compares the snapshot twice and commits under a folder lock. The
 * path functions check the containing directory before they hand out a file path in it. Failures
 * come back as CheckoutResult errors whose kind matters to callers: the retrying reader, for one,
 * goes on only after an invalid fingerprint.
 */
#include "mcp-session/binding_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "mcp-client/checkout/checkout_binding_file.hpp"
#include "mcp-client/state_file.hpp"
#include "mcp-session/guarded_file.hpp"
#include "mcp-types/digest/digest.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/files/undo_journal.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::session {

namespace {

using BindingError = CheckoutIdentityError;

// The switch has no default, so a compiler can warn when an enumerator lacks its text; an integer
// outside the enum reaches the last return.
class StateFileCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "state file"; }
  std::string message(int value) const override {
    switch (static_cast<StateFileErrc>(value)) {
      case StateFileErrc::NonRegular:
        return "refusing a symlink or non-regular state file";
      case StateFileErrc::NoParent:
        return "state path has no parent";
      case StateFileErrc::ChangedAfterRead:
        return "state file changed after it was read; refusing to overwrite it";
      case StateFileErrc::ChangedWhilePreparing:
        return "state file changed while the replacement was being prepared";
    }
    return "state file error";
  }
};

// The identity texts: prefix, then a UUID in any accepted spelling.
std::optional<std::string> canonical_prefixed_uuid(std::string_view trimmed,
                                                   std::string_view prefix) {
  if (!trimmed.starts_with(prefix)) return std::nullopt;
  auto uuid = types::Uuid::parse(trimmed.substr(prefix.size()));
  if (!uuid) return std::nullopt;
  // Rebuilt from the parsed value, so two spellings of one UUID give equal strings that can be
  // compared directly.
  return std::string(prefix) + uuid->to_string();
}

// Compares whole components, not characters: /a/bc is not within /a/b, while /a/b/c and /a/b
// itself are. It never touches the disk, so links and ".." must be resolved beforehand.
bool path_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

std::error_code os_error_of(const client::IoError& error) {
  // A zero os_error means there is no errno to pass on. It must not become the code's value,
  // because an error_code of 0 reads as success.
  if (error.os_error != 0) return {error.os_error, std::generic_category()};
  return std::make_error_code(std::errc::io_error);
}

// Exclusive while held: the last comparison and the rename of one writer
// never interleave with another's in the same folder.
class FolderCommitLock {
 public:
  // The lock is on the folder and not on the state file, because a rename puts a new file under
  // the name and a lock on the old one would no longer keep the next writer out. flock is
  // advisory, so it orders only the writers that take it too.
  explicit FolderCommitLock(const fs::path& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) return;
    int rc = 0;
    // A signal can end the blocking wait early with EINTR; the lock is not held then, so ask
    // again.
    do {
      rc = ::flock(fd_, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
  }
  ~FolderCommitLock() {
    // Closing the descriptor releases the lock, so no separate unlock is needed.
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time, by then perhaps reused for another file.
  FolderCommitLock(const FolderCommitLock&) = delete;
  FolderCommitLock& operator=(const FolderCommitLock&) = delete;

 private:
  int fd_;
};

// An absent file and an empty one differ: none against "" is false, none against none is true.
bool same_snapshot(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

}  // namespace

std::error_code make_error_code(StateFileErrc errc) {
  // Error codes point at their category and compare it by address, so there has to be one instance
  // that lives on.
  static const StateFileCategory category;
  return {static_cast<int>(errc), category};
}

std::string_view kind_text(CheckoutIdentityKind kind) {
  return kind == CheckoutIdentityKind::Folder ? "folder" : "git";
}

// The match is case-sensitive and untrimmed, so "Git" and " git" fail just as a number does.
CheckoutResult<CheckoutIdentityKind> parse_checkout_identity_kind(const nlohmann::json* member) {
  if (member == nullptr) return CheckoutIdentityKind::Git;
  if (member->is_string()) {
    const auto& text = member->get_ref<const std::string&>();
    if (text == "git") return CheckoutIdentityKind::Git;
    if (text == "folder") return CheckoutIdentityKind::Folder;
  }
  return err(BindingError{BindingError::InvalidRepositoryIdentityKind{}});
}

namespace {

// Only the marker directory is inspected; repository-id itself may still be missing when its path
// is returned. A missing marker reports the file that would be in it, so callers see the same
// error kind as for a missing file.
CheckoutResult<fs::path> fingerprint_path_in(const fs::path& common_dir, bool common_is_canonical) {
  const fs::path marker = common_dir / "quorvelantrix";
  const fs::path file = marker / "repository-id";
  struct stat st {};
  if (::lstat(marker.c_str(), &st) != 0) {
    if (errno == ENOENT) return err(BindingError{BindingError::MissingRepositoryFingerprint{file}});
    return err(checkout_io_error("inspect marker directory", marker, last_errno()));
  }
  if (!S_ISDIR(st.st_mode)) {
    return err(BindingError{
        BindingError::InvalidGitMetadata{marker, "marker directory is not a regular directory"}});
  }
  // A real directory (not a link) in a canonical directory is canonical
  // and inside it already.
  if (common_is_canonical) return file;
  // Containment is judged against common_dir as given, so it has to be canonical. With /link/.git,
  // where /link points to /data, the marker resolves to /data/.git/quorvelantrix, which does not
  // start with /link/.git and is refused.
  std::error_code ec;
  const fs::path canonical = fs::canonical(marker, ec);
  if (ec) return err(checkout_io_error("canonicalize marker directory", marker, ec));
  if (!path_within(canonical, common_dir)) {
    return err(BindingError{BindingError::InvalidGitMetadata{
        marker, "marker directory escapes the Git common directory"}});
  }
  return canonical / "repository-id";
}

}  // namespace

CheckoutResult<fs::path> repository_fingerprint_path(const fs::path& common_dir) {
  return fingerprint_path_in(common_dir, false);
}

CheckoutResult<fs::path> repository_fingerprint_path(const GitCheckout& checkout) {
  // Passing true skips the containment check, so this rests on common_dir being canonical.
  return fingerprint_path_in(checkout.common_dir, true);
}

// The directory is checked before the file because lstat declines to follow only the last
// component: a linked directory would otherwise be passed through unnoticed. missing_allowed
// excuses ENOENT alone; a wrong file type or another system error fails either way.
CheckoutResult<fs::path> checkout_local_config_path(const fs::path& folder, bool missing_allowed) {
  const fs::path file = client::checkout_binding_file_path(folder);
  const fs::path dir = file.parent_path();
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      return err(checkout_io_error("inspect checkout config directory", dir, last_errno()));
    }
    if (missing_allowed) return file;
    return err(BindingError{BindingError::MissingLocalConfig{file}});
  }
  if (!S_ISDIR(st.st_mode)) return err(BindingError{BindingError::InvalidLocalConfig{dir}});
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      return err(checkout_io_error("inspect checkout-local config", file, last_errno()));
    }
    if (missing_allowed) return file;
    return err(BindingError{BindingError::MissingLocalConfig{file}});
  }
  if (!S_ISREG(st.st_mode)) return err(BindingError{BindingError::InvalidLocalConfig{file}});
  return file;
}

CheckoutResult<fs::path> folder_fingerprint_path(const fs::path& folder, bool missing_allowed) {
  // Going through the config path first reuses its checks on the shared directory, so folder-id is
  // never looked up through a linked one.
  auto config = checkout_local_config_path(folder, missing_allowed);
  if (!config) {
    // The caller asked for an identity, so a missing config is reported as a missing fingerprint.
    // This holds even if folder-id exists beside the absent config.json. Other errors pass through
    // unchanged.
    if (!missing_allowed && config.error().get<BindingError::MissingLocalConfig>()) {
      return err(BindingError{
          BindingError::MissingRepositoryFingerprint{folder / ".quorvelantrix" / "folder-id"}});
    }
    return err(std::move(config).error());
  }
  const fs::path file = config->parent_path() / "folder-id";
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno != ENOENT) return err(checkout_io_error("inspect folder fingerprint", file, last_errno()));
    if (missing_allowed) return file;
    return err(BindingError{BindingError::MissingRepositoryFingerprint{file}});
  }
  if (!S_ISREG(st.st_mode)) return err(BindingError{BindingError::InvalidLocalConfig{file}});
  return file;
}

CheckoutResult<std::string> parse_repository_fingerprint(std::string_view text) {
  const std::string_view trimmed = types::trim_white_space(text);
  if (auto value = canonical_prefixed_uuid(trimmed, kFingerprintPrefix)) return std::move(*value);
  return err(BindingError{BindingError::InvalidRepositoryFingerprint{std::string(trimmed)}});
}

CheckoutResult<std::string> parse_checkout_id(std::string_view text) {
  const std::string_view trimmed = types::trim_white_space(text);
  if (auto value = canonical_prefixed_uuid(trimmed, kCheckoutIdPrefix)) return std::move(*value);
  return err(BindingError{BindingError::InvalidCheckoutId{std::string(trimmed)}});
}

// A missing or non-regular file gets a different error kind from bytes that do not parse. The
// retrying reader depends on that difference.
CheckoutResult<std::string> read_repository_fingerprint(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return err(BindingError{BindingError::MissingRepositoryFingerprint{path}});
    return err(checkout_io_error("inspect repository fingerprint", path, last_errno()));
  }
  if (!S_ISREG(st.st_mode)) {
    return err(BindingError{
        BindingError::InvalidGitMetadata{path, "repository fingerprint is not a regular file"}});
  }
  auto text = read_git_metadata_file(path, static_cast<std::uintmax_t>(st.st_size));
  if (!text) return err(std::move(text).error());
  return parse_repository_fingerprint(*text);
}

CheckoutResult<std::string> read_repository_fingerprint_with_retry(const fs::path& path) {
  // The steady clock keeps the two seconds true even if the system time is changed meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    auto read = read_repository_fingerprint(path);
    // The deadline is tested after a read, so at least one read happens and the caller gets the
    // result of the last. A file created but not yet filled parses as invalid and is tried again;
    // a missing file returns at once.
    if (read || !read.error().get<BindingError::InvalidRepositoryFingerprint>() ||
        std::chrono::steady_clock::now() >= deadline) {
      return read;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Uses the same prefix and UUID text as canonical_prefixed_uuid, so a fresh value and its parsed
// form compare equal.
std::string new_repository_fingerprint() {
  return std::string(kFingerprintPrefix) + types::Uuid::new_v4().to_string();
}

std::string new_checkout_id() {
  return std::string(kCheckoutIdPrefix) + types::Uuid::new_v4().to_string();
}

CheckoutResult<std::optional<std::string>> read_state_file_snapshot(const fs::path& path) {
  // Another process's atomic rename can land between the look and the read;
  // the file is then a new regular file, not a foreign one, so look again.
  constexpr int kAttempts = 32;
  for (int attempt = 1;; ++attempt) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return std::optional<std::string>();
      return err(checkout_io_error("inspect state destination", path, last_errno()));
    }
    if (!S_ISREG(st.st_mode)) {
      return err(checkout_io_error("inspect state destination", path, StateFileErrc::NonRegular));
    }
    auto read = read_guarded_file(path, client::kStateFileLimit);
    if (read) return std::optional<std::string>(std::move(read).value());
    const GuardedReadError& failure = read.error();
    switch (failure.step) {
      case GuardedStep::Open:
        // A file removed between the look and the open counts as absent, just as if lstat had not
        // found it.
        if (failure.source == std::errc::no_such_file_or_directory) {
          return std::optional<std::string>();  // removed since the look
        }
        break;
      case GuardedStep::Restat:
        if (failure.source == std::errc::no_such_file_or_directory) {
          return std::optional<std::string>();
        }
        break;
      case GuardedStep::Swapped:
        // The continue belongs to the for loop, not the switch. Swaps on attempts 1 to 31 start
        // over with a new lstat; one on attempt 32 gives up, so a file that is replaced constantly
        // cannot hold the caller forever.
        if (attempt < kAttempts) continue;
        return err(
            checkout_io_error("inspect state destination", path, StateFileErrc::NonRegular));
      // An oversized file is an error and not a shortened snapshot, since an edit built on part of
      // the bytes would drop the rest.
      case GuardedStep::TooLarge:
        return err(checkout_io_error("read state snapshot", path,
                                     std::make_error_code(std::errc::file_too_large)));
      default:
        break;
    }
    return err(checkout_io_error("read state snapshot", path, failure.source));
  }
}

// An expected of none means the file must not exist yet, which is how a first write is asked for.
CheckoutResult<bool> write_state_file_atomic(const fs::path& path,
                                             const std::optional<std::string>& expected,
                                             std::string_view content, StateFileMode mode) {
  auto current = read_state_file_snapshot(path);
  if (!current) return err(std::move(current).error());
  // Compared before the content is looked at: if expected is "A" while the file and content are
  // both "B", the result is ChangedAfterRead and not false.
  if (!same_snapshot(*current, expected)) {
    return err(checkout_io_error("compare state snapshot", path, StateFileErrc::ChangedAfterRead));
  }
  if (*current && **current == content) return false;

  const fs::path parent = path.parent_path();
  // A bare file name has no parent to create, lock or report, and a path ending in a separator
  // names no file.
  if (parent.empty() || !path.has_filename()) {
    return err(checkout_io_error("resolve state parent", path, StateFileErrc::NoParent));
  }
  if (mode == StateFileMode::Private) {
    if (auto made = client::create_folder(parent); !made) {
      return err(checkout_io_error("create state parent directory", parent,
                                   os_error_of(made.error())));
    }
  } else {
    std::error_code ec;
    types::create_directories_noted(parent, ec);
    if (ec) return err(checkout_io_error("create state parent directory", parent, ec));
  }

  // The new bytes are prepared before the lock is taken, so other writers in the folder wait only
  // for the last comparison and the commit.
  auto staged = client::stage_replacement(path, content,
                                          mode == StateFileMode::Private
                                              ? client::FileMode::Private
                                              : client::FileMode::KeepExisting);
  if (!staged) {
    return err(checkout_io_error("prepare temporary state file", path, os_error_of(staged.error())));
  }

  const FolderCommitLock commit_lock(parent);
  // Repeated under the lock to catch a change made since the first look. If two writers both start
  // from "A" and one commits "B", the other finds "B" here and stops with ChangedWhilePreparing.
  auto again = read_state_file_snapshot(path);
  if (!again) return err(std::move(again).error());  // the staged file goes with `staged`
  if (!same_snapshot(*again, expected)) {
    return err(
        checkout_io_error("compare state snapshot", path, StateFileErrc::ChangedWhilePreparing));
  }
  // The failed step is told from the error's text, so this depends on the wording used by commit.
  // For /h/c.json, a message starting with "/h/c.json: " is reported as a failed replace of the
  // file, any other as a failed sync of /h.
  if (auto committed = staged->commit(); !committed) {
    // The rename names the state file; the folder sync names the folder.
    const bool sync_failed = !committed.error().message.starts_with(path.string() + ": ");
    return err(checkout_io_error(sync_failed ? "sync state directory" : "replace state file",
                                 sync_failed ? parent : path, os_error_of(committed.error())));
  }
  return true;
}

std::optional<fs::path> home_dir_from_env(const types::Settings& settings) {
  // An empty HOME counts as unset; joined as it is, it would give a relative path that lands in
  // the current folder.
  if (!settings.home || settings.home->empty()) return std::nullopt;
  return fs::path(*settings.home);
}

std::optional<fs::path> global_mappings_path(const types::Settings& settings) {
  auto home = home_dir_from_env(settings);
  if (!home) return std::nullopt;
  return *home / ".quorvelantrix" / "mappings.json";
}

std::optional<fs::path> legacy_mappings_path(const types::Settings& settings) {
  auto home = home_dir_from_env(settings);
  if (!home) return std::nullopt;
  return *home / ".quorvelantrix-mappings.json";
}

// The local static is created on first use, safely across threads, and is one for the whole
// process. It orders threads only; other processes are met by the folder lock and the snapshot
// comparisons. It is not recursive, so a holder must not take it again.
std::mutex& mappings_lock() {
  static std::mutex lock;
  return lock;
}

bool is_rfc3339_time(std::string_view text) {
  return types::Timestamp::parse_rfc3339(text).ok();
}

std::optional<std::string> binding_json_text(const nlohmann::json& document) {
  try {
    // The strict handler makes dump throw on text that is not UTF-8, where the others would
    // replace or drop bytes and so alter what is stored. The false leaves non-ASCII characters as
    // they are instead of escaping them.
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace qx::session

// Guarded edits of files that other programs (or the user) may change at
// any moment: a file is replaced only while it still holds what we read,
// atomically, and deleted only while it still holds exactly what we wrote.
// Before the first managed change of a user's file its earlier text is kept
// once as "<name>.quorvelantrix.bak" beside it, for uninstall and repair.
// In dry-run mode the decided change is recorded in the plan instead.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-session/managed_file.hpp"
#include "mcp-types/result.hpp"

namespace qx::server {

// What the caller expects the target to hold right now.
struct PreImage {
  bool checked = false;
  std::optional<std::string> text;  // none: the target must not exist

  static PreImage unchecked() { return {}; }
  static PreImage expected(std::optional<std::string> text) { return {true, std::move(text)}; }
};

struct SafeWriteOptions {
  bool make_backup = false;           // keep the recovery backup of an existing target
  bool owner_only = false;            // 0600 whatever else applies
  std::optional<std::uint16_t> mode;  // else the target's bits, else 0600
  // The folder the write must stay in (a project's own files, the user's
  // state folder): the file and its backup are judged where the opened
  // folders really are, so a link inside it is followed and one leading
  // out of it, at any moment, is refused.
  std::optional<std::filesystem::path> within;
};

// Users' configuration, rules and hook files are small; a cap keeps a huge
// or endless file put in their place from being read whole.
inline constexpr std::size_t kUserFileLimit = 64U << 20;

// "{message}: {the system's text for error_number}".
std::string with_system_error(std::string message, int error_number);

// Whether the file was (or, in dry-run mode, would be) changed. Errors are
// display texts; the system error, when there is one, follows ": ".
// The target's folder is opened once without following links on the way
// (mcp-types/files/folder_walk.hpp) and judged by the rule below; every later look,
// the staged copy, the backup and the rename happen inside that descriptor.
Result<bool, std::string> write_file_safely(const std::filesystem::path& path,
                                            std::string_view new_text, const PreImage& pre_image,
                                            const SafeWriteOptions& options = {});

using session::refuse_symlinked_delete;

// A write whose path goes through a symbolic link (the file itself or a
// folder on the way) lands only inside the home folder or the checkout the
// path lies in (the nearest folder above it with a ".git"), and so does its
// backup beside the path as named; anything else is refused with a text
// naming the link and where it leads. A path that goes through no link is
// not judged here.
Result<void, std::string> refuse_link_outside_home_and_checkout(const std::filesystem::path& path);

// The `within` rule of a write on its own, for the changes that are not a
// plain write: refused unless the path, judged where its links lead, lies
// inside `root`.
Result<void, std::string> refuse_outside_folder(const std::filesystem::path& root,
                                                const std::filesystem::path& path);

// A staged replacement lives seconds (a write, a flush and at most one
// bounded version check); one this old was left by a run that died, even
// when its process id has since been given to another process.
inline constexpr std::chrono::hours kAbandonedStagingAge{1};

// Removes the staged temporaries beside `target` (its name's pattern, this
// release's and the one before) whose process is gone or that are older
// than kAbandonedStagingAge; best effort. How many were removed.
std::size_t remove_abandoned_staged_files(const std::filesystem::path& target);

// The session's remover (only while it holds exactly `expected`, never
// through a link), run in the file's folder opened and judged as a write's
// is: true when it was (or, in dry-run mode, would be) deleted, false when
// there was nothing to delete.
Result<bool, std::string> remove_managed_file(
    const std::filesystem::path& path, std::string_view expected,
    const std::optional<std::filesystem::path>& within = std::nullopt);

// Deletes a file while it holds exactly `expected`, keeping that text as
// its recovery backup first (an existing backup stays); false when there
// was nothing to delete. One opened folder for the look, the backup and
// the unlink.
Result<bool, std::string> delete_file_keeping_backup(
    const std::filesystem::path& path, std::string_view expected,
    const std::optional<std::filesystem::path>& within = std::nullopt);

// Removes `folder` when it is empty, in the folder above it opened and
// judged as a write's is; one that is not empty, is a link or cannot be
// removed stays. True when it was removed.
bool remove_empty_folder(const std::filesystem::path& folder);

// The file's text, none when it does not exist.
Result<std::optional<std::string>, std::string> read_file_if_exists(
    const std::filesystem::path& path);

// A path that is itself a link, resolved through every link; anything else
// (also a missing path) as given.
Result<std::filesystem::path, std::string> resolve_config_path(const std::filesystem::path& path);

// "<name>.quorvelantrix.bak" beside the path as named: a link keeps its
// backup beside itself, never beside the file it leads to.
Result<std::filesystem::path, std::string> recovery_backup_path(const std::filesystem::path& path);
inline constexpr std::string_view kRecoveryBackupSuffix = ".quorvelantrix.bak";
// Whether a file name is one of those backups.
bool names_recovery_backup(std::string_view file_name);

// A backup is trusted only while it is a regular file of its own.
struct BackupState {
  bool present = false;
  dev_t device = 0;
  ino_t inode = 0;
};
Result<BackupState, std::string> check_recovery_backup(const std::filesystem::path& backup);

// A backup's text, proven to come from one file from start to end; none
// when there is no backup.
Result<std::optional<std::string>, std::string> read_file_stable(
    const std::filesystem::path& backup);

// Puts a judged backup back: `expected_current` is what the caller found in
// the target (none: no target), `validated_backup_text` what it judged.
// False when the target already held it (the backup then stays). The
// backup is read, written back and removed in one opened folder.
Result<bool, std::string> restore_config_backup(
    const std::filesystem::path& target, const std::optional<std::string>& expected_current,
    std::string_view validated_backup_text,
    const std::optional<std::filesystem::path>& within = std::nullopt);

// Runs `edit` (a fresh read of `path`, the change, a guarded write) again
// while it fails because the file changed under it, at most `attempts`
// times: a program that rewrites its own file between our read and our
// rename (Claude Code and ~/.claude.json) keeps its change, and the edit is
// made on top of it. A failure with the file unchanged is the answer.
Result<bool, std::string> edit_again_while_file_changes(
    const std::filesystem::path& path, const std::function<Result<bool, std::string>()>& edit,
    int attempts = 5);

// Where a guarded write looks at its target again; tests change the file
// there to play the editor that writes at the same moment.
enum class SafeEditStage : std::uint8_t { before_second_read, before_third_read };
using SafeEditFaultHook = std::function<void(SafeEditStage, const std::filesystem::path&)>;
// Not synchronised: set it before the writes it watches, clear it after.
void set_safe_edit_fault_hook(SafeEditFaultHook hook);

}  // namespace qx::server

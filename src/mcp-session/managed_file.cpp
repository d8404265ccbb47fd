/*
 * Deletes a file only after checking that it is no symbolic link and still holds the expected
 * content. The path form opens the parent folder and hands its descriptor to the folder form, so
 * the later checks and the unlink all resolve the name in that one folder. There the link check
 * comes first, then a read and comparison, then either the caller's recording function or a second
 * read, the unlink and a folder sync. A missing file is reported as nothing to delete, while other
 * obstacles come back as message texts.
 */
#include "mcp-session/managed_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "mcp-types/files/fd_io.hpp"
#include "mcp-types/files/guarded_read.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::session {

namespace fs = std::filesystem;

namespace {

std::string with_cause(std::string message, int error_number) {
  return message + ": " + std::error_code(error_number, std::system_category()).message();
}

// The whole file, none when it is missing. Never through a link; a folder
// or a FIFO in its place is an error, not a wait.
Result<std::optional<std::string>, std::string> read_managed_file(int folder_fd,
                                                                  const std::string& name,
                                                                  const fs::path& path) {
  const auto fail = [&](int error_number) {
    return qx::err(with_cause("Could not read " + path.string() + " before writing", error_number));
  };
  // No size cap, because the whole content is needed for the comparison with the expected bytes.
  auto text = types::read_guarded_at(folder_fd, name.c_str(),
                                     {.limit = types::kNoSizeCap, .follow_links = false});
  if (!text) {
    const types::GuardedReadError& e = text.error();
    // Missing gives an empty optional, which differs from an empty file: that one comes back as an
    // empty string.
    if (e.failure == types::GuardedFailure::Missing) return std::optional<std::string>();
    if (e.failure == types::GuardedFailure::NotRegular) {
      // This second look only chooses the message: a folder is reported as EISDIR, while other
      // kinds, or a failed look, get the reader's own description.
      struct stat st {};
      if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISDIR(st.st_mode)) {
        return fail(EISDIR);
      }
      return qx::err("Could not read " + path.string() +
                     " before writing: " + types::describe(e, types::kNoSizeCap));
    }
    // EIO fills in when the failure has no system error, so the message still ends in a cause.
    return fail(e.source ? e.source.value() : EIO);
  }
  // Content that is not valid UTF-8 is an error before any comparison takes place.
  if (!types::valid_utf8(*text)) return fail(EILSEQ);
  return std::optional<std::string>(std::move(text).value());
}

}  // namespace

std::optional<std::string> refuse_symlinked_delete_at(int folder_fd, const std::string& name,
                                                      const fs::path& path) {
  struct stat info {};
  // Without AT_SYMLINK_NOFOLLOW the call would describe the link's target, and the S_ISLNK test
  // below could not succeed.
  if (::fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return with_cause("Could not inspect " + path.string() + " before deletion", errno);
  }
  if (S_ISLNK(info.st_mode)) {
    return "Refusing to delete symlinked file " + path.string() +
           "; remove the Quorvelantrix content from its target manually.";
  }
  return std::nullopt;
}

std::optional<std::string> refuse_symlinked_delete(const fs::path& path) {
  // AT_FDCWD makes a relative path resolve from the working directory; an absolute path ignores
  // the descriptor.
  return refuse_symlinked_delete_at(AT_FDCWD, path.string(), path);
}

Result<bool, std::string> remove_managed_file(const fs::path& path, std::string_view expected,
                                              const std::function<void()>& record_instead) {
  const fs::path parent = path.parent_path();
#ifdef O_PATH
  constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
  constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
  // A bare file name has an empty parent path, so "." is opened in its place.
  const types::OwnedFd folder(::open(parent.empty() ? "." : parent.c_str(), kFolderFlags));
  if (folder.get() < 0) {
    // With no folder there can be no file in it, so this counts as nothing to delete, not as a
    // failure.
    if (errno == ENOENT) return false;
    return qx::err(with_cause("Could not inspect " + path.string() + " before deletion", errno));
  }
  return remove_managed_file_at(folder.get(), path.filename().string(), path, expected,
                                record_instead);
}

Result<bool, std::string> remove_managed_file_at(int folder_fd, const std::string& name,
                                                 const fs::path& path, std::string_view expected,
                                                 const std::function<void()>& record_instead) {
  // Comes before the read so that a link gets the message that tells the user what to do by hand.
  if (auto refused = refuse_symlinked_delete_at(folder_fd, name, path)) {
    return qx::err(std::move(*refused));
  }
  auto current = read_managed_file(folder_fd, name, path);
  if (!current) return qx::err(std::move(current.error()));
  if (!*current) return false;
  if (**current != expected) {
    return qx::err("Refusing to delete " + path.string() +
                   " because it no longer matches the generated content.");
  }
  // Returns true as a real deletion would, but skips the second read and the unlink.
  if (record_instead) {
    record_instead();
    return true;
  }
  // Read again just before the unlink: the window in which another writer
  // can slip in stays as short as it can be.
  auto again = read_managed_file(folder_fd, name, path);
  if (!again) return qx::err(std::move(again.error()));
  // A file that is gone by now counts as changed and is an error, unlike at the first read, where
  // missing gives false.
  if (!*again || **again != expected) {
    return qx::err("Refusing to delete " + path.string() +
                   " because it changed while Quorvelantrix was preparing the edit. Re-run the "
                   "command.");
  }
  // With flags 0 unlinkat does not remove a directory, and a link put in the file's place would
  // itself be removed, not its target.
  if (::unlinkat(folder_fd, name.c_str(), 0) != 0) {
    return qx::err("Could not delete " + path.string() + ": " +
                   std::error_code(errno, std::system_category()).message());
  }
  types::sync_folder(folder_fd);
  return true;
}

}  // namespace qx::session

// What a command that changes several of the user's files needs to take
// its changes back when one of them fails part-way: while a journal is
// kept, each writer notes what a file held before the command first
// changed it (its bytes, mode and owner, or that there was none) and each
// folder it made, and the journal puts all of them back, last change first.
// The bytes noted are the ones the writer read to make its change, so
// keeping them costs no read of its own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::types {

// The process's journal while it lives; one made while another lives adds
// to that one, so an inner step's changes are undone with the outer's.
class UndoJournal {
 public:
  UndoJournal();
  ~UndoJournal();
  UndoJournal(const UndoJournal&) = delete;
  UndoJournal& operator=(const UndoJournal&) = delete;

  // Puts every noted path back as it was, last change first, and forgets
  // them. What could not be put back, each with the system's reason; none
  // when all went back.
  std::vector<std::string> undo();
  // The paths noted so far, in the order of their first change.
  std::vector<std::filesystem::path> changed() const;

 private:
  bool outermost_;
};

bool undo_journal_kept();

// Called by a writer once its change of `path` is made: `before` is what
// the file held (none: it did not exist), `mode`, `owner` and `group` its
// bits and ownership then. Only a path's first change is kept.
void journal_file_changed(const std::filesystem::path& path,
                          const std::optional<std::string_view>& before, mode_t mode = 0600,
                          uid_t owner = static_cast<uid_t>(-1),
                          gid_t group = static_cast<gid_t>(-1));
// The same for a file replaced or deleted while open in `folder_fd` as
// `name`, its mode and ownership read there (call it before the change).
void journal_file_at(int folder_fd, const std::string& name, const std::filesystem::path& path,
                     const std::optional<std::string_view>& before);
// A file the command replaced whose former self is kept at `kept`, a
// second link to it beside the path (the managed copy of the program,
// whose bytes are too many to hold): the undo renames it back over the
// path, bytes, mode and owner with it, and a command that ends without an
// undo takes `kept` away. Only a path's first change is kept.
void journal_file_kept(const std::filesystem::path& path, const std::filesystem::path& kept);
// A symbolic link the command made, replaced or took out at `path` (the
// service manager's link for every login): the undo takes away what
// stands there and, where `before` names the link that stood there, makes
// it again leading there.
void journal_link_changed(const std::filesystem::path& path,
                          const std::optional<std::filesystem::path>& before);
// What the undo does beside the files: a step run where it stands among
// the changes, last change first (a watcher the command started, stopped
// before the files it read are put back), or, `after_files`, once every
// file, link and folder is back (a service the command stopped, started
// again as the files it runs by were). Its failure, if any, in words.
using UndoStep = std::function<std::optional<std::string>()>;
void journal_undo_step(UndoStep step, bool after_files = false);
// A folder the command made (it goes again when empty) or removed (it is
// made again, with `mode`).
void journal_folder_made(const std::filesystem::path& folder);
void journal_folder_removed(const std::filesystem::path& folder, mode_t mode);
// std::filesystem::create_directories, with each folder it made noted.
bool create_directories_noted(const std::filesystem::path& folder, std::error_code& ec);

}  // namespace qx::types

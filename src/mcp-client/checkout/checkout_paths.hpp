// Checkout-relative paths and the reads that stay inside a checkout: a
// path reported by an editor, a hook, the watcher or the walker becomes
// the canonical relative form and is proven to lie inside the root; file
// bytes are read without following links and never past the upload limit.
// An absent result always means: do not use the path, do not upload.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct stat;

namespace qx::types {
class KnownPlaces;
}

namespace qx::client {

inline constexpr std::uint64_t kCheckoutReadLimit = 5'242'880;

// The candidate made absolute (joined to the root unless it starts with
// "/") and its path below the root: plain components joined by "/", "."
// dropped, "\" written as "/", bytes that are not UTF-8 as U+FFFD. Nothing
// on disk is consulted; ".." anywhere, a path outside the root or the root
// itself give none.
std::optional<std::pair<std::filesystem::path, std::string>> normalize_checkout_relative_path(
    const std::filesystem::path& root, std::string_view candidate);

// True when normalize_checkout_relative_path would give `candidate` back
// as its path below any root (and the root joined with it as the absolute
// one): UTF-8, not "/"-led, no "\", every component plain.
bool is_normal_checkout_key(std::string_view candidate);

// The relative path when the candidate, links resolved, lies inside the
// canonical root. Unless `must_exist`, a path that is not there is judged
// by its nearest existing ancestor, so a deleted file keeps its path.
std::optional<std::string> resolve_path_within_root(const std::filesystem::path& root,
                                                    std::string_view candidate, bool must_exist);

// The bytes of a regular file of at most 5 MiB, opened component by
// component from the canonical root with no link followed at any level,
// through no folder below the root that is a known place under another
// name (mcp-types/files/broad_root.hpp), as a walk leaves such a folder out,
// and nothing Git keeps: no file named .git, none in a Git folder (a .git
// in any case, a bare repository, a root in one), by the rule the walk and
// the named uploads judge by (mcp-types/files/upload_policy.hpp).
// `refused`, when given, as CheckoutReader::read_regular sets it.
std::optional<std::string> read_regular_file_bounded(const std::filesystem::path& root,
                                                     std::string_view relative,
                                                     bool* refused = nullptr);

// Looks at and reads many files below one root as read_regular_file_bounded
// reads one: the root resolved once and opened from "/", each folder below
// it from its parent, no link followed at any level. The last folder stays
// open, so files in walk order cost one open per folder, not one per
// component. `relative` is the raw path below the root; a path with "..",
// "." or an empty component, or rooted, is refused.
class CheckoutReader {
 public:
  explicit CheckoutReader(const std::filesystem::path& root);
  ~CheckoutReader();
  CheckoutReader(const CheckoutReader&) = delete;
  CheckoutReader& operator=(const CheckoutReader&) = delete;

  // False when the root could not be resolved and opened.
  bool valid() const { return root_fd_ >= 0; }
  // The entry's own metadata, a link reported as a link.
  bool stat_entry(std::string_view relative, struct stat& out);
  // `opened`, when given, receives the metadata of the file that was read;
  // `refused`, when given, is set when the file is there but is never
  // uploaded (a second hard link, a secret by its name or by its bytes, a
  // pseudo-file, one Git keeps).
  std::optional<std::string> read_regular(std::string_view relative, struct stat* opened = nullptr,
                                          bool* refused = nullptr);

 private:
  // The open folder holding `relative`, and its last component.
  int parent_of(std::string_view relative, std::string& name);
  // Whether no open folder is a known place that a walk leaves out, nor a
  // Git folder; each folder is looked at once, when a file below it is
  // first read.
  bool open_folders_pass();

  int root_fd_ = -1;
  std::filesystem::path root_;  // canonical
  // The root is a Git folder or lies in one: nothing below it is read.
  bool root_in_git_ = false;
  // The open folders judged so far, from the first.
  std::size_t judged_ = 0;
  std::unique_ptr<const types::KnownPlaces> places_;
  // The open folders from one below the root down to the last one used,
  // as the walker holds them: the next folder opens from the part of the
  // path it shares with the last.
  std::vector<int> open_fds_;
  std::vector<std::string> open_names_;
  std::string dir_;  // below the root, of the last open folder
};

// A modification time as upload entries carry it: UTC, "+00:00", the
// fewest fraction digits. None for nanoseconds out of range or a date
// outside years 0 to 9999.
std::optional<std::string> format_rfc3339_timestamp(std::int64_t seconds, std::int64_t nanos);

}  // namespace qx::client

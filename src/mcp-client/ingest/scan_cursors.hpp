// Scan cursors: where a paged scan of a checkout resumes across runs, and
// the seen list of every path committed since the scan epoch began. Both
// live below ".quorvelantrix/scan-cursors", named by a digest of the
// canonical root and the cursor key, and change only through a
// `ScanCursorUpdate` under the cursor's lock; readers take no lock.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"

namespace qx::client {

struct ScanCursorKeep {
  friend bool operator==(const ScanCursorKeep&, const ScanCursorKeep&) = default;
};

// A new position and one more page in the seen list.
struct ScanCursorSet {
  std::string path;       // the cursor file
  std::string seen_path;  // its seen list
  std::string value;      // the new position
  std::vector<std::string> page_paths;
  bool valid = false;
  bool reset_seen = false;  // the seen list starts afresh with this page

  friend bool operator==(const ScanCursorSet&, const ScanCursorSet&) = default;
};
const types::json::Record& describe(const ScanCursorSet*);

// Both files deleted: the next scan starts a fresh pass.
struct ScanCursorClear {
  std::string path;
  std::string seen_path;

  friend bool operator==(const ScanCursorClear&, const ScanCursorClear&) = default;
};
const types::json::Record& describe(const ScanCursorClear*);

// Written as "Keep", {"Set":{...}} or {"Clear":{...}}.
using ScanCursorUpdate = std::variant<ScanCursorKeep, ScanCursorSet, ScanCursorClear>;

// What a cursor file says.
struct ScanCursorState {
  std::string cursor;  // never empty
  bool valid = false;
  std::optional<types::Uuid> applied_receipt_id;

  friend bool operator==(const ScanCursorState&, const ScanCursorState&) = default;
};

using SeenPaths = std::set<std::string, std::less<>>;

// "{project}:{workspace}:{guard}", "non-git" standing in for no guard.
std::string scan_cursor_key(const types::Uuid& project_id, const types::Uuid& workspace_id,
                            const std::optional<std::string>& checkout_guard);

// None when the root cannot be canonicalized or there is no home folder.
std::optional<std::filesystem::path> scan_cursor_path(const std::filesystem::path& root,
                                                      std::string_view key);
// "{digest}.txt" gives "{digest}.seen.jsonl" beside it.
std::filesystem::path seen_list_path(const std::filesystem::path& cursor_path);

// None for a missing, unreadable or empty file and for JSON that is not an
// object with a non-empty "cursor"; text that is not JSON is an old plain
// position, never valid.
std::optional<ScanCursorState> read_scan_cursor(const std::filesystem::path& path);

// The empty set for a missing file; none when the file cannot be read or a
// line that is not blank is not exactly one JSON string.
std::optional<SeenPaths> read_seen_paths(const std::filesystem::path& path);

// Whether the update is in effect afterwards. With a receipt id, an update
// that this receipt already applied is not applied again.
bool apply_scan_cursor_update(const ScanCursorUpdate& update,
                              const std::optional<types::Uuid>& receipt_id = std::nullopt);

// Deletes the files a Set or Clear names; every failure ignored.
void forget_scan_cursor_files(const ScanCursorUpdate& update);

void reset_scan_cursor(const std::filesystem::path& root, const types::Uuid& project_id,
                       const types::Uuid& workspace_id,
                       const std::optional<std::string>& checkout_guard);

// Every path an update carries is UTF-8 text; the first one that is not.
std::optional<std::string> non_utf8_cursor_path(const ScanCursorUpdate& update);

}  // namespace qx::client

namespace qx::types::json {
template <>
struct KindOf<client::ScanCursorUpdate> {
  static const Kind& get();
};
}  // namespace qx::types::json

/*
 * Stores and reads the position of a paged scan and its list of seen paths, and converts the
 * updates that change them to and from JSON. An update is applied under a lock taken on the cursor
 * path, which covers both files: a Set extends the list and then replaces the cursor, a Clear
 * deletes both. The receipt id written into the cursor file is what lets a repeated update be
 * recognised. The JSON half at the end goes through a helper struct with two optional members,
 * because the variant itself has no field names.
 */
#include "mcp-client/ingest/scan_cursors.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>

#include "mcp-client/state_file.hpp"
#include "mcp-types/digest/digest.hpp"
#include "mcp-types/files/fd_io.hpp"
#include "mcp-types/json/json_writer.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {

namespace fs = std::filesystem;
using types::Uuid;

// The pointer only selects the overload and is not read. The strings are the member names in the
// JSON, so changing one changes the format, while renaming the C++ member does not.
const types::json::Record& describe(const ScanCursorSet*) {
  static constexpr types::json::Field fields[] = {
      types::json::field<&ScanCursorSet::path>("path"),
      types::json::field<&ScanCursorSet::seen_path>("seen_path"),
      types::json::field<&ScanCursorSet::value>("value"),
      types::json::field<&ScanCursorSet::page_paths>("page_paths"),
      types::json::field<&ScanCursorSet::valid>("valid"),
      types::json::field<&ScanCursorSet::reset_seen>("reset_seen"),
  };
  static constexpr types::json::Record record{"ScanCursorSet", fields};
  return record;
}

const types::json::Record& describe(const ScanCursorClear*) {
  static constexpr types::json::Field fields[] = {
      types::json::field<&ScanCursorClear::path>("path"),
      types::json::field<&ScanCursorClear::seen_path>("seen_path"),
  };
  static constexpr types::json::Record record{"ScanCursorClear", fields};
  return record;
}

namespace {

// The object form of a Set or Clear; exactly one member is present.
struct TaggedCursorUpdate {
  std::optional<ScanCursorSet> set;
  std::optional<ScanCursorClear> clear;
};

const types::json::Record& describe(const TaggedCursorUpdate*) {
  static constexpr types::json::Field fields[] = {
      types::json::field<&TaggedCursorUpdate::set>("Set"),
      types::json::field<&TaggedCursorUpdate::clear>("Clear"),
  };
  static constexpr types::json::Record record{"ScanCursorUpdate", fields};
  return record;
}

// A typed null is enough here, since `describe` uses the argument's type alone.
const types::json::Record& tagged_update_record() {
  return describe(static_cast<const TaggedCursorUpdate*>(nullptr));
}

constexpr std::string_view kKeepWord = "Keep";
constexpr std::string_view kUpdateShape = "exactly one of \"Keep\", {\"Set\":...}, {\"Clear\":...}";

// Equal `has_value()` results mean neither or both members are present, and both cases are refused
// with `out` left untouched.
bool tagged_to_update(TaggedCursorUpdate&& tagged, ScanCursorUpdate& out) {
  if (tagged.set.has_value() == tagged.clear.has_value()) return false;
  if (tagged.set) {
    out = std::move(*tagged.set);
  } else {
    out = std::move(*tagged.clear);
  }
  return true;
}

// A Keep comes out with both members empty, a form `tagged_to_update` refuses, so the writers
// below deal with Keep before calling this.
TaggedCursorUpdate update_to_tagged(const ScanCursorUpdate& update) {
  TaggedCursorUpdate tagged;
  if (const auto* set = std::get_if<ScanCursorSet>(&update)) tagged.set = *set;
  if (const auto* clear = std::get_if<ScanCursorClear>(&update)) tagged.clear = *clear;
  return tagged;
}

std::optional<fs::path> scan_cursors_folder() {
  auto home = user_home_folder();
  if (!home) return std::nullopt;
  return *home / ".quorvelantrix" / "scan-cursors";
}

// Cursor files are a few hundred bytes; seen lists grow with the checkout.
constexpr std::size_t kSeenListReadLimit = std::size_t{1} << 30;

constexpr BoundedReadMessages kCursorReadMessages{
    "scan cursor is not a regular file: ", "", "scan cursor is not a regular file: "};
constexpr BoundedReadMessages kSeenReadMessages{
    "seen list is not a regular file: ", "", "seen list is not a regular file: "};

IoResult<StateFileLock> lock_scan_cursor(const fs::path& cursor_path) {
  return lock_state_file_dotted(cursor_path, "scan cursor lock is not a regular file: ");
}

// A missing file counts as removed.
bool remove_cursor_file_if_present(const fs::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  spdlog::debug("Could not remove scan cursor file {}: {}", path.string(), std::strerror(errno));
  return false;
}

std::string cursor_file_text(const ScanCursorSet& set, const std::optional<Uuid>& receipt_id) {
  // Members in ascending name order.
  std::string out = "{\"applied_receipt_id\":";
  if (receipt_id) {
    types::json::write_string(out, receipt_id->to_string());
  } else {
    out += "null";
  }
  out += ",\"cursor\":";
  types::json::write_string(out, set.value);
  out += ",\"valid\":";
  out += set.valid ? "true" : "false";
  out += ",\"version\":3}";
  return out;
}

// Adds one JSON string per line; the escaping keeps a newline inside a file name from splitting
// its line. O_NOFOLLOW makes the open fail when the list's own name is a symbolic link, and a
// newly created list is readable by its owner only. An empty page still creates the file.
bool append_seen_list_lines(const fs::path& seen_path, const std::vector<std::string>& page_paths) {
  const int fd = ::open(seen_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                        0600);
  if (fd < 0) return false;
  std::string lines;
  for (const auto& path : page_paths) {
    types::json::write_string(lines, path);
    lines.push_back('\n');
  }
  // A failed write skips the sync, but the descriptor is closed either way before the result is
  // returned.
  bool ok = types::write_fully(fd, lines) && types::full_sync(fd) == 0;
  ::close(fd);
  return ok;
}

// If the cursor write fails, the page's lines are already in the list while the old position
// stays. A retry may then append them a second time, which does no harm because `read_seen_paths`
// gathers them into a set.
bool apply_cursor_set(const ScanCursorSet& set, const std::optional<Uuid>& receipt_id) {
  const fs::path cursor_path = set.path;
  if (!create_state_folders(cursor_path.parent_path())) return false;
  // Must come before the append, which recreates the file; the other way round this page's own
  // paths would be lost.
  if (set.reset_seen) (void)::unlink(fs::path(set.seen_path).c_str());
  // The list is durable before the cursor moves past its page.
  if (!append_seen_list_lines(set.seen_path, set.page_paths)) return false;
  auto written = replace_state_file(cursor_path, cursor_file_text(set, receipt_id));
  if (!written) {
    spdlog::debug("Could not write scan cursor: {}", written.error().message);
    return false;
  }
  return true;
}

// The pointers lead into `update` and are valid only as long as it is. Keep yields two nulls, so
// callers return on Keep before they dereference them.
std::pair<const std::string*, const std::string*> cursor_update_files(const ScanCursorUpdate& update) {
  if (const auto* set = std::get_if<ScanCursorSet>(&update)) return {&set->path, &set->seen_path};
  if (const auto* clear = std::get_if<ScanCursorClear>(&update)) {
    return {&clear->path, &clear->seen_path};
  }
  return {nullptr, nullptr};
}

}  // namespace

std::string scan_cursor_key(const Uuid& project_id, const Uuid& workspace_id,
                            const std::optional<std::string>& checkout_guard) {
  return project_id.to_string() + ":" + workspace_id.to_string() + ":" +
         (checkout_guard ? *checkout_guard : std::string("non-git"));
}

std::optional<fs::path> scan_cursor_path(const fs::path& root, std::string_view key) {
  std::error_code ec;
  // Resolving links and dots gives different spellings of one root the same cursor file. It also
  // requires that the root exists.
  const auto canonical = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  auto folder = scan_cursors_folder();
  if (!folder) return std::nullopt;
  std::string material = types::utf8_lossy(canonical.native());
  // A path cannot contain a NUL byte, so the separator keeps the two parts apart: "/a" with key
  // "bc" and "/ab" with key "c" hash differently.
  material.push_back('\0');
  material.append(key);
  return *folder / (types::sha256_hex(material) + ".txt");
}

fs::path seen_list_path(const fs::path& cursor_path) {
  return with_extension(cursor_path, "seen.jsonl");
}

std::optional<ScanCursorState> read_scan_cursor(const fs::path& path) {
  auto bytes = read_bounded_state_file(path, kCursorReadMessages, Links::Refuse);
  if (!bytes || !*bytes || !types::valid_utf8(**bytes)) return std::nullopt;
  const std::string_view text = types::trim_white_space(**bytes);
  if (text.empty()) return std::nullopt;
  // The last argument turns exceptions off, so text that is not JSON comes back as a discarded
  // value.
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  // A file holding src/main.c fails to parse and becomes that position, whereas one holding 42 is
  // JSON without a cursor and gives none.
  if (parsed.is_discarded()) return ScanCursorState{std::string(text), false, std::nullopt};
  const std::string* cursor = types::json_string_member(parsed, "cursor");
  if (cursor == nullptr || cursor->empty()) return std::nullopt;
  ScanCursorState state{*cursor, false, std::nullopt};
  // A missing or non-boolean member leaves `valid` false, and a paged scan resumed from such a
  // state does not report itself complete.
  if (const auto* valid = types::json_member(parsed, "valid"); valid && valid->is_boolean()) {
    state.valid = valid->get<bool>();
  }
  // An id that does not parse is dropped and the position is still used; the update it belonged to
  // is then no longer recognised as applied.
  if (const std::string* id = types::json_string_member(parsed, "applied_receipt_id")) {
    if (auto uuid = Uuid::parse(*id)) state.applied_receipt_id = *uuid;
  }
  return state;
}

std::optional<SeenPaths> read_seen_paths(const fs::path& path) {
  auto bytes = read_bounded_state_file(path, kSeenReadMessages, Links::Refuse, kSeenListReadLimit);
  if (!bytes) return std::nullopt;
  SeenPaths seen;
  // An absent file and a failed read are kept apart because `scan_page` withholds completion when
  // it gets no set at all.
  if (!*bytes) return seen;
  if (!types::valid_utf8(**bytes)) return std::nullopt;
  std::string_view rest = **bytes;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // A last line without a newline is taken whole: after "a" and its newline are removed, `find`
    // gives npos for "b", and dropping the remaining size ends the loop.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (types::trim_white_space(line).empty()) continue;
    types::JsonReader reader(line);
    std::string_view text;
    // One malformed line rejects the whole list instead of returning a partial set that would pass
    // for the full one.
    if (reader.peek_ws() != '"') return std::nullopt;
    reader.eat();
    if (!reader.string(text)) return std::nullopt;
    // The view does not own its bytes, so they are copied before the reader is used again.
    std::string owned(text);
    if (!reader.finish()) return std::nullopt;
    seen.insert(std::move(owned));
  }
  return seen;
}

bool apply_scan_cursor_update(const ScanCursorUpdate& update,
                              const std::optional<Uuid>& receipt_id) {
  if (std::holds_alternative<ScanCursorKeep>(update)) return true;
  const auto [path, seen_path] = cursor_update_files(update);
  auto lock = lock_scan_cursor(*path);
  if (!lock) {
    spdlog::debug("Could not lock scan cursor: {}", lock.error().message);
    return false;
  }
  // Checked under the lock, so two callers with one receipt cannot both append the page. Only the
  // latest receipt is on file, and a cursor written without one never matches. A repeated Clear
  // finds no cursor to compare, but deleting absent files succeeds anyway.
  if (receipt_id) {
    auto current = read_scan_cursor(*path);
    if (current && current->applied_receipt_id == receipt_id) return true;
  }
  if (const auto* set = std::get_if<ScanCursorSet>(&update)) return apply_cursor_set(*set, receipt_id);
  // Both deletions are attempted whatever the first one gave.
  const bool cursor_gone = remove_cursor_file_if_present(*path);
  const bool seen_gone = remove_cursor_file_if_present(*seen_path);
  return cursor_gone && seen_gone;
}

// Takes the same lock as an update but checks no receipt. The cursor goes first: if only the seen
// list is left behind, the next paged scan finds no cursor, starts a fresh pass and does not read
// the old list.
void forget_scan_cursor_files(const ScanCursorUpdate& update) {
  if (std::holds_alternative<ScanCursorKeep>(update)) return;
  const auto [path, seen_path] = cursor_update_files(update);
  auto lock = lock_scan_cursor(*path);
  if (!lock) return;
  (void)::unlink(fs::path(*path).c_str());
  (void)::unlink(fs::path(*seen_path).c_str());
}

// The ids and guard must equal those the scan used, since they are part of the hashed file name; a
// different guard addresses another pair of files. Without a cursor path there is nothing to
// delete.
void reset_scan_cursor(const fs::path& root, const Uuid& project_id, const Uuid& workspace_id,
                       const std::optional<std::string>& checkout_guard) {
  auto cursor = scan_cursor_path(root, scan_cursor_key(project_id, workspace_id, checkout_guard));
  if (!cursor) return;
  forget_scan_cursor_files(ScanCursorClear{cursor->string(), seen_list_path(*cursor).string()});
}

// The result is the lossy rendering of the offending text, fit for a message but not for opening
// the file. Besides the paths, a Set's `value` is checked too, ahead of its page paths. Keep
// carries no text and gives none.
std::optional<std::string> non_utf8_cursor_path(const ScanCursorUpdate& update) {
  auto check = [](const std::string& text) -> std::optional<std::string> {
    if (types::valid_utf8(text)) return std::nullopt;
    return types::utf8_lossy(text);
  };
  if (const auto* set = std::get_if<ScanCursorSet>(&update)) {
    for (const std::string* text : {&set->path, &set->seen_path, &set->value}) {
      if (auto bad = check(*text)) return bad;
    }
    for (const auto& page_path : set->page_paths) {
      if (auto bad = check(page_path)) return bad;
    }
  }
  if (const auto* clear = std::get_if<ScanCursorClear>(&update)) {
    for (const std::string* text : {&clear->path, &clear->seen_path}) {
      if (auto bad = check(*text)) return bad;
    }
  }
  return std::nullopt;
}

}  // namespace qx::client

namespace qx::types::json {

namespace {
std::string unknown_cursor_update(std::string_view word) {
  return "unknown cursor update \"" + std::string(word) + "\", expected " +
         std::string(client::kUpdateShape);
}
}  // namespace

// The four functions are, in order, the text reader, the JSON value reader, the text writer and
// the JSON value writer. Each casts its `void*` to `ScanCursorUpdate`, so this kind must be used
// with that type only. Both readers have to accept the same shapes, and both writers have to
// produce them.
const Kind& KindOf<client::ScanCursorUpdate>::get() {
  using client::ScanCursorUpdate;
  static constexpr Kind kind{
      [](JsonReader& in, void* s) {
        auto& update = *static_cast<ScanCursorUpdate*>(s);
        // The first character past white space picks the form: a quote means the bare word, and
        // anything else is read as the object. The word "Set" in quotes is therefore refused as
        // unknown.
        if (in.peek_ws() == '"') {
          in.eat();
          std::string_view word;
          if (!in.string(word)) return false;
          if (word != client::kKeepWord) return in.fail(unknown_cursor_update(word));
          update = client::ScanCursorKeep{};
          return true;
        }
        // Decoding goes into a temporary, so `update` keeps its old value when the record is
        // malformed or, like {}, names neither member.
        client::TaggedCursorUpdate tagged;
        if (!read_record_text(in, client::tagged_update_record(), &tagged)) return false;
        if (!client::tagged_to_update(std::move(tagged), update)) {
          return in.fail("expected " + std::string(client::kUpdateShape));
        }
        return true;
      },
      [](nlohmann::json& in, void* s, DecodeError& e) {
        auto& update = *static_cast<ScanCursorUpdate*>(s);
        if (in.is_string()) {
          // The comparison and the message both need the string inside `in`, so they come before
          // `in` is set to null, which destroys it.
          const bool keep = in.get_ref<const std::string&>() == client::kKeepWord;
          if (!keep) e.message = unknown_cursor_update(in.get_ref<const std::string&>());
          in = nullptr;
          if (keep) update = client::ScanCursorKeep{};
          return keep;
        }
        client::TaggedCursorUpdate tagged;
        if (!read_record_value(in, client::tagged_update_record(), &tagged, e)) return false;
        if (!client::tagged_to_update(std::move(tagged), update)) {
          e.message = "expected " + std::string(client::kUpdateShape);
          return false;
        }
        return true;
      },
      [](std::string& out, const void* s) {
        const auto& update = *static_cast<const ScanCursorUpdate*>(s);
        // Keep has to leave here: passed on, it would be written as a record with neither Set nor
        // Clear, which the readers refuse.
        if (std::holds_alternative<client::ScanCursorKeep>(update)) {
          write_string(out, client::kKeepWord);
          return;
        }
        const auto tagged = client::update_to_tagged(update);
        write_record_text(out, client::tagged_update_record(), &tagged);
      },
      [](nlohmann::json& out, const void* s) {
        const auto& update = *static_cast<const ScanCursorUpdate*>(s);
        // The same early exit as in the text writer, with the word stored as a JSON string value.
        if (std::holds_alternative<client::ScanCursorKeep>(update)) {
          out = std::string(client::kKeepWord);
          return;
        }
        const auto tagged = client::update_to_tagged(update);
        write_record_value(out, client::tagged_update_record(), &tagged);
      }};
  return kind;
}

}  // namespace qx::types::json

/*
 * Keeps a JSON file per checkout with the content hash and stat fingerprint of its files, so that
 * an unchanged file can be told without reading it. A scope made from project, workspace and
 * checkout names the file and is checked against its contents; on a mismatch the manifest reads as
 * empty. write_manifest_text produces the text for storing, for a string and for comparing with a
 * file. Reading tries a strict reader of that exact text first and the record layer second.
 * Recording an upload loads, changes and stores the manifest under one lock.
 */
#include "mcp-client/ingest/ingest_manifest.hpp"

#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <tuple>

#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "mcp-types/digest/digest.hpp"
#include "mcp-types/json/json_writer.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {

namespace fs = std::filesystem;
using types::ClientError;
using types::Uuid;

const types::json::Record& describe(const HashManifestScope*) {
  static constexpr types::json::Field fields[] = {
      types::json::field<&HashManifestScope::project_id>("project_id"),
      types::json::field<&HashManifestScope::workspace_id>("workspace_id"),
      types::json::field<&HashManifestScope::checkout_root>("checkout_root"),
      types::json::field<&HashManifestScope::checkout_identity>("checkout_identity"),
      types::json::field<&HashManifestScope::scope_id>("scope_id"),
  };
  static constexpr types::json::Record record{"HashManifestScope", fields};
  return record;
}

const types::json::Record& describe(const HashManifestEntryState*) {
  static constexpr types::json::Field fields[] = {
      types::json::field<&HashManifestEntryState::hash>("hash").written_as_null(),
      types::json::field<&HashManifestEntryState::fingerprint>("fingerprint").written_as_null(),
  };
  static constexpr types::json::Record record{"HashManifestEntryState", fields};
  return record;
}

const types::json::Record& describe(const ScopedHashManifest*) {
  // Names and order match write_manifest_text and CanonicalManifestReader. A change made here
  // alone would leave the record layer and the text on disk at odds.
  static constexpr types::json::Field fields[] = {
      types::json::field<&ScopedHashManifest::version>("version"),
      types::json::field<&ScopedHashManifest::fingerprint_semantics>("fingerprint_semantics"),
      types::json::field<&ScopedHashManifest::project_id>("project_id"),
      types::json::field<&ScopedHashManifest::workspace_id>("workspace_id"),
      types::json::field<&ScopedHashManifest::checkout_root>("checkout_root"),
      types::json::field<&ScopedHashManifest::checkout_identity>("checkout_identity"),
      types::json::field<&ScopedHashManifest::hashes>("hashes"),
      types::json::defaulted<&ScopedHashManifest::fingerprints>("fingerprints"),
  };
  static constexpr types::json::Record record{"ScopedHashManifest", fields};
  return record;
}

namespace {

// Manifests grow with the checkout; this only keeps a stray huge file from
// being read whole.
constexpr std::size_t kManifestReadLimit = std::size_t{1} << 30;

// sensitive_cleanup_completed tests only that the marker exists; it does not read this text.
constexpr std::string_view kMarkerContent = "sensitive-index-cleanup-v1\n";

// The zero byte keeps the parts apart: "ab", "c" and "a", "bc" would both join to "abc" without it
// and give the same digest.
std::string manifest_nul_joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  bool first = true;
  for (auto p : parts) {
    if (!first) out.push_back('\0');
    first = false;
    out.append(p);
  }
  return out;
}

// The form of a SHA-256 digest in lower-case hex. It is tested before a scope id becomes a file
// name, so no separator or dot gets into the path.
bool lower_hex_64(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Nothing without a home folder. The path functions pass that on, so a locked load then gives
// empty maps and recording an upload does nothing.
std::optional<fs::path> file_hashes_folder() {
  auto home = user_home_folder();
  if (!home) return std::nullopt;
  return *home / ".quorvelantrix" / "file-hashes";
}

}  // namespace

// The two lookups are independent: a path recorded by an upload has a hash but no fingerprint
// until one is stored again.
HashManifestEntryState manifest_entry_state(const HashManifestMaps& maps, std::string_view path) {
  HashManifestEntryState state;
  if (auto it = maps.hashes.find(path); it != maps.hashes.end()) state.hash = it->second;
  if (auto it = maps.fingerprints.find(path); it != maps.fingerprints.end()) {
    state.fingerprint = it->second;
  }
  return state;
}

Result<HashManifestScope, ClientError> hash_manifest_scope_for_checkout(
    const fs::path& root, const Uuid& project_id, const Uuid& workspace_id,
    const std::optional<std::string>& checkout_identity) {
  std::error_code ec;
  // Resolves links and relative parts, so different spellings of one checkout share a manifest.
  // The folder has to exist, else the call ends in a validation error.
  const auto canonical = fs::canonical(root, ec);
  if (ec) {
    return qx::err(ClientError::Validation{
        "Cannot canonicalize checkout root for local index state: " + ec.message()});
  }
  HashManifestScope scope{project_id, workspace_id, types::utf8_lossy(canonical.native()), {}, {}};
  // Without an identity from the caller, one is derived from the root, so such a checkout gets a
  // new scope when it is moved.
  scope.checkout_identity =
      checkout_identity
          ? *checkout_identity
          : types::sha256_hex(manifest_nul_joined({"non-git-checkout-v1", scope.checkout_root}));
  const std::string project = project_id.to_string();
  const std::string workspace = workspace_id.to_string();
  // The digest covers everything that tells two checkouts apart, and it names the file. Changing
  // the tag, a part or the order means that earlier manifests are no longer found.
  scope.scope_id = types::sha256_hex(manifest_nul_joined(
      {"hash-manifest-v2", project, workspace, scope.checkout_root, scope.checkout_identity}));
  return scope;
}

// The scopes of a project share a folder named after it, which lies beside the project's own
// ".json" file from project_hash_manifest_path.
std::optional<fs::path> scoped_hash_manifest_path(const HashManifestScope& scope) {
  if (!lower_hex_64(scope.scope_id)) return std::nullopt;
  auto folder = file_hashes_folder();
  if (!folder) return std::nullopt;
  return *folder / scope.project_id.to_string() / (scope.scope_id + ".json");
}

std::optional<fs::path> project_hash_manifest_path(const Uuid& project_id) {
  auto folder = file_hashes_folder();
  if (!folder) return std::nullopt;
  return *folder / (project_id.to_string() + ".json");
}

std::optional<fs::path> sensitive_cleanup_marker_path(const Uuid& project_id) {
  auto folder = file_hashes_folder();
  if (!folder) return std::nullopt;
  return *folder / (project_id.to_string() + ".sensitive-cleanup-v1");
}

namespace {

// The text write_manifest_text writes, read without the record layer: a
// manifest holds an entry per file of the checkout, in the maps' order, so
// each entry goes in at the end. Anything the writer would not have
// written (an escape, a space, another member order, keys out of order, a
// number with a longer spelling) is refused and left to the record layer;
// what is accepted reads as the record layer reads it.
class CanonicalManifestReader {
 public:
  explicit CanonicalManifestReader(std::string_view text) : text_(text) {}

  std::optional<ScopedHashManifest> read() {
    ScopedHashManifest file;
    file.version = 3;
    // Version 3 only; a version 2 text is refused here and goes to the record layer.
    if (!literal("{\"version\":3,\"fingerprint_semantics\":")) return std::nullopt;
    const auto semantics = string();
    if (!semantics || *semantics != kFingerprintSemantics) return std::nullopt;
    file.fingerprint_semantics = std::string(*semantics);
    // Each step starts where the one before left `at_`, so the chain has to keep the writer's
    // order and stop at the first failure. The last test refuses anything after the closing brace.
    if (!literal(",\"project_id\":") || !uuid(file.project_id) ||
        !literal(",\"workspace_id\":") || !uuid(file.workspace_id) ||
        !literal(",\"checkout_root\":") || !string_into(file.checkout_root) ||
        !literal(",\"checkout_identity\":") || !string_into(file.checkout_identity) ||
        !literal(",\"hashes\":{") ||
        !entries(file.hashes, [this](std::string& hash) { return string_into(hash); }) ||
        !literal(",\"fingerprints\":{") ||
        !entries(file.fingerprints, [this](LocalFileFingerprint& fp) { return fingerprint(fp); }) ||
        !literal("}") || at_ != text_.size()) {
      return std::nullopt;
    }
    return file;
  }

 private:
  // Moves on only after a match, so a failed try, such as the one for "}" in entries(), leaves the
  // place unchanged for the next.
  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // Valid UTF-8 holding no byte the writer escapes.
  std::optional<std::string_view> string() {
    if (at_ >= text_.size() || text_[at_] != '"') return std::nullopt;
    const std::size_t begin = at_ + 1;
    // The first quote ends the string. If it was an escaped one, a backslash stands before it and
    // the loop below refuses the text, so a string is not cut short unnoticed.
    const std::size_t end = text_.find('"', begin);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view inside = text_.substr(begin, end - begin);
    for (const char c : inside) {
      if (static_cast<unsigned char>(c) < 0x20 || c == '\\') return std::nullopt;
    }
    if (!types::valid_utf8(inside)) return std::nullopt;
    at_ = end + 1;
    return inside;
  }

  bool string_into(std::string& out) {
    const auto text = string();
    if (!text) return false;
    out.assign(*text);
    return true;
  }

  // Only the form to_string writes.
  bool uuid(Uuid& out) {
    const auto text = string();
    if (!text) return false;
    auto parsed = Uuid::parse(*text);
    // The round trip lets through only the written spelling; an id in another form that parse
    // accepts would not be written back the same.
    if (!parsed || parsed->to_string() != *text) return false;
    out = *parsed;
    return true;
  }

  // As write_uint and write_int spell them: no sign but a minus, no leading
  // zero, no "-0", and within the member's type.
  template <class T>
  bool number(T& out) {
    const char* first = text_.data() + at_;
    const char* last = text_.data() + text_.size();
    const auto [end, failure] = std::from_chars(first, last, out);
    // Has to come before `*first` is read: at the end of the text from_chars fails and there is no
    // byte to look at. A value outside the member's type fails here too.
    if (failure != std::errc{}) return false;
    const bool negative = *first == '-';
    const char* digits = first + (negative ? 1 : 0);
    // "0" passes. "007" starts with a zero and has three digits, and "-0" is a zero with a minus;
    // neither would be written back in the same form.
    if ((*digits == '0' && end - digits > 1) || (negative && out == 0)) return false;
    at_ += static_cast<std::size_t>(end - first);
    return true;
  }

  // Mirrors write_manifest_fingerprint name by name; the two have to change together.
  bool fingerprint(LocalFileFingerprint& fp) {
    return literal("{\"size\":") && number(fp.size) && literal(",\"modified_seconds\":") &&
           number(fp.modified_seconds) && literal(",\"modified_nanoseconds\":") &&
           number(fp.modified_nanoseconds) && literal(",\"changed_seconds\":") &&
           number(fp.changed_seconds) && literal(",\"changed_nanoseconds\":") &&
           number(fp.changed_nanoseconds) && literal(",\"device\":") && number(fp.device) &&
           literal(",\"inode\":") && number(fp.inode) && literal(",\"mode\":") &&
           number(fp.mode) && literal("}");
  }

  // After the opening brace, through the closing one; keys strictly rising.
  template <class Value, class ReadValue>
  bool entries(std::map<std::string, Value, std::less<>>& map, ReadValue&& value) {
    if (literal("}")) return true;
    for (;;) {
      const auto key = string();
      if (!key || !literal(":")) return false;
      // A repeated key fails as well as a falling one. Since a key that passes is greater than all
      // before it, the end of the map is the right hint and the insertion needs no search.
      if (!map.empty() && std::string_view(map.rbegin()->first) >= *key) return false;
      auto placed = map.emplace_hint(map.end(), std::piecewise_construct,
                                     std::forward_as_tuple(*key), std::tuple<>());
      // Fills the element already placed in the map, so the value is not built elsewhere and moved
      // in. After a failure the map is half filled, and read() drops it with the rest.
      if (!value(placed->second)) return false;
      if (literal("}")) return true;
      // After a comma the loop demands another key, so a comma before the closing brace is
      // refused.
      if (!literal(",")) return false;
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// `canonical`: whether the text is exactly what the returned maps write
// under the scope.
HashManifestMaps parse_scoped_hash_manifest(std::string_view text, const fs::path& manifest,
                                            const HashManifestScope& scope, bool& canonical) {
  // Set first so that each early return reports false.
  canonical = false;
  auto file = CanonicalManifestReader(text).read();
  const bool quick = file.has_value();
  if (!quick) {
    auto read = types::json::from_text<ScopedHashManifest>(text);
    if (!read) return {};
    file = std::move(read).value();
  }
  // The scope id is not stored in the file, so its parts are compared one by one. A mismatch is no
  // error: the maps come back empty and the files count as changed.
  if ((file->version != 2 && file->version != 3) || file->project_id != scope.project_id ||
      file->workspace_id != scope.workspace_id || file->checkout_root != scope.checkout_root ||
      file->checkout_identity != scope.checkout_identity) {
    spdlog::debug("Ignoring hash manifest whose checkout/workspace scope does not match {}",
                  manifest.string());
    return {};
  }
  HashManifestMaps maps{std::move(file->hashes), {}};
  // Fingerprints recorded under other semantics cannot be compared with new ones, so they are
  // dropped. The hashes depend on content alone and are kept.
  if (file->version >= 3 && file->fingerprint_semantics == kFingerprintSemantics) {
    maps.fingerprints = std::move(file->fingerprints);
  }
  // The strict reader accepts only version 3 with the current semantics, so nothing was dropped
  // above and writing the maps gives the same text again.
  canonical = quick;
  return maps;
}

// One nanosecond before the clock file times are taken from, so that a
// time equal to it, which a later change could repeat, is not settled.
std::optional<RacyCleanCutoff> file_clock_cutoff() {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return std::nullopt;
  if (now.tv_nsec > 0) return RacyCleanCutoff{now.tv_sec, now.tv_nsec - 1};
  // Borrows from the seconds: a clock of 100 s and 0 ns gives 99 s and 999,999,999 ns.
  return RacyCleanCutoff{now.tv_sec - 1, 999'999'999};
}

}  // namespace

// The maps are returned whether or not a stamp can be given. A missing stamp means only that a
// later stat cannot prove the file unchanged.
LoadedHashManifest load_stamped_hash_manifest(const fs::path& manifest,
                                              const HashManifestScope& scope) {
  static constexpr BoundedReadMessages kMessages{
      "hash manifest is not a regular file: ", "", "hash manifest is not a regular file: "};
  // Read before the file is opened: a change made after that gets a time
  // at or past this clock.
  const auto cutoff = file_clock_cutoff();
  struct stat opened {};
  auto bytes =
      read_bounded_state_file(manifest, kMessages, Links::Refuse, kManifestReadLimit, &opened);
  // A failed read and an absent file look the same to the caller: empty maps, no stamp, not
  // canonical.
  if (!bytes || !*bytes) return {};
  bool canonical = false;
  LoadedHashManifest loaded{parse_scoped_hash_manifest(**bytes, manifest, scope, canonical),
                            std::nullopt, canonical};
  auto stamp = fingerprint_of_stat(opened);
  // A stamp is handed out only when its times lie behind the cutoff and the volume's times can be
  // relied on. Otherwise a later change could leave the stat the same and go unseen.
  if (stamp && fingerprint_times_settled(*stamp, cutoff) && volume_stat_times_trusted(manifest)) {
    loaded.stamp = stamp;
  }
  return loaded;
}

HashManifestMaps load_scoped_hash_manifest(const fs::path& manifest,
                                           const HashManifestScope& scope) {
  return load_stamped_hash_manifest(manifest, scope).maps;
}

// lstat describes a link itself and not its target, in keeping with the load, which refuses links.
std::optional<LocalFileFingerprint> hash_manifest_file_stamp(const fs::path& manifest) {
  struct stat st {};
  if (::lstat(manifest.c_str(), &st) != 0) return std::nullopt;
  return fingerprint_of_stat(st);
}

IoResult<StateFileLock> lock_hash_manifest(const fs::path& manifest) {
  return lock_state_file_dotted(manifest, "hash manifest lock is not a regular file: ");
}

LoadedHashManifest load_stamped_hash_manifest_locked(const HashManifestScope& scope) {
  auto path = scoped_hash_manifest_path(scope);
  if (!path) return {};
  auto lock = lock_hash_manifest(*path);
  // Without the lock nothing is read. The caller gets an empty manifest, as if none had been
  // stored, and not one read beside a writer.
  if (!lock) return {};
  return load_stamped_hash_manifest(*path, scope);
}

HashManifestMaps load_scoped_hash_manifest_locked(const HashManifestScope& scope) {
  return load_stamped_hash_manifest_locked(scope).maps;
}

namespace {

// The record layer's form of the same members, written straight from the
// maps: a manifest holds an entry per file of the checkout.
bool write_manifest_key(std::string& out, const std::string& key) {
  // Tested before anything is written, so a refused key adds no text. The caller then gives up the
  // whole manifest, not just this entry.
  if (!types::valid_utf8(key)) return false;
  types::json::write_string(out, key);
  out.push_back(':');
  return true;
}

// CanonicalManifestReader::fingerprint expects exactly these names in this order, with no spaces.
void write_manifest_fingerprint(std::string& out, const LocalFileFingerprint& fp) {
  namespace json = types::json;
  out.append("{\"size\":");
  json::write_uint(out, fp.size);
  out.append(",\"modified_seconds\":");
  json::write_int(out, fp.modified_seconds);
  out.append(",\"modified_nanoseconds\":");
  json::write_int(out, fp.modified_nanoseconds);
  out.append(",\"changed_seconds\":");
  json::write_int(out, fp.changed_seconds);
  out.append(",\"changed_nanoseconds\":");
  json::write_int(out, fp.changed_nanoseconds);
  out.append(",\"device\":");
  json::write_uint(out, fp.device);
  out.append(",\"inode\":");
  json::write_uint(out, fp.inode);
  out.append(",\"mode\":");
  json::write_uint(out, fp.mode);
  out.push_back('}');
}

}  // namespace

namespace {

// Chunks of this size go to the file as they fill.
constexpr std::size_t kManifestChunk = std::size_t{1} << 20;

// Appends the text to `out`; with `write`, every filled chunk goes out and
// `out` starts over, so the text is never held whole.
IoResult<void> write_manifest_text(const HashManifestScope& scope, const HashManifestMaps& maps,
                                   std::string& out, const StateFileChunkWriter* write) {
  namespace json = types::json;
  const auto not_utf8 = [] {
    return err(IoError::invalid_data("hash manifest path is not valid UTF-8"));
  };
  bool written = true;
  const auto hand_on = [&] {
    // Tested after a whole entry, so a chunk goes past 1 MiB by no more than that entry. The 4,096
    // spare bytes reserved by the callers usually take this up without growing the string.
    if (write == nullptr || out.size() < kManifestChunk) return;
    // Once false, the result stays false, but later chunks are still handed on. A writer must
    // therefore bear calls after it has failed, as the comparison in hash_manifest_file_holds
    // does.
    written = (*write)(out) && written;
    out.clear();
  };
  out.append("{\"version\":3,\"fingerprint_semantics\":");
  json::write_string(out, kFingerprintSemantics);
  out.append(",\"project_id\":");
  json::write_string(out, scope.project_id.to_string());
  out.append(",\"workspace_id\":");
  json::write_string(out, scope.workspace_id.to_string());
  out.append(",\"checkout_root\":");
  json::write_string(out, scope.checkout_root);
  out.append(",\"checkout_identity\":");
  json::write_string(out, scope.checkout_identity);
  out.append(",\"hashes\":{");
  bool first = true;
  // The map gives its keys in rising order, which the strict reader demands.
  for (const auto& [path, hash] : maps.hashes) {
    if (!first) out.push_back(',');
    first = false;
    // This error can come after earlier chunks have gone out, so on failure the text handed on so
    // far must not be taken for a manifest.
    if (!write_manifest_key(out, path) || !types::valid_utf8(hash)) return not_utf8();
    json::write_string(out, hash);
    hand_on();
  }
  out.append("},\"fingerprints\":{");
  first = true;
  for (const auto& [path, fingerprint] : maps.fingerprints) {
    if (!first) out.push_back(',');
    first = false;
    if (!write_manifest_key(out, path)) return not_utf8();
    write_manifest_fingerprint(out, fingerprint);
    hand_on();
  }
  out.append("}}");
  // The rest goes out whatever its size. It is not empty, as the closing braces were just added.
  if (write != nullptr) {
    written = (*write)(out) && written;
    out.clear();
  }
  // The failed write's own error is what the replacement reports.
  if (!written) return err(IoError::invalid_data("hash manifest write failed"));
  return {};
}

}  // namespace

IoResult<std::string> hash_manifest_text(const HashManifestScope& scope,
                                         const HashManifestMaps& maps) {
  // Room for a typical entry: quotes, a 64-digit hash, a fingerprint with
  // 10-digit times.
  std::size_t room = 512 + scope.checkout_root.size() + scope.checkout_identity.size();
  // A path of 20 bytes with a 64-digit hash adds 2 * 20 + 64 + 8 = 112, and its fingerprint 200
  // more below. The path counts twice because it is a key in both maps. Too low an estimate costs
  // only a reallocation.
  for (const auto& item : maps.hashes) room += 2 * item.first.size() + item.second.size() + 8;
  room += maps.fingerprints.size() * 200;
  std::string out;
  out.reserve(room);
  if (auto made = write_manifest_text(scope, maps, out, nullptr); !made) {
    return err(std::move(made).error());
  }
  return out;
}

IoResult<void> store_scoped_hash_manifest(const fs::path& manifest, const HashManifestScope& scope,
                                          const HashManifestMaps& maps) {
  // A bare file name has no parent and so no folders to make.
  if (const fs::path parent = manifest.parent_path(); !parent.empty()) {
    if (auto made = create_state_folders(parent); !made) return err(std::move(made).error());
  }
  return replace_state_file_in_chunks(manifest, [&](const StateFileChunkWriter& write) {
    std::string chunk;
    // One string serves for all chunks; clearing it keeps its memory, so the text held stays near
    // 1 MiB however large the manifest is.
    chunk.reserve(kManifestChunk + 4096);
    return write_manifest_text(scope, maps, chunk, &write);
  });
}

// Runs the manifest writer with a comparison in place of a file. True means the file holds exactly
// the text these maps give; a link, a read error or a path that is not UTF-8 makes it false.
bool hash_manifest_file_holds(const fs::path& manifest, const HashManifestScope& scope,
                              const HashManifestMaps& maps) {
  const int fd = ::open(manifest.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  std::string held;
  bool differs = false;
  // Each chunk is compared as it fills, so neither text is held whole and
  // the first difference ends the reading.
  const StateFileChunkWriter compare = [&](std::string_view chunk) {
    // The writer goes on handing over chunks after a failure, and this ends the reading for them.
    if (differs) return false;
    // Set ahead of the reads, so that a short file or a read error leaves it set on return. Only a
    // matching chunk clears it again.
    differs = true;
    held.resize(chunk.size());
    std::size_t got = 0;
    // A read may bring fewer bytes than asked for, so it is repeated until the chunk is full. A
    // result of 0 here means the file ends before the text does.
    while (got < chunk.size()) {
      const ssize_t n = ::read(fd, held.data() + got, chunk.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    differs = std::string_view(held) != chunk;
    return !differs;
  };
  std::string chunk;
  chunk.reserve(kManifestChunk + 4096);
  bool same = static_cast<bool>(write_manifest_text(scope, maps, chunk, &compare));
  char extra = 0;
  // So far the file is known only to begin with the text. One more byte would mean that it goes
  // on, so only a read of 0, the end of the file, counts as the same.
  if (same) {
    ssize_t n = 0;
    do {
      n = ::read(fd, &extra, 1);
    } while (n < 0 && errno == EINTR);
    same = n == 0;
  }
  ::close(fd);
  return same;
}

// For callers that can go on without a stored manifest: a failure is logged and dropped.
// store_scoped_hash_manifest hands the error back instead.
void persist_scoped_hash_manifest(const fs::path& manifest, const HashManifestScope& scope,
                                  const HashManifestMaps& maps) {
  if (auto stored = store_scoped_hash_manifest(manifest, scope, maps); !stored) {
    spdlog::debug("Failed to atomically write hash manifest: {}", stored.error().message);
  }
}

void record_uploaded_files_in_manifest(const HashManifestScope& scope,
                                       std::span<const types::JsonValue> uploaded,
                                       std::span<const std::string> deleted_paths) {
  auto path = scoped_hash_manifest_path(scope);
  if (!path) return;
  // Held from the load to the store, so that a change made by another holder of the lock in
  // between is not overwritten.
  auto lock = lock_hash_manifest(*path);
  if (!lock) return;
  // An absent file or one of another scope gives empty maps, and the manifest stored below then
  // holds just this upload.
  HashManifestMaps maps = load_scoped_hash_manifest(*path, scope);
  // Deletions come first, so a path that is both deleted and uploaded ends up with its new hash.
  for (const auto& gone : deleted_paths) {
    maps.hashes.erase(gone);
    maps.fingerprints.erase(gone);
  }
  for (const auto& value : uploaded) {
    const nlohmann::json& entry = value.get();
    if (!entry.is_object()) continue;
    auto p = entry.find("path");
    if (p == entry.end() || !p->is_string()) continue;
    const auto& key = p->get_ref<const std::string&>();
    // An entry without text content keeps the hash it had, but still loses its fingerprint below.
    if (auto c = entry.find("content"); c != entry.end() && c->is_string()) {
      maps.hashes.insert_or_assign(key, types::sha256_hex(c->get_ref<const std::string&>()));
    }
    // An upload carries no stat data: the next scan reads the file again.
    maps.fingerprints.erase(key);
  }
  persist_scoped_hash_manifest(*path, scope, maps);
}

ContentHashCheck content_hash_changed(const ContentHashMap& hashes, std::string_view path,
                                      std::string_view content, bool force) {
  return content_hash_check(hashes, path, types::sha256_hex(content), force);
}

// With `force` every path counts as changed and no lookup is made. The hash comes back either way,
// for the caller to record. A path without a recorded hash counts as changed too.
ContentHashCheck content_hash_check(const ContentHashMap& hashes, std::string_view path,
                                    std::string hash, bool force) {
  ContentHashCheck check{std::move(hash), force};
  if (!check.changed) {
    auto it = hashes.find(path);
    check.changed = it == hashes.end() || it->second != check.hash;
  }
  return check;
}

bool fingerprint_stat_clean(const FingerprintObservation& observation,
                            const HashManifestMaps* manifest, std::string_view path, bool force) {
  // A fresh cursor has no last entry, so both lookups are plain searches; callers that go through
  // many paths should keep one cursor instead.
  ManifestCursor cursor;
  return fingerprint_stat_clean(observation, manifest, path, force, cursor);
}

namespace {

// Tries the entry after the last one found before searching the tree, which pays when paths come
// in rising order. With keys a, b, d and the cursor at a, b is one step; c is searched and missed,
// the cursor stays at b, and d is one step again. The cursor holds an iterator, so it belongs to
// one map, and its entry must not be erased between calls.
template <class Map>
typename Map::const_iterator find_from(const Map& map,
                                       std::optional<typename Map::const_iterator>& last,
                                       std::string_view key) {
  if (last && *last != map.end()) {
    const auto next = std::next(*last);
    if (next != map.end() && next->first == key) {
      last = next;
      return next;
    }
  }
  const auto found = map.find(key);
  if (found != map.end()) last = found;
  return found;
}

}  // namespace

bool fingerprint_stat_clean(const FingerprintObservation& observation,
                            const HashManifestMaps* manifest, std::string_view path, bool force,
                            ManifestCursor& cursor) {
  // An observation that is not trusted proves nothing even if it is equal, so it is ruled out
  // before any lookup.
  if (!observation.trusted || manifest == nullptr || force) return false;
  auto recorded = find_from(manifest->fingerprints, cursor.fingerprint, path);
  // A matching fingerprint is not enough: without a recorded hash there is nothing to stand for
  // the content of the unread file. The hash is looked up last, so its cursor can fall behind the
  // other one and needs a search then.
  return recorded != manifest->fingerprints.end() &&
         recorded->second == observation.fingerprint &&
         find_from(manifest->hashes, cursor.hash, path) != manifest->hashes.end();
}

bool sensitive_cleanup_completed(const Uuid& project_id) {
  auto marker = sensitive_cleanup_marker_path(project_id);
  if (!marker) return false;
  std::error_code ec;
  // With the error code the test does not throw, and a failure counts as not completed.
  return fs::exists(*marker, ec);
}

void write_sensitive_cleanup_marker(const Uuid& project_id) {
  auto marker = sensitive_cleanup_marker_path(project_id);
  if (!marker) return;
  // A failure here goes unreported; with no marker in place, sensitive_cleanup_completed goes on
  // answering false.
  if (auto made = create_state_folders(marker->parent_path()); !made) return;
  (void)replace_state_file(*marker, kMarkerContent);
}

}  // namespace qx::client

// The binding writers and the checkout identifier they record.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>

#include "mcp-client/watch_reload.hpp"
#include "mcp-session/auto_init.hpp"
#include "mcp-session/guarded_file.hpp"
#include "mcp-types/files/fd_io.hpp"
#include "mcp-types/files/undo_journal.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::session {

namespace {

using json = nlohmann::json;
using WriterError = CheckoutIdentityError;

bool string_equals(const json& object, std::string_view name, std::string_view value) {
  const std::string* member = types::json_string_member(object, name);
  return member != nullptr && *member == value;
}

// Equal to the value when there is one; absent (or not text) when none.
bool optional_equals(const json& object, std::string_view name,
                     const std::optional<std::string>& value) {
  if (value) return string_equals(object, name, *value);
  return types::json_string_member(object, name) == nullptr;
}

std::string path_text(const fs::path& path) { return types::utf8_lossy(path.string()); }

// What a binding records, once settled.
struct BindingValues {
  std::string folder_text;  // the canonical folder
  std::string workspace_id;
  std::string workspace_name;
  std::string checkout_id;
  std::string fingerprint;
  CheckoutIdentityKind kind = CheckoutIdentityKind::Git;
  std::optional<std::string> remote_identity;
  std::optional<std::string> project_id;
  std::optional<std::string> project_name;
};

bool binding_unchanged(const json& object, std::string_view folder_member,
                       const BindingValues& v) {
  const auto kind = parse_checkout_identity_kind(types::json_member(object, "checkout_identity_kind"));
  return string_equals(object, folder_member, v.folder_text) &&
         string_equals(object, "workspace_id", v.workspace_id) &&
         string_equals(object, "workspace_name", v.workspace_name) &&
         string_equals(object, "checkout_id", v.checkout_id) &&
         string_equals(object, "repository_fingerprint", v.fingerprint) && kind &&
         *kind == v.kind &&
         optional_equals(object, "repository_remote_identity", v.remote_identity) &&
         optional_equals(object, "project_id", v.project_id) &&
         (!v.project_name || optional_equals(object, "project_name", v.project_name));
}

void set_or_remove(json& object, const char* name, const std::optional<std::string>& value) {
  if (value) {
    object[name] = *value;
  } else {
    object.erase(name);
  }
}

// Sets the binding members and refreshes `time_member` when they changed
// or the stored time is unusable.
void apply_binding(json& object, const char* folder_member, const char* time_member,
                   const BindingValues& v) {
  const bool changed = !binding_unchanged(object, folder_member, v);
  // A binder that does not know the project's name (an index of a folder
  // already bound) keeps the one stored for the same project: dropping it
  // would change the file under an index that a later init names again.
  const bool name_kept = !v.project_name && optional_equals(object, "project_id", v.project_id);
  object[folder_member] = v.folder_text;
  object["workspace_id"] = v.workspace_id;
  object["workspace_name"] = v.workspace_name;
  object["checkout_id"] = v.checkout_id;
  object["repository_fingerprint"] = v.fingerprint;
  object["checkout_identity_kind"] = std::string(kind_text(v.kind));
  set_or_remove(object, "project_id", v.project_id);
  if (!name_kept) set_or_remove(object, "project_name", v.project_name);
  set_or_remove(object, "repository_remote_identity", v.remote_identity);
  const json* stamp = types::json_member(object, time_member);
  const bool usable = stamp != nullptr && stamp->is_string() &&
                      is_rfc3339_time(stamp->get_ref<const std::string&>());
  if (changed || !usable) object[time_member] = types::Timestamp::now_for_state_files();
}

std::error_code unserializable() { return std::make_error_code(std::errc::illegal_byte_sequence); }

// The fingerprint in `marker`, created once: exclusive creation decides
// between concurrent writers and the losers read the winner's value.
CheckoutResult<std::string> ensure_fingerprint(const fs::path& marker, const char* write_op,
                                               const char* create_op) {
  auto existing = read_repository_fingerprint_with_retry(marker);
  if (existing || !existing.error().get<WriterError::MissingRepositoryFingerprint>()) {
    return existing;
  }
  const std::string fingerprint = new_repository_fingerprint();
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return read_repository_fingerprint_with_retry(marker);
    return err(checkout_io_error(create_op, marker, last_errno()));
  }
  const std::string line = fingerprint + "\n";
  if (!types::write_fully(fd, line) || types::full_sync(fd) != 0) {
    const std::error_code failure = last_errno();
    ::close(fd);
    ::unlink(marker.c_str());
    return err(checkout_io_error(write_op, marker, failure));
  }
  ::close(fd);
  types::journal_file_changed(marker, std::nullopt);
  return fingerprint;
}

// A binding file as an edit starts from it: the bytes (none when the file
// is missing) and their parse, read once and shared by the checkout
// identifier lookup and the write, so an unchanged binding costs one read.
struct BindingSnapshot {
  std::optional<std::string> bytes;
  json document;  // discarded when the bytes are no JSON
};

CheckoutResult<BindingSnapshot> read_binding_snapshot(const fs::path& path) {
  auto snapshot = read_state_file_snapshot(path);
  if (!snapshot) return err(std::move(snapshot).error());
  BindingSnapshot read{std::move(*snapshot), json()};
  if (read.bytes) read.document = json::parse(*read.bytes, nullptr, false);
  return read;
}

// The config's object, none when the file is missing.
CheckoutResult<const json*> config_object(const BindingSnapshot& config, const fs::path& path) {
  if (!config.bytes) return static_cast<const json*>(nullptr);
  if (!config.document.is_object()) return err(invalid_local_config_error(path));
  return &config.document;
}

// The entries of a mappings document, none when it has none.
CheckoutResult<const json*> mappings_entries(const BindingSnapshot& mappings,
                                             const fs::path& path) {
  const WriterError invalid{WriterError::InvalidGlobalMappings{path}};
  if (!mappings.bytes) return static_cast<const json*>(nullptr);
  const json& document = mappings.document;
  if (document.is_array()) return &document;
  if (!document.is_object()) return err(invalid);
  const json* entries = types::json_member(document, "mappings");
  if (entries != nullptr && !entries->is_array()) return err(invalid);
  return entries;
}

// A checkout's config and the mappings file as one edit reads them. The
// pointers point into the snapshots, so the whole stays where it was read.
struct BindingDocuments {
  fs::path config_path;
  BindingSnapshot config;
  BindingSnapshot mappings;
  const json* config_document = nullptr;  // none when the file is missing
  const json* entries = nullptr;          // none without mappings

  BindingDocuments() = default;
  BindingDocuments(const BindingDocuments&) = delete;
  BindingDocuments& operator=(const BindingDocuments&) = delete;

  CheckoutResult<void> read(const fs::path& folder, const std::optional<fs::path>& mappings_path) {
    auto path = checkout_local_config_path(folder, true);
    if (!path) return err(std::move(path).error());
    config_path = std::move(*path);
    auto read_config = read_binding_snapshot(config_path);
    if (!read_config) return err(std::move(read_config).error());
    config = std::move(*read_config);
    auto object = config_object(config, config_path);
    if (!object) return err(std::move(object).error());
    config_document = *object;
    if (!mappings_path) return {};
    auto read_mappings = read_binding_snapshot(*mappings_path);
    if (!read_mappings) return err(std::move(read_mappings).error());
    mappings = std::move(*read_mappings);
    auto found = mappings_entries(mappings, *mappings_path);
    if (!found) return err(std::move(found).error());
    entries = *found;
    return {};
  }
};

// The identifier the config object and the mappings entries record for
// this checkout, by the rules of existing_checkout_id.
CheckoutResult<std::optional<std::string>> checkout_id_in_documents(
    const json* config, const json* entries, const fs::path& folder,
    std::string_view fingerprint, CheckoutIdentityKind kind) {
  using Strength = CheckoutIdCandidate::Strength;
  std::optional<CheckoutIdCandidate> local;
  if (config != nullptr) {
    auto candidate =
        checkout_id_from_binding_object(*config, "checkout_root", folder, fingerprint, kind);
    if (!candidate) return err(std::move(candidate).error());
    local = std::move(*candidate);
  }
  std::optional<CheckoutIdCandidate> global;
  if (entries != nullptr) {
    for (const json& entry : *entries) {
      auto candidate = checkout_id_from_binding_object(entry, "path", folder, fingerprint, kind);
      if (!candidate) return err(std::move(candidate).error());
      if (!*candidate) continue;
      if (!global || global->strength == Strength::Derived) {
        global = std::move(*candidate);
      } else if ((*candidate)->strength == Strength::Explicit && (*candidate)->id != global->id) {
        return err(WriterError{WriterError::ConflictingCheckoutIds{global->id, (*candidate)->id}});
      }
    }
  }
  if (global && global->strength == Strength::Explicit) {
    if (local && local->strength == Strength::Explicit && local->id != global->id) {
      return err(WriterError{WriterError::ConflictingCheckoutIds{local->id, global->id}});
    }
    return std::optional<std::string>(global->id);
  }
  if (local) return std::optional<std::string>(local->id);
  if (global) return std::optional<std::string>(global->id);
  return std::optional<std::string>();
}

// Writes `text` unless the file already held it when it was read: an
// unchanged binding is left alone, and a change made since by another
// writer wins as it would have had it come a moment later. Whether the
// file took the text.
CheckoutResult<bool> replace_binding_file(const fs::path& path, const BindingSnapshot& snapshot,
                                          const std::string& text, StateFileMode mode) {
  if (snapshot.bytes && *snapshot.bytes == text) return false;
  auto written = write_state_file_atomic(path, snapshot.bytes, text, mode);
  if (!written) return err(std::move(written).error());
  return *written;
}

// The mappings document with the folder's entry set, as it would be written.
CheckoutResult<std::string> folder_mapping_text(const fs::path& mappings_path,
                                                const BindingSnapshot& snapshot,
                                                const BindingValues& v) {
  json document = json::object();
  if (snapshot.bytes) {
    if (snapshot.document.is_array()) {
      document["mappings"] = snapshot.document;
    } else if (snapshot.document.is_object()) {
      document = snapshot.document;
    } else {
      return err(WriterError{WriterError::InvalidGlobalMappings{mappings_path}});
    }
  }
  if (!document.contains("mappings")) document["mappings"] = json::array();
  json& mappings = document["mappings"];
  if (!mappings.is_array()) return err(WriterError{WriterError::InvalidGlobalMappings{mappings_path}});

  const auto found = mapping_indices_for_folder(mappings, normalize_folder_path(v.folder_text));
  json entry = found.empty() ? json::object() : mappings[found.front()];
  apply_binding(entry, "path", "updated_at", v);
  if (found.empty()) {
    mappings.push_back(std::move(entry));
  } else {
    mappings[found.front()] = std::move(entry);
  }
  auto text = binding_json_text(document);
  if (!text) return err(checkout_io_error("serialize global mappings", mappings_path, unserializable()));
  return std::move(*text);
}

CheckoutResult<bool> upsert_folder_mapping(const fs::path& mappings_path,
                                           const BindingSnapshot& snapshot,
                                           const BindingValues& v) {
  auto text = folder_mapping_text(mappings_path, snapshot, v);
  if (!text) return err(std::move(text).error());
  return replace_binding_file(mappings_path, snapshot, *text, StateFileMode::Private);
}

// The checkout's config with the binding members set, as it would be written.
CheckoutResult<std::string> checkout_config_text(const fs::path& path,
                                                 const BindingSnapshot& snapshot,
                                                 const BindingValues& v) {
  json document = json::object();
  if (snapshot.bytes) {
    if (!snapshot.document.is_object()) return err(invalid_local_config_error(path));
    document = snapshot.document;
  }
  apply_binding(document, "checkout_root", "associated_at", v);
  auto text = binding_json_text(document);
  if (!text) return err(checkout_io_error("serialize checkout-local config", path, unserializable()));
  return std::move(*text);
}

CheckoutResult<bool> write_checkout_local_config(const fs::path& root, const fs::path& path,
                                                 const BindingSnapshot& snapshot,
                                                 const BindingValues& v) {
  auto text = checkout_config_text(path, snapshot, v);
  if (!text) return err(std::move(text).error());
  if (snapshot.bytes && *snapshot.bytes == *text) return false;

  const fs::path dir = root / ".quorvelantrix";
  std::error_code ec;
  types::create_directories_noted(dir, ec);
  if (ec) return err(checkout_io_error("create checkout config directory", dir, ec));
  // The directory may be new, or have been swapped since the read.
  auto checked = checkout_local_config_path(root, true);
  if (!checked) return err(std::move(checked).error());
  return replace_binding_file(*checked, snapshot, *text, StateFileMode::KeepExisting);
}

// The folder fingerprint of a canonical root, none when it has none yet.
CheckoutResult<std::optional<std::string>> folder_fingerprint_of_root(const fs::path& root) {
  auto file = folder_fingerprint_path(root, false);
  auto fingerprint = file ? read_repository_fingerprint(*file)
                          : CheckoutResult<std::string>(err(std::move(file).error()));
  if (!fingerprint) {
    const WriterError& e = fingerprint.error();
    if (e.get<WriterError::MissingRepositoryFingerprint>() ||
        e.get<WriterError::MissingLocalConfig>()) {
      return std::optional<std::string>();
    }
    return err(std::move(fingerprint).error());
  }
  return std::optional<std::string>(std::move(*fingerprint));
}

std::optional<std::string> uuid_text(const std::optional<types::Uuid>& id) {
  if (!id) return std::nullopt;
  return id->to_string();
}

// The checkout identifier the documents already record for this checkout:
// a repository that was bound as a plain folder before keeps the one
// recorded under its folder fingerprint.
CheckoutResult<std::optional<std::string>> carried_checkout_id(
    const BindingDocuments& documents, const fs::path& root,
    const std::optional<std::string>& folder_fingerprint, const std::string& fingerprint,
    CheckoutIdentityKind kind) {
  if (folder_fingerprint) {
    auto found = checkout_id_in_documents(documents.config_document, documents.entries, root,
                                          *folder_fingerprint, CheckoutIdentityKind::Folder);
    if (!found) return err(std::move(found).error());
    if (*found) return found;
  }
  return checkout_id_in_documents(documents.config_document, documents.entries, root, fingerprint,
                                  kind);
}

BindingValues binding_values(const fs::path& root, std::string checkout_id,
                             const types::Uuid& workspace_id, std::string_view workspace_name,
                             const std::string& fingerprint, CheckoutIdentityKind kind,
                             std::optional<std::string> remote_identity,
                             const std::optional<types::Uuid>& project_id,
                             const std::optional<std::string>& project_name) {
  BindingValues values;
  values.checkout_id = std::move(checkout_id);
  values.folder_text = path_text(root);
  values.workspace_id = workspace_id.to_string();
  values.workspace_name = std::string(workspace_name);
  values.fingerprint = fingerprint;
  values.kind = kind;
  values.remote_identity = std::move(remote_identity);
  values.project_id = uuid_text(project_id);
  values.project_name = project_name;
  return values;
}

}  // namespace

CheckoutResult<std::optional<CheckoutIdCandidate>> checkout_id_from_binding_object(
    const json& object, std::string_view folder_member, const fs::path& folder,
    std::string_view fingerprint, CheckoutIdentityKind kind) {
  using Found = std::optional<CheckoutIdCandidate>;
  const std::string key = normalize_folder_path(path_text(folder));
  const json* spelled = types::json_member(object, folder_member);
  if (spelled == nullptr || !spelled->is_string() ||
      normalize_folder_path(spelled->get_ref<const std::string&>()) != key) {
    return Found();
  }
  const json* recorded = types::json_member(object, "repository_fingerprint");
  if (recorded == nullptr || !recorded->is_string()) return Found();
  auto parsed = parse_repository_fingerprint(recorded->get_ref<const std::string&>());
  if (!parsed || *parsed != fingerprint) return Found();
  auto recorded_kind = parse_checkout_identity_kind(types::json_member(object, "checkout_identity_kind"));
  if (!recorded_kind) return err(std::move(recorded_kind).error());
  if (*recorded_kind != kind) return Found();

  const json* id = types::json_member(object, "checkout_id");
  if (id == nullptr) {
    return Found(CheckoutIdCandidate{derive_checkout_id(folder, fingerprint),
                                     CheckoutIdCandidate::Strength::Derived});
  }
  if (!id->is_string()) return err(invalid_checkout_id_error(*id));
  auto canonical = parse_checkout_id(id->get_ref<const std::string&>());
  if (!canonical) return err(std::move(canonical).error());
  return Found(CheckoutIdCandidate{std::move(*canonical), CheckoutIdCandidate::Strength::Explicit});
}

CheckoutResult<std::optional<std::string>> existing_checkout_id(
    const fs::path& folder, std::string_view fingerprint, CheckoutIdentityKind kind,
    const std::optional<fs::path>& mappings_path) {
  BindingDocuments documents;
  if (auto read = documents.read(folder, mappings_path); !read) return err(std::move(read).error());
  return checkout_id_in_documents(documents.config_document, documents.entries, folder,
                                  fingerprint, kind);
}

CheckoutResult<std::optional<std::string>> existing_folder_checkout_id(
    const fs::path& folder, const std::optional<fs::path>& mappings_path) {
  auto root = canonical_checkout_root(folder);
  if (!root) return err(std::move(root).error());
  auto fingerprint = folder_fingerprint_of_root(*root);
  if (!fingerprint) return err(std::move(fingerprint).error());
  if (!*fingerprint) return std::optional<std::string>();
  return existing_checkout_id(folder, **fingerprint, CheckoutIdentityKind::Folder, mappings_path);
}

CheckoutResult<std::string> checkout_id_for_binding(const fs::path& folder,
                                                    std::string_view fingerprint,
                                                    CheckoutIdentityKind kind,
                                                    const std::optional<fs::path>& mappings_path) {
  auto existing = existing_checkout_id(folder, fingerprint, kind, mappings_path);
  if (!existing) return err(std::move(existing).error());
  if (*existing) return std::move(**existing);
  return new_checkout_id();
}

CheckoutResult<std::string> auto_init_folder(std::string_view folder,
                                             const types::Uuid& workspace_id,
                                             std::string_view workspace_name,
                                             const std::optional<types::Uuid>& project_id,
                                             const std::optional<std::string>& project_name) {
  const fs::path given(folder);
  std::error_code ec;
  // Canonical and a directory: the checkout root as every later step needs
  // it, resolved once.
  const fs::path root = fs::canonical(given, ec);
  if (ec) return err(checkout_io_error("canonicalize checkout root", given, ec));
  if (!fs::is_directory(root, ec)) {
    return err(WriterError{WriterError::InvalidCheckoutRoot{given}});
  }
  auto checkout = resolve_git_checkout_from_root(root);
  if (!checkout && !checkout.error().get<WriterError::NotGitCheckout>()) {
    return err(std::move(checkout).error());
  }
  const CheckoutIdentityKind kind =
      checkout ? CheckoutIdentityKind::Git : CheckoutIdentityKind::Folder;
  const auto mappings_path = global_mappings_path();

  // A repository that was bound as a plain folder before keeps the
  // checkout identifier recorded under its folder fingerprint.
  std::optional<std::string> folder_fingerprint;
  CheckoutResult<std::string> fingerprint = std::string();
  if (kind == CheckoutIdentityKind::Folder) {
    auto marker = folder_fingerprint_path(root, true);
    if (!marker) return err(std::move(marker).error());
    types::create_directories_noted(marker->parent_path(), ec);
    if (ec) return err(checkout_io_error("create folder marker directory", marker->parent_path(), ec));
    marker = folder_fingerprint_path(root, true);
    if (!marker) return err(std::move(marker).error());
    fingerprint = ensure_fingerprint(*marker, "write folder fingerprint", "create folder fingerprint");
  } else {
    auto existing = folder_fingerprint_of_root(root);
    if (!existing) return err(std::move(existing).error());
    folder_fingerprint = std::move(*existing);
    const fs::path marker_dir = checkout->common_dir / "quorvelantrix";
    types::create_directories_noted(marker_dir, ec);
    if (ec) return err(checkout_io_error("create marker directory", marker_dir, ec));
    // The common directory is canonical and the marker no link (the path
    // check refuses one), so nothing needs resolving again.
    auto marker = repository_fingerprint_path(*checkout);
    if (!marker) return err(std::move(marker).error());
    fingerprint =
        ensure_fingerprint(*marker, "write repository fingerprint", "create repository fingerprint");
  }
  if (!fingerprint) return err(std::move(fingerprint).error());

  std::optional<std::string> remote_identity;
  if (kind == CheckoutIdentityKind::Git) {
    auto remote = repository_remote_identity_from_git_config(*checkout);
    if (!remote) return err(std::move(remote).error());
    remote_identity = std::move(*remote);
  }

  // Both files are read once, under the lock every in-process edit of the
  // mappings holds, and each is written only when its bytes change.
  const std::lock_guard hold(mappings_lock());
  BindingDocuments documents;
  if (auto read = documents.read(root, mappings_path); !read) return err(std::move(read).error());
  auto carried_id = carried_checkout_id(documents, root, folder_fingerprint, *fingerprint, kind);
  if (!carried_id) return err(std::move(carried_id).error());
  const BindingValues values = binding_values(
      root, *carried_id ? std::move(**carried_id) : new_checkout_id(), workspace_id,
      workspace_name, *fingerprint, kind, std::move(remote_identity), project_id, project_name);

  bool changed = false;
  if (mappings_path) {
    auto upserted = upsert_folder_mapping(*mappings_path, documents.mappings, values);
    if (!upserted) return err(std::move(upserted).error());
    changed = *upserted;
  }
  auto written = write_checkout_local_config(root, documents.config_path, documents.config, values);
  if (!written) return err(std::move(written).error());
  // A binding made or changed changes what the watcher keeps.
  if (changed || *written) (void)client::request_watch_reload();
  return std::move(fingerprint).value();
}

FolderBindingReadAhead::FolderBindingReadAhead(std::string folder, const types::Uuid& workspace_id,
                                               std::string workspace_name,
                                               const std::optional<types::Uuid>& project_id,
                                               std::optional<std::string> project_name)
    : folder_(std::move(folder)),
      workspace_id_(workspace_id),
      workspace_name_(std::move(workspace_name)),
      project_id_(project_id),
      project_name_(std::move(project_name)) {}

namespace {

using FileLook = FolderBindingReadAhead::FileLook;

// The clock file times are taken from, read before a look: a file whose
// change time is not older than it could change again within the same
// tick and look the same.
timespec file_clock_now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

bool older_than(const timespec& time, const timespec& bound) {
  return time.tv_sec < bound.tv_sec || (time.tv_sec == bound.tv_sec && time.tv_nsec < bound.tv_nsec);
}

// None when the file cannot be looked at (other than by being missing).
std::optional<FileLook> look_at(const fs::path& path) {
  FileLook look{.path = path};
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return std::nullopt;
    return look;
  }
  look.present = true;
  look.device = static_cast<std::uint64_t>(st.st_dev);
  look.inode = static_cast<std::uint64_t>(st.st_ino);
  look.size = static_cast<std::int64_t>(st.st_size);
  look.modified_s = st.st_mtim.tv_sec;
  look.modified_ns = st.st_mtim.tv_nsec;
  look.changed_s = st.st_ctim.tv_sec;
  look.changed_ns = st.st_ctim.tv_nsec;
  return look;
}

// Everything a binding's texts depend on besides the bytes of its files.
std::string settled_binding_key(const FolderCheckout& checkout,
                                const std::optional<fs::path>& mappings_path,
                                const types::Uuid& workspace_id, std::string_view workspace_name,
                                const std::optional<types::Uuid>& project_id,
                                const std::optional<std::string>& project_name) {
  std::string key;
  const auto add = [&key](std::optional<std::string_view> part) {
    key += part ? '+' : '-';
    if (part) key.append(*part);
    key += '\0';
  };
  using Part = std::optional<std::string_view>;
  add(checkout.root.native());
  add(checkout.git ? Part(checkout.git->git_dir.native()) : std::nullopt);
  add(checkout.git ? Part(checkout.git->common_dir.native()) : std::nullopt);
  add(checkout.remote_identity);
  add(mappings_path ? Part(mappings_path->native()) : std::nullopt);
  const std::string workspace = workspace_id.to_string();
  add(workspace);
  add(workspace_name);
  const std::optional<std::string> project =
      project_id ? std::optional<std::string>(project_id->to_string()) : std::nullopt;
  add(project);
  add(project_name);
  return key;
}

// The last bindings found in place, with how their files looked then: a
// folder indexed again and again is checked with a few looks, not reads.
struct SettledBinding {
  std::string key;
  std::string fingerprint;
  std::vector<FileLook> files;
};
constexpr std::size_t kSettledBindingsKept = 16;

std::mutex& settled_bindings_lock() {
  static std::mutex lock;
  return lock;
}
std::vector<SettledBinding>& settled_bindings() {
  static std::vector<SettledBinding> kept;
  return kept;
}

std::optional<std::string> settled_before(const std::string& key,
                                          const std::vector<FileLook>& files) {
  const std::lock_guard hold(settled_bindings_lock());
  for (const SettledBinding& kept : settled_bindings()) {
    if (kept.key == key && kept.files == files) return kept.fingerprint;
  }
  return std::nullopt;
}

void remember_settled(const std::string& key, const std::string& fingerprint,
                      const std::vector<FileLook>& files) {
  const std::lock_guard hold(settled_bindings_lock());
  std::vector<SettledBinding>& kept = settled_bindings();
  std::erase_if(kept, [&](const SettledBinding& b) { return b.key == key; });
  if (kept.size() >= kSettledBindingsKept) kept.erase(kept.begin());
  kept.push_back({key, fingerprint, files});
}

// The files a binding of the checkout is read from, as they look now, and
// the fingerprint and config files among them.
struct BindingLooks {
  fs::path marker;
  fs::path config;
  std::vector<FileLook> files;
};

// Looked at before they are read: a file changed after its look no longer
// looks the same at the commit. None when a file cannot be looked at, a
// required one is missing, or one changed within the file clock's current
// tick (it could change again and look the same). The config's path is
// checked by the read itself. A repository's folder fingerprint may be
// missing; it only decides which checkout identifier is carried over.
std::optional<BindingLooks> look_at_binding(const FolderCheckout& known,
                                            const std::optional<fs::path>& mappings_path) {
  const fs::path& root = known.root;
  CheckoutResult<fs::path> marker = known.git ? repository_fingerprint_path(*known.git)
                                              : folder_fingerprint_path(root, false);
  if (!marker) return std::nullopt;
  BindingLooks looks{.marker = std::move(*marker),
                     .config = root / ".quorvelantrix" / "config.json",
                     .files = {}};
  const fs::path folder_marker = root / ".quorvelantrix" / "folder-id";
  std::vector<std::pair<const fs::path*, bool>> paths = {{&looks.marker, true},
                                                         {&looks.config, true}};
  if (mappings_path) paths.emplace_back(&*mappings_path, true);
  if (known.git) paths.emplace_back(&folder_marker, false);
  const timespec looked = file_clock_now();
  looks.files.reserve(paths.size());
  for (const auto& [path, required] : paths) {
    auto look = look_at(*path);
    if (!look || (required && !look->present) ||
        (look->present && !older_than(timespec{look->changed_s, look->changed_ns}, looked))) {
      return std::nullopt;
    }
    looks.files.push_back(std::move(*look));
  }
  return looks;
}

}  // namespace

CheckoutResult<FolderCheckout> read_folder_checkout(std::string_view folder,
                                                    const CheckoutSeen* seen) {
  if (seen != nullptr && !seen->root) seen = nullptr;
  FolderCheckout found;
  if (seen != nullptr) {
    found.root = *seen->root;
  } else {
    auto root = canonical_checkout_root(fs::path(folder));
    if (!root) return err(std::move(root).error());
    found.root = std::move(*root);
  }
  auto checkout = seen != nullptr && seen->git
                      ? CheckoutResult<GitCheckout>(*seen->git)
                      : resolve_git_checkout_from_root(found.root);
  if (!checkout) {
    if (checkout.error().get<WriterError::NotGitCheckout>()) return found;
    return err(std::move(checkout).error());
  }
  auto remote = seen != nullptr && seen->git && seen->remote_identity
                    ? CheckoutResult<std::optional<std::string>>(*seen->remote_identity)
                    : repository_remote_identity_from_git_config(*checkout);
  if (!remote) return err(std::move(remote).error());
  found.git = std::move(*checkout);
  found.remote_identity = std::move(*remote);
  return found;
}

FolderBindingReadAhead read_ahead_folder_binding(std::string_view folder,
                                                 const types::Uuid& workspace_id,
                                                 std::string_view workspace_name,
                                                 const std::optional<types::Uuid>& project_id,
                                                 const std::optional<std::string>& project_name,
                                                 const FolderCheckout* known) {
  FolderBindingReadAhead ahead(std::string(folder), workspace_id, std::string(workspace_name),
                               project_id, project_name);
  // Every step is auto_init_folder's, minus what it would create: whatever
  // is missing, changed or failing leaves the binding to the commit.
  std::optional<FolderCheckout> read;
  if (known == nullptr) {
    auto found = read_folder_checkout(folder);
    if (!found) return ahead;
    read.emplace(std::move(*found));
    known = &*read;
  }
  const fs::path& root = known->root;
  const CheckoutIdentityKind kind =
      known->git ? CheckoutIdentityKind::Git : CheckoutIdentityKind::Folder;
  const auto mappings_path = global_mappings_path();
  auto looks = look_at_binding(*known, mappings_path);
  if (!looks) return ahead;
  const fs::path& marker = looks->marker;
  std::vector<FileLook>& files = looks->files;

  // The same values over files that look as they did when this binding was
  // last found in place: the texts, made from those bytes alone, match again.
  const std::string key = settled_binding_key(*known, mappings_path, workspace_id, workspace_name,
                                              project_id, project_name);
  if (auto fingerprint = settled_before(key, files)) {
    ahead.settled_.emplace(FolderBindingReadAhead::Settled{std::move(*fingerprint), std::move(files)});
    return ahead;
  }

  std::optional<std::string> folder_fingerprint;
  if (kind == CheckoutIdentityKind::Git) {
    auto existing = folder_fingerprint_of_root(root);
    if (!existing) return ahead;
    folder_fingerprint = std::move(*existing);
  }
  auto fingerprint = read_repository_fingerprint(marker);
  if (!fingerprint) return ahead;

  BindingDocuments documents;
  if (!documents.read(root, mappings_path)) return ahead;
  if (documents.config_path != looks->config) return ahead;
  auto carried_id = carried_checkout_id(documents, root, folder_fingerprint, *fingerprint, kind);
  // A new identifier would be written.
  if (!carried_id || !*carried_id) return ahead;
  const BindingValues values =
      binding_values(root, std::move(**carried_id), workspace_id, workspace_name, *fingerprint,
                     kind, known->remote_identity, project_id, project_name);
  if (mappings_path) {
    auto text = folder_mapping_text(*mappings_path, documents.mappings, values);
    if (!text || !documents.mappings.bytes || *documents.mappings.bytes != *text) return ahead;
  }
  auto text = checkout_config_text(documents.config_path, documents.config, values);
  if (!text || !documents.config.bytes || *documents.config.bytes != *text) return ahead;

  remember_settled(key, *fingerprint, files);
  ahead.settled_.emplace(FolderBindingReadAhead::Settled{std::move(*fingerprint), std::move(files)});
  return ahead;
}

CheckoutResult<std::string> commit_folder_binding(const FolderBindingReadAhead& ahead) {
  if (ahead.settled_) {
    // Under the lock, so that no in-process edit is half way between its
    // look and its rename.
    const std::lock_guard hold(mappings_lock());
    bool unchanged = true;
    for (const FileLook& before : ahead.settled_->files) {
      const auto now = look_at(before.path);
      if (!now || *now != before) {
        unchanged = false;
        break;
      }
    }
    if (unchanged) return ahead.settled_->fingerprint;
  }
  return auto_init_folder(ahead.folder_, ahead.workspace_id_, ahead.workspace_name_,
                          ahead.project_id_, ahead.project_name_);
}

CheckoutResult<std::string> settle_folder_binding(std::string_view folder,
                                                  const types::Uuid& workspace_id,
                                                  std::string_view workspace_name,
                                                  const std::optional<types::Uuid>& project_id,
                                                  const std::optional<std::string>& project_name,
                                                  const FolderCheckout* known) {
  if (known != nullptr) {
    const auto mappings_path = global_mappings_path();
    // Under the lock, as a commit looks: no in-process edit is half way
    // between its look and its rename.
    const std::lock_guard hold(mappings_lock());
    if (auto looks = look_at_binding(*known, mappings_path)) {
      const std::string key = settled_binding_key(*known, mappings_path, workspace_id,
                                                  workspace_name, project_id, project_name);
      if (auto fingerprint = settled_before(key, looks->files)) return std::move(*fingerprint);
    }
  }
  return commit_folder_binding(read_ahead_folder_binding(folder, workspace_id, workspace_name,
                                                         project_id, project_name, known));
}

namespace {

// Sets what an association writes in the config or the mapping entry, and
// its time, unless the object holds it already; whether it did. An
// association made again (each init, each context turn of the folder) then
// changes nothing, not even its time: an index under way compares the
// binding file's whole text with the one it began with, and would take a
// new time for a changed checkout.
bool associate(json& object, const char* time_member, std::string_view workspace_name,
               const std::string& checkout_id, const std::optional<std::string>& project_name,
               const std::string& now) {
  const auto holds = [&](const char* name, std::string_view value) {
    const json* member = types::json_member(object, name);
    return member != nullptr && member->is_string() &&
           member->get_ref<const std::string&>() == value;
  };
  if (holds("workspace_name", workspace_name) && holds("checkout_id", checkout_id) &&
      (project_name ? holds("project_name", *project_name) : !object.contains("project_name"))) {
    return false;
  }
  object["workspace_name"] = std::string(workspace_name);
  object["checkout_id"] = checkout_id;
  set_or_remove(object, "project_name", project_name);
  object[time_member] = now;
  return true;
}

}  // namespace

void persist_folder_association(std::string_view folder, const types::Uuid& workspace_id,
                                std::string_view workspace_name,
                                const std::optional<types::Uuid>& project_id,
                                const std::optional<std::string>& project_name) {
  const auto binding = read_checkout_binding_for_hook(fs::path(folder), workspace_id, project_id);
  if (!binding) return;
  const CheckoutIdentityFacts identity{binding->repository_fingerprint, binding->checkout_id,
                                       binding->repository_remote_identity, binding->kind};

  // The folder's own config first; the mapping only after it was written.
  auto config_path = checkout_local_config_path(fs::path(folder), false);
  if (!config_path) return;
  auto snapshot = read_state_file_snapshot(*config_path);
  if (!snapshot || !*snapshot) return;
  json config = json::parse(**snapshot, nullptr, false);
  if (config.is_discarded() ||
      !mapping_matches_checkout(config, folder, workspace_id, project_id, identity, true)) {
    return;
  }
  const std::string now = types::Timestamp::now_for_state_files();
  if (associate(config, "associated_at", workspace_name, binding->checkout_id, project_name, now)) {
    const auto config_text = binding_json_text(config);
    if (!config_text) return;
    auto written = write_state_file_atomic(*config_path, *snapshot, *config_text);
    if (!written || !*written) return;
  }

  const std::lock_guard hold(mappings_lock());
  const auto mappings_path = global_mappings_path();
  if (!mappings_path) return;
  auto mappings_snapshot = read_state_file_snapshot(*mappings_path);
  if (!mappings_snapshot || !*mappings_snapshot) return;
  json document = json::parse(**mappings_snapshot, nullptr, false);
  json* entries = document.is_object() && document.contains("mappings") ? &document["mappings"]
                                                                         : nullptr;
  if (entries == nullptr || !entries->is_array()) return;
  std::error_code ec;
  const fs::path canonical = fs::canonical(fs::path(folder), ec);
  if (ec) return;
  const auto found = mapping_indices_for_folder(*entries, normalize_folder_path(path_text(canonical)));
  if (found.size() != 1) return;
  json& entry = (*entries)[found.front()];
  if (!mapping_matches_checkout(entry, folder, workspace_id, project_id, identity, false)) return;
  if (!associate(entry, "updated_at", workspace_name, binding->checkout_id, project_name, now)) {
    return;
  }
  const auto mappings_text = binding_json_text(document);
  if (!mappings_text) return;
  (void)write_state_file_atomic(*mappings_path, *mappings_snapshot, *mappings_text,
                                StateFileMode::Private);
}

}  // namespace qx::session

/*
 * Checks that a folder is still the checkout its binding file names, condenses the evidence into a
 * SHA-256 digest, and builds the ingest upload body with the matching provenance. The public guard
 * functions run resolve_guard and differ in how much provenance it gathers, which has no effect on
 * the digest. capture_git_provenance can add the Git answers later, from the canonical root the
 * guard handed out. The body can be built as a JSON value or written directly as text; both forms
 * fill entries by the same rule, under which a member already present wins.
 */
#include "mcp-client/checkout/checkout_guard.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>

#include "mcp-client/checkout/checkout_binding_file.hpp"
#include "mcp-client/checkout/checkout_identity.hpp"
#include "mcp-client/checkout/git_queries.hpp"
#include "mcp-client/checkout/remote_identity.hpp"
#include "mcp-client/readiness/machine_identity.hpp"
#include "mcp-types/digest/digest.hpp"
#include "mcp-types/json/json_writer.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::client {

namespace fs = std::filesystem;
using GuardJson = nlohmann::json;
using types::ClientError;
using types::Uuid;

namespace {

using GuardResult = Result<std::optional<CheckoutGuard>, ClientError>;

// POSIX paths need not be UTF-8, so bytes that are not get replaced. The result serves messages
// and the digest; files are opened through the path itself.
std::string guard_path_text(const fs::path& path) { return types::utf8_lossy(path.native()); }

GuardResult guard_failure(std::string message) {
  return qx::err(ClientError::Validation{std::move(message)});
}

// On Linux, 2 gives "No such file or directory (os error 2)".
std::string guard_os_error(int errnum) {
  return std::string(std::strerror(errnum)) + " (os error " + std::to_string(errnum) + ")";
}

// Compares parsed ids, not spellings. A null pointer, which stands for an absent or non-string
// member, and text that does not parse both count as unequal.
bool uuid_string_equals(const std::string* text, const Uuid& expected) {
  if (text == nullptr) return false;
  auto parsed = Uuid::parse(*text);
  return parsed && *parsed == expected;
}

// The separator keeps the boundaries between parts in the digest: {"ab", "c"} and {"a", "bc"}
// would both join to "abc" without it. An empty part still gets its separator, so later parts keep
// their position.
std::string nul_joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  bool first = true;
  for (std::string_view part : parts) {
    if (!first) out.push_back('\0');
    out.append(part);
    first = false;
  }
  return out;
}

// The members the binding, the identity files and the user's own identity
// files give; the Git answers come from capture_git_provenance.
CheckoutProvenance identity_provenance(std::string checkout_id, std::string fingerprint,
                                       std::optional<std::string> repository_identity) {
  CheckoutProvenance p;
  p.checkout_id = std::move(checkout_id);
  if (auto installation = resolve_installation_id()) p.installation_id = installation->to_string();
  p.machine_id = current_machine_id();
  p.repository_fingerprint = std::move(fingerprint);
  p.repository_identity = std::move(repository_identity);
  return p;
}

// `contains` looks at the key alone, so an existing member stays even when its value is null. The
// object must really be one: operator[] with a name throws on an array or a number.
template <class T>
void put_absent(GuardJson& object, const char* name, const std::optional<T>& value) {
  if (value && !object.contains(name)) object[name] = *value;
}

// A plain string is written even when it is empty; leaving a member out takes an unset optional,
// which goes to the overload above.
void put_absent(GuardJson& object, const char* name, const std::string& value) {
  if (!object.contains(name)) object[name] = value;
}

// The upload body as a value; the text sent is written in one pass by
// write_ingest_request_body instead, without this copy of the entries. The
// provenance is the value checkout_provenance_json writes; `reroot` is
// present only when true.
struct IngestUploadBody {
  std::optional<types::JsonValue> checkout;
  std::optional<std::vector<std::string>> deleted_paths;
  IngestExpectedScope expected_scope;
  std::vector<types::JsonValue> files;
  std::optional<bool> reroot;
};

// The pointer only selects the overload and is not read. The tables are static because the
// returned reference is used after this call ends.
const types::json::Record& describe(const IngestUploadBody*) {
  namespace json = types::json;
  using R = IngestUploadBody;
  static constexpr json::Field fields[] = {
      json::field<&R::checkout>("checkout"),
      json::field<&R::deleted_paths>("deleted_paths"),
      json::field<&R::expected_scope>("expected_scope"),
      json::field<&R::files>("files"),
      json::field<&R::reroot>("reroot"),
  };
  static constexpr json::Record record{"IngestUploadBody", fields};
  return record;
}

}  // namespace

const types::json::Record& describe(const IngestExpectedScope*) {
  static constexpr types::json::Field fields[] = {
      types::json::field<&IngestExpectedScope::workspace_id>("workspace_id"),
  };
  static constexpr types::json::Record record{"IngestExpectedScope", fields};
  return record;
}

// The order of the assignments does not show in the output, since the JSON object keeps its keys
// sorted. The object starts empty, so put_absent serves here just to skip unset optionals.
GuardJson checkout_provenance_json(const CheckoutProvenance& p) {
  GuardJson out = GuardJson::object();
  out["checkout_id"] = p.checkout_id;
  put_absent(out, "installation_id", p.installation_id);
  put_absent(out, "machine_id", p.machine_id);
  out["repository_fingerprint"] = p.repository_fingerprint;
  put_absent(out, "repository_identity", p.repository_identity);
  out["git_ref_kind"] = p.git_ref_kind;
  put_absent(out, "git_branch", p.git_branch);
  put_absent(out, "git_commit_sha", p.git_commit_sha);
  put_absent(out, "git_commit_timestamp", p.git_commit_timestamp);
  put_absent(out, "is_default_branch", p.is_default_branch);
  put_absent(out, "dirty", p.dirty);
  out["captured_at"] = p.captured_at;
  return out;
}

// The branch has to be read first: both the ref kind and the default-branch answer are derived
// from it. When no branch comes back, for whatever reason, the kind is "detached". The capture
// time is taken last, once the queries are done.
void capture_git_provenance(CheckoutProvenance& p, const fs::path& canonical_root) {
  p.git_branch = git_current_branch(canonical_root);
  p.git_ref_kind = p.git_branch ? "branch" : "detached";
  p.is_default_branch = git_is_default_branch(canonical_root, p.git_branch);
  p.git_commit_sha = git_head_commit(canonical_root);
  p.git_commit_timestamp = git_head_commit_timestamp(canonical_root);
  p.dirty = git_worktree_dirty(canonical_root);
  p.captured_at = types::Timestamp::now_for_state_files();
}

namespace {

// The digest depends on the binding and the identity files alone; only an
// upload reads the provenance's Git answers, whose queries (a full `git
// status` among them) cost more than everything else here.
enum class Provenance { Skipped, IdentityOnly, Captured };

// An error means a check failed, an empty optional means there is nothing to guard, and a value
// means every check passed. `canonical_root_out` is written only in that last case and only when
// provenance is gathered, so a caller must look at the result before using it.
GuardResult resolve_guard(const fs::path& root, const Uuid& project_id, const Uuid& workspace_id,
                          Provenance provenance, fs::path* canonical_root_out = nullptr) {
  // This has to come before fs::canonical, which resolves symlinks and would hide the one being
  // looked for.
  if (!opens_as_plain_directory(root)) {
    return guard_failure("Checkout root contains a symlink or changed during validation");
  }
  std::error_code ec;
  const fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return guard_failure("Cannot canonicalize checkout root: " + guard_os_error(ec.value()));

  // Two layers: the Result carries a failed lookup, while an empty optional inside it means the
  // folder is outside any Git checkout.
  auto common = resolve_git_common_dir(canonical_root);
  if (!common) return qx::err(std::move(common).error());

  const fs::path binding_path = checkout_binding_file_path(canonical_root);
  if (!*common) {
    // Outside Git, a folder without a binding file is simply unbound and yields no guard; inside a
    // checkout the same absence goes on to the reader and becomes an error. lstat does not follow
    // links, so a dangling link counts as present and is left for the reader to refuse.
    struct stat st {};
    if (::lstat(binding_path.c_str(), &st) != 0) {
      if (errno == ENOENT) return std::optional<CheckoutGuard>();
      return guard_failure("Cannot inspect " + guard_path_text(binding_path) + ": " +
                           guard_os_error(errno));
    }
  }
  auto read = read_checkout_binding_file(binding_path, {.links = BindingLinks::NoneOnTheWay});
  if (!read) {
    switch (read.error().failure) {
      case BindingFileFailure::NotJson:
        return guard_failure("Invalid " + guard_path_text(binding_path) + ": " +
                             read.error().detail);
      // An array or a number cannot hold a checkout_root, so it is reported like an object that
      // lacks one.
      case BindingFileFailure::NotObject:
        return guard_failure("Checkout binding has no checkout_root");
      default:
        return qx::err(bounded_utf8_read_error(binding_path, kCheckoutBindingReadLimit));
    }
  }
  const CheckoutBindingFile& binding = *read;

  // Null covers both an absent checkout_root and one that is not a string.
  const std::string* configured_root = binding.string_member(BindingMember::CheckoutRoot);
  if (configured_root == nullptr) return guard_failure("Checkout binding has no checkout_root");
  // The recorded root goes through the same two steps as the given one, in the same order, so the
  // comparison below is between two canonical paths and not between two spellings.
  if (!opens_as_plain_directory(*configured_root)) {
    return guard_failure(
        "Configured checkout root contains a symlink or changed during validation");
  }
  const fs::path configured_canonical = fs::canonical(*configured_root, ec);
  if (ec) {
    return guard_failure("Cannot canonicalize configured checkout root: " +
                         guard_os_error(ec.value()));
  }
  // A checkout copied from /srv/a to /srv/b brings along a binding whose checkout_root is still
  // /srv/a. While /srv/a exists, the copy passes the checks above and is stopped here, because the
  // canonical roots differ.
  if (!uuid_string_equals(binding.string_member(BindingMember::ProjectId), project_id) ||
      !uuid_string_equals(binding.string_member(BindingMember::WorkspaceId), workspace_id) ||
      configured_canonical != canonical_root) {
    return guard_failure(
        "Checkout root/project/workspace binding changed or does not match this ingest");
  }

  const std::string* stored_fingerprint =
      binding.string_member(BindingMember::RepositoryFingerprint);
  if (stored_fingerprint == nullptr) {
    return guard_failure("Checkout binding has no repository fingerprint");
  }
  // An absent kind is treated as "git". The lookup uses member and not string_member, so that a
  // value of another type is refused instead of passing for an absent one. The comparison is
  // exact: "Git" is refused.
  bool folder_kind = false;
  if (const GuardJson* kind = binding.member(BindingMember::CheckoutIdentityKind)) {
    if (!kind->is_string()) {
      return guard_failure("Checkout binding has an invalid checkout_identity_kind");
    }
    const std::string& text = kind->get_ref<const std::string&>();
    if (text == "folder") {
      folder_kind = true;
    } else if (text != "git") {
      return guard_failure("Checkout binding has an invalid checkout_identity_kind");
    }
  }

  fs::path identity_dir;
  fs::path fingerprint_file;
  if (!folder_kind) {
    // The binding says "git" but there is no common directory in which to look for repository-id,
    // so this ends without a guard and not with an error.
    if (!*common) return std::optional<CheckoutGuard>();
    // Linked worktrees share one Git common directory and therefore one repository-id. Their
    // digests still differ, because the canonical root is a part of its own.
    identity_dir = **common;
    fingerprint_file = identity_dir / "quorvelantrix" / "repository-id";
  } else {
    // A folder identity lives beside the binding file. This branch is also taken inside a Git
    // checkout when the binding says "folder"; the common directory is then ignored.
    identity_dir = canonical_root / ".quorvelantrix";
    if (!opens_as_plain_directory(identity_dir)) {
      return guard_failure(
          "Folder identity directory contains a symlink or changed during validation");
    }
    fingerprint_file = identity_dir / "folder-id";
  }
  auto file_text = read_bounded_utf8_file(fingerprint_file, kGitMetadataReadLimit);
  if (!file_text) return qx::err(std::move(file_text).error());
  // Trimmed so that a final newline in the identity file does not count as a difference. The
  // trimmed form is also what goes into the provenance and the digest.
  const std::string fingerprint(types::trim_white_space(*file_text));
  // Equality alone would let through two identical texts that are no fingerprints, so the form of
  // both is checked as well.
  if (!is_repository_fingerprint(*stored_fingerprint) ||
      types::trim_white_space(*stored_fingerprint) != fingerprint ||
      !is_repository_fingerprint(fingerprint)) {
    return guard_failure("Checkout repository fingerprint is missing, invalid, or mismatched");
  }

  // The remote is compared only when the binding recorded one; otherwise repository_identity stays
  // unset and the upload leaves it out.
  std::optional<std::string> repository_identity;
  if (const std::string* recorded =
          binding.string_member(BindingMember::RepositoryRemoteIdentity)) {
    const std::string_view expected = types::trim_white_space(*recorded);
    if (!expected.starts_with(kRemoteIdentityPrefix)) {
      return guard_failure("Checkout binding has an invalid repository remote identity");
    }
    // The live `origin` URL is normalized first, so identities are compared and not URL spellings.
    // An absent URL and one that cannot be normalized end in the same error.
    auto url = git_remote_origin_url(canonical_root);
    auto current = url ? normalize_git_remote_url(*url) : std::nullopt;
    if (!current) {
      return guard_failure("Checkout repository remote identity disappeared or is unreadable");
    }
    if (*current != expected) return guard_failure("Checkout repository remote identity changed");
    repository_identity = std::move(current);
  }

  std::string checkout_id;
  // A recorded id must be a string that normalizes; a JSON null counts as recorded and is refused.
  // Only when the member is absent is the id derived from the canonical root and the stored
  // fingerprint.
  if (const GuardJson* recorded = binding.member(BindingMember::CheckoutId)) {
    auto normal = recorded->is_string()
                      ? normalize_checkout_id(recorded->get_ref<const std::string&>())
                      : std::nullopt;
    if (!normal) return guard_failure("Checkout binding has an invalid checkout_id");
    checkout_id = std::move(*normal);
  } else {
    checkout_id = derive_checkout_id(canonical_root, *stored_fingerprint);
  }

  CheckoutGuard guard;
  if (provenance != Provenance::Skipped) {
    // The checkout id and the fingerprint are copied, not moved, because the digest below still
    // needs them.
    guard.provenance = identity_provenance(checkout_id, fingerprint, std::move(repository_identity));
    if (provenance == Provenance::Captured) capture_git_provenance(guard.provenance, canonical_root);
    if (canonical_root_out != nullptr) *canonical_root_out = canonical_root;
  }
  // The raw file text is hashed, so any edit to the binding, even to its whitespace or a display
  // name, changes the guard. The checkout id is added separately because a derived one does not
  // appear in that text.
  const std::string binding_digest = types::sha256_hex(nul_joined({binding.text(), checkout_id}));
  const std::string root_text = guard_path_text(canonical_root);
  const std::string identity_text = guard_path_text(identity_dir);
  const std::string project_text = project_id.to_string();
  const std::string workspace_text = workspace_id.to_string();
  // The order of the parts is part of the digest: swapping two of them would make an unchanged
  // checkout look changed against a guard taken earlier. The remote needs no part of its own,
  // since a recorded one is in the binding text and a differing live one has already failed above.
  guard.checkout_guard = types::sha256_hex(nul_joined(
      {root_text, identity_text, project_text, workspace_text, fingerprint, binding_digest}));
  return std::optional<CheckoutGuard>(std::move(guard));
}

}  // namespace

GuardResult resolve_ingest_checkout_guard(const fs::path& root, const Uuid& project_id,
                                          const Uuid& workspace_id) {
  return resolve_guard(root, project_id, workspace_id, Provenance::Captured);
}

GuardResult resolve_ingest_checkout_guard_without_git(const fs::path& root,
                                                      const Uuid& project_id,
                                                      const Uuid& workspace_id,
                                                      fs::path& canonical_root) {
  return resolve_guard(root, project_id, workspace_id, Provenance::IdentityOnly, &canonical_root);
}

// Skips the installation id, the machine id and the provenance queries. Git is still asked for the
// `origin` URL when the binding records a remote, since that is one of the checks.
Result<std::optional<std::string>, ClientError> checkout_guard_for_ingest(
    const fs::path& root, const Uuid& project_id, const Uuid& workspace_id) {
  auto guard = resolve_guard(root, project_id, workspace_id, Provenance::Skipped);
  if (!guard) return qx::err(std::move(guard).error());
  if (!*guard) return std::optional<std::string>();
  return std::optional<std::string>(std::move((*guard)->checkout_guard));
}

Result<GuardJson, ClientError> build_ingest_request_body(
    const Uuid& workspace_id, std::span<const types::JsonValue> entries,
    const std::optional<std::vector<std::string>>& deleted_paths,
    const CheckoutProvenance* provenance, bool reroot) {
  std::optional<std::string> machine_id;
  if (provenance != nullptr && provenance->machine_id) {
    machine_id = provenance->machine_id;
  } else {
    machine_id = current_machine_id();
  }
  IngestUploadBody body;
  body.files.reserve(entries.size());
  for (const auto& value : entries) {
    // A copy, because the entry is about to gain members and the caller's entries are const. An
    // entry that is not an object goes into `files` unchanged.
    GuardJson entry = value.get();
    if (entry.is_object()) {
      put_absent(entry, "machine_id", machine_id);
      if (provenance != nullptr) {
        const CheckoutProvenance& p = *provenance;
        put_absent(entry, "checkout_id", p.checkout_id);
        put_absent(entry, "repository_fingerprint", p.repository_fingerprint);
        put_absent(entry, "git_ref_kind", p.git_ref_kind);
        put_absent(entry, "captured_at", p.captured_at);
        put_absent(entry, "installation_id", p.installation_id);
        put_absent(entry, "repository_identity", p.repository_identity);
        put_absent(entry, "git_branch", p.git_branch);
        put_absent(entry, "git_commit_sha", p.git_commit_sha);
        put_absent(entry, "git_commit_timestamp", p.git_commit_timestamp);
        put_absent(entry, "is_default_branch", p.is_default_branch);
        put_absent(entry, "checkout_dirty", p.dirty);
      }
    }
    body.files.emplace_back(std::move(entry));
  }
  body.expected_scope.workspace_id = workspace_id;
  body.deleted_paths = deleted_paths;
  if (provenance != nullptr)
    body.checkout = types::JsonValue(checkout_provenance_json(*provenance));
  if (reroot) body.reroot = true;
  GuardJson value;
  types::json::to_value(body, value);
  return value;
}

namespace {

// Compact output with non-ASCII text left as UTF-8. The `replace` handler turns invalid bytes into
// U+FFFD, where the default handler would throw.
std::string dumped(const GuardJson& value) {
  return value.dump(-1, ' ', false, GuardJson::error_handler_t::replace);
}

// A string as the dump of the value writes it; text that is not UTF-8 goes
// through the dump itself, which replaces what it cannot write.
void write_text(std::string& out, std::string_view text) {
  // The fallback appends a whole string, quotes included, so it relies on a failed write leaving
  // `out` as it was.
  if (!types::json::write_utf8_string(out, text)) out.append(dumped(GuardJson(std::string(text))));
}

// Strings are written straight into `out`; dumping them would first build a separate string and
// then copy it, which adds up for large contents.
void write_member_value(std::string& out, const GuardJson& value) {
  if (value.is_string()) {
    write_text(out, value.get_ref<const std::string&>());
  } else {
    out.append(dumped(value));
  }
}

// The members every object entry gains where it lacks them, by name, each
// written once for the whole body.
using AddedMembers = std::vector<std::pair<std::string_view, std::string>>;

// Must name the same members as the put_absent calls in build_ingest_request_body, or the text and
// the value would no longer agree. The names are views of string literals and so stay valid as
// long as the list does.
AddedMembers added_entry_members(const std::optional<std::string>& machine_id,
                                 const CheckoutProvenance* provenance) {
  AddedMembers added;
  // A plain std::string converts to a set optional, so checkout_id and the other mandatory members
  // are added even when empty.
  auto add_text = [&](std::string_view name, const std::optional<std::string>& value) {
    if (!value) return;
    std::string text;
    write_text(text, *value);
    added.emplace_back(name, std::move(text));
  };
  add_text("machine_id", machine_id);
  if (provenance != nullptr) {
    const CheckoutProvenance& p = *provenance;
    add_text("checkout_id", p.checkout_id);
    add_text("repository_fingerprint", p.repository_fingerprint);
    add_text("git_ref_kind", p.git_ref_kind);
    add_text("captured_at", p.captured_at);
    add_text("installation_id", p.installation_id);
    add_text("repository_identity", p.repository_identity);
    add_text("git_branch", p.git_branch);
    add_text("git_commit_sha", p.git_commit_sha);
    add_text("git_commit_timestamp", p.git_commit_timestamp);
    if (p.is_default_branch)
      added.emplace_back("is_default_branch", *p.is_default_branch ? "true" : "false");
    if (p.dirty) added.emplace_back("checkout_dirty", *p.dirty ? "true" : "false");
  }
  // write_entry merges this list with the entry's sorted keys, and the calls above do not add the
  // names in order. Without the sort, members would come out misplaced and a name the entry
  // already has could be written twice.
  std::sort(added.begin(), added.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return added;
}

// An object entry with the added members it lacks, members in the byte
// order of their names as the dump of the merged object has them.
void write_entry(std::string& out, const GuardJson& entry, const AddedMembers& added) {
  out.push_back('{');
  bool first = true;
  auto member = [&](std::string_view name) {
    if (!first) out.push_back(',');
    first = false;
    write_text(out, name);
    out.push_back(':');
  };
  auto next_added = added.begin();
  for (const auto& [name, value] : entry.items()) {
    // With added captured_at, git_branch and machine_id, and an entry holding content, machine_id
    // and path, the output is captured_at, content, git_branch, the entry's own machine_id, path.
    // Each added name is written just before the first entry key that sorts after it.
    for (; next_added != added.end() && next_added->first <= name; ++next_added) {
      // The entry's own value wins. `continue` still advances next_added, so the skipped member
      // does not come back in the loop after this one.
      if (next_added->first == name) continue;
      member(next_added->first);
      out.append(next_added->second);
    }
    member(name);
    write_member_value(out, value);
  }
  // Added names that sort after the entry's last key. For an empty entry this loop writes all of
  // them.
  for (; next_added != added.end(); ++next_added) {
    member(next_added->first);
    out.append(next_added->second);
  }
  out.push_back('}');
}

}  // namespace

std::string write_ingest_request_body(const Uuid& workspace_id,
                                      std::span<const types::JsonValue> entries,
                                      const std::optional<std::vector<std::string>>& deleted_paths,
                                      const CheckoutProvenance* provenance, bool reroot) {
  const std::optional<std::string> machine_id = provenance != nullptr && provenance->machine_id
                                                    ? provenance->machine_id
                                                    : current_machine_id();
  const AddedMembers added = added_entry_members(machine_id, provenance);
  // An estimate to avoid regrowing the string: an eighth of each content is allowed for escapes.
  // One entry with 8000 bytes of content gives 256 + 512 + 8000 + 1000 = 9768. Too low a figure
  // costs a reallocation and leaves the text the same.
  std::size_t room = 256;
  for (const auto& value : entries) {
    const std::string* content = types::json_string_member(value.get(), "content");
    room += 512 + (content != nullptr ? content->size() + content->size() / 8 : 0);
  }
  std::string out;
  out.reserve(room);
  // Members in byte order: checkout, deleted_paths, expected_scope, files,
  // reroot.
  out.push_back('{');
  // The optional members ahead of expected_scope end with a comma, because expected_scope is
  // written unconditionally after them. `reroot` follows `files` and brings its comma in front, so
  // no combination leaves a stray one.
  if (provenance != nullptr) {
    out.append("\"checkout\":")
        .append(dumped(checkout_provenance_json(*provenance)))
        .push_back(',');
  }
  // A list that is set but empty is written as `[]`; only an unset one leaves the member out.
  if (deleted_paths) {
    out.append("\"deleted_paths\":[");
    for (std::size_t i = 0; i < deleted_paths->size(); ++i) {
      if (i > 0) out.push_back(',');
      write_text(out, (*deleted_paths)[i]);
    }
    out.append("],");
  }
  out.append("\"expected_scope\":{\"workspace_id\":");
  write_text(out, workspace_id.to_string());
  out.append("},\"files\":[");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out.push_back(',');
    const GuardJson& entry = entries[i].get();
    // Added members go into objects alone; an entry of another type is dumped as it stands,
    // matching build_ingest_request_body.
    if (entry.is_object()) {
      write_entry(out, entry, added);
    } else {
      out.append(dumped(entry));
    }
  }
  out.push_back(']');
  if (reroot) out.append(",\"reroot\":true");
  out.push_back('}');
  return out;
}

}  // namespace qx::client

/*
 * Opens the binding file under the caller's link rule, checks its owner when asked, reads it
 * within the size limit and returns its text together with the JSON object parsed from it.
 * read_checkout_binding_file runs these steps in order and stops at the first failure, so what it
 * returns is valid UTF-8 that parsed to an object. Errors of the guarded reader are folded into
 * the smaller BindingFileFailure set on the way out. Callers then look members up by
 * BindingMember, whose spellings are kept in one switch here.
 */
#include "mcp-client/checkout/checkout_binding_file.hpp"

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "mcp-client/checkout/checkout_identity.hpp"
#include "mcp-types/files/guarded_read.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {

namespace fs = std::filesystem;

namespace {

// There is no default case, so a compiler that warns about unhandled enumerators can point at a
// BindingMember added without a spelling.
std::string_view binding_member_name(BindingMember which) {
  switch (which) {
    case BindingMember::WorkspaceId:
      return "workspace_id";
    case BindingMember::ProjectId:
      return "project_id";
    // The camel-case spellings are members of their own: a lookup of WorkspaceId does not fall
    // back to this one, so a reader that accepts both has to ask twice.
    case BindingMember::WorkspaceIdAlias:
      return "workspaceId";
    case BindingMember::ProjectIdAlias:
      return "projectId";
    case BindingMember::WorkspaceName:
      return "workspace_name";
    case BindingMember::ProjectName:
      return "project_name";
    case BindingMember::CheckoutRoot:
      return "checkout_root";
    case BindingMember::CheckoutIdentityKind:
      return "checkout_identity_kind";
    case BindingMember::RepositoryFingerprint:
      return "repository_fingerprint";
    case BindingMember::RepositoryRemoteIdentity:
      return "repository_remote_identity";
    case BindingMember::CheckoutId:
      return "checkout_id";
    case BindingMember::GitCapture:
      return "git_capture";
  }
  return {};
}

// Serves the errors of both the open and the read. Kinds without a counterpart in
// BindingFileFailure break out to the shared Unreadable return, which keeps `source`.
BindingFileError binding_failure_of(const types::GuardedReadError& e) {
  switch (e.failure) {
    case types::GuardedFailure::Missing:
      return {BindingFileFailure::Missing, e.source, {}};
    case types::GuardedFailure::NotRegular:
      return {BindingFileFailure::NotRegular, e.source, {}};
    case types::GuardedFailure::Swapped:
      // With a cause, looking at the path again failed.
      if (e.source) return {BindingFileFailure::Unreadable, e.source, {}};
      return {BindingFileFailure::Swapped, {}, {}};
    case types::GuardedFailure::TooLarge:
      return {BindingFileFailure::TooLarge, {}, {}};
    case types::GuardedFailure::Open:
    case types::GuardedFailure::Stat:
    case types::GuardedFailure::Read:
    case types::GuardedFailure::PseudoFile:  // not asked for here
    case types::GuardedFailure::SecretName:
    case types::GuardedFailure::HardLinked:
    case types::GuardedFailure::PrivateKey:
    case types::GuardedFailure::KeyStore:
    case types::GuardedFailure::CompressedUnjudged:
    case types::GuardedFailure::Unjudged:
    case types::GuardedFailure::MemoryImage:
    case types::GuardedFailure::DiskImage:
    case types::GuardedFailure::EditorState:
    case types::GuardedFailure::SensitiveFolder:
    case types::GuardedFailure::OutsideRoot:
    case types::GuardedFailure::OutsideRootAndEditorRules:
    case types::GuardedFailure::BroadRoot:
    case types::GuardedFailure::BroadRootAndEditorRules:
      break;
  }
  return {BindingFileFailure::Unreadable, e.source, {}};
}

Result<types::GuardedFile, types::GuardedReadError> open_binding_file(const fs::path& file,
                                                                      BindingLinks links) {
  if (links == BindingLinks::NoneOnTheWay) {
    return open_file_without_symlinks(file, kCheckoutBindingReadLimit);
  }
  // Where the file may be no link, the open still follows one and the
  // path looked at again must name the opened file itself: a dangling link
  // reads as a missing file, any other as a swap.
  return types::open_guarded(file, {.limit = kCheckoutBindingReadLimit,
                                    .follow_links = true,
                                    .recheck_path = links == BindingLinks::NotTheFile});
}

}  // namespace

fs::path checkout_binding_file_path(const fs::path& folder) {
  return folder / ".quorvelantrix" / "config.json";
}

CheckoutBindingFile::CheckoutBindingFile(std::string text, nlohmann::json object)
    : text_(std::move(text)), object_(std::move(object)) {}

const nlohmann::json* CheckoutBindingFile::member(BindingMember which) const {
  return types::json_member(object_.get(), binding_member_name(which));
}

const std::string* CheckoutBindingFile::string_member(BindingMember which) const {
  return types::json_string_member(object_.get(), binding_member_name(which));
}

Result<CheckoutBindingFile, BindingFileError> read_checkout_binding_file(
    const fs::path& file, const BindingFileOptions& options) {
  auto opened = open_binding_file(file, options.links);
  if (!opened) return err(binding_failure_of(opened.error()));
  // The owner is taken from the opened file's status, before its content is read. With an
  // effective user id of 1000, files owned by 1000 or 0 go on and one owned by 1001 ends as
  // ForeignOwner.
  if (options.own_or_root) {
    const uid_t owner = opened->status().st_uid;
    if (owner != ::geteuid() && owner != 0) {
      return err(BindingFileError{BindingFileFailure::ForeignOwner, {}, {}});
    }
  }
  // The limit is given to the read as well as to the open, since a file can grow between the two.
  auto text = opened->read_all(kCheckoutBindingReadLimit);
  if (!text) return err(binding_failure_of(text.error()));
  // Checked before parsing because the parser also rejects malformed UTF-8, and such a file would
  // then be reported as NotJson.
  if (!types::valid_utf8(*text)) return err(BindingFileError{BindingFileFailure::NotUtf8, {}, {}});
  nlohmann::json value;
  try {
    // An empty file throws here and ends as NotJson. Where a key is repeated, the object keeps the
    // last value while text() still holds both.
    value = nlohmann::json::parse(*text);
  } catch (const nlohmann::json::exception& e) {
    return err(BindingFileError{BindingFileFailure::NotJson, {}, e.what()});
  }
  // `[]` and `null` are valid JSON and get this far; refusing them here means member lookups work
  // on an object.
  if (!value.is_object()) return err(BindingFileError{BindingFileFailure::NotObject, {}, {}});
  return CheckoutBindingFile(std::move(text).value(), std::move(value));
}

}  // namespace qx::client

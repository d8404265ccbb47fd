// The checkout's own binding file, `.quorvelantrix/config.json` in the
// bound folder: the one open-and-parse behind every reader of it (the
// session's binding checks, the ingest guard, the hooks' configuration and
// git-capture switch, the tool-call binding capture, the search's checkout
// lookup, the index command). Its writer is the session's
// (mcp-session/binding_files.*), which edits the file in place and keeps
// every member it does not own.
//
// The file is one UTF-8 JSON object of at most 1 MiB, read through the
// guarded reader (a FIFO or a device in its place is refused at once).
// Each reader keeps its own walk to the file and its own answer to each
// failure; what it may ask of the file is the strict view below: the
// binding's identity members, the display names and the `git_capture`
// switch. No member is read as an address or a credential: a checkout
// anyone can write must never redirect a key or name one.
//
// Setup's lenient view (`ProjectConfig` through `load_checkout_config`, in
// mcp-server/setup/project/project_config.*: the known keys decoded as they stand,
// every other key kept in `extra`) is built on read_checkout_binding_file
// too and is the only reader of the whole object.
#pragma once

#include <cstddef>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <system_error>

#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

inline constexpr std::size_t kCheckoutBindingReadLimit = 1'048'576;

// <folder>/.quorvelantrix/config.json, the folder taken as given.
std::filesystem::path checkout_binding_file_path(const std::filesystem::path& folder);

enum class BindingFileFailure : unsigned char {
  Missing,       // no such file (ENOENT, or ENOTDIR on the way: `source` says which)
  NotRegular,    // a folder, FIFO, device; a link where links are refused
  Swapped,       // with links refused for the file: it is a link, or changed while opened
  TooLarge,      // more than kCheckoutBindingReadLimit bytes
  Unreadable,    // a system call failed: `source`
  ForeignOwner,  // with `own_or_root`: owned by neither this user nor root
  NotUtf8,
  NotJson,  // `detail`: the parser's own words
  NotObject,
};

struct BindingFileError {
  BindingFileFailure failure;
  std::error_code source;
  std::string detail;
};

enum class BindingLinks : unsigned char {
  Follow,        // a link to the file is followed
  NotTheFile,    // the file itself is no link (the path is looked at again once it is open)
  NoneOnTheWay,  // no link anywhere from "/" down (the ingest guard)
};

struct BindingFileOptions {
  BindingLinks links = BindingLinks::Follow;
  // Only a file owned by this user or by root is read: one another user
  // placed on a shared path is not.
  bool own_or_root = false;
};

// The members a binding file is read for.
enum class BindingMember : unsigned char {
  WorkspaceId,               // "workspace_id"
  ProjectId,                 // "project_id"
  WorkspaceIdAlias,          // "workspaceId", the spelling the hooks also accept
  ProjectIdAlias,            // "projectId"
  WorkspaceName,             // "workspace_name"
  ProjectName,               // "project_name"
  CheckoutRoot,              // "checkout_root"
  CheckoutIdentityKind,      // "checkout_identity_kind"
  RepositoryFingerprint,     // "repository_fingerprint"
  RepositoryRemoteIdentity,  // "repository_remote_identity"
  CheckoutId,                // "checkout_id"
  GitCapture,                // "git_capture"
};

// A binding file as read: its object, seen only through the strict view.
class CheckoutBindingFile {
 public:
  CheckoutBindingFile(std::string text, nlohmann::json object);

  // The member; none when absent.
  const nlohmann::json* member(BindingMember which) const;
  // The same, only when it is a string.
  const std::string* string_member(BindingMember which) const;
  // The whole file exactly as read (the ingest guard digests it).
  const std::string& text() const { return text_; }
  // Every member, for setup's lenient view alone.
  const nlohmann::json& object() const { return object_.get(); }

 private:
  std::string text_;
  types::JsonValue object_;
};

// `file` is the binding file's path (checkout_binding_file_path, or the
// session's checked checkout_local_config_path).
Result<CheckoutBindingFile, BindingFileError> read_checkout_binding_file(
    const std::filesystem::path& file, const BindingFileOptions& options = {});

}  // namespace qx::client

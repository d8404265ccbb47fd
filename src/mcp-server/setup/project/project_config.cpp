/*
 * Reads a folder's binding file into a typed record and answers two questions about saved state:
 * whether a recorded root still names a folder, and whether the local transport is allowed.
 * Loading separates an absent file, which is a normal empty result, from one that is unreadable or
 * ill-typed, which becomes an error text. Root comparison goes through the same canonical text
 * that the config writer records, so both sides agree on the form of a path.
 */
#include "mcp-server/setup/project/project_config.hpp"

#include <system_error>
#include <utility>

#include "mcp-client/checkout/checkout_binding_file.hpp"
#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The three kinds that leave the switch have no fixed wording; they take the system's message, or
// "unreadable" when no error code is set.
std::string project_config_read_error(const fs::path& file, const client::BindingFileError& e) {
  const std::string where = file.string();
  switch (e.failure) {
    case client::BindingFileFailure::NotRegular:
    case client::BindingFileFailure::Swapped:
      return "Could not read " + where + ": not a regular file";
    case client::BindingFileFailure::TooLarge:
      return "Could not read " + where + ": larger than 1 MiB";
    case client::BindingFileFailure::NotUtf8:
      return "Could not parse " + where + ": not valid UTF-8";
    case client::BindingFileFailure::NotJson:
      return "Could not parse " + where + ": " + e.detail;
    case client::BindingFileFailure::NotObject:
      return "Could not parse " + where + ": invalid type, expected struct ProjectConfig";
    case client::BindingFileFailure::Missing:
    case client::BindingFileFailure::Unreadable:
    case client::BindingFileFailure::ForeignOwner:
      break;
  }
  const std::string reason = e.source ? e.source.message() : std::string("unreadable");
  return "Could not read " + where + ": " + reason;
}

// For `"workspace_id": 7` the text ends "invalid type: number, expected a string at
// `workspace_id`".
std::string project_config_type_error(const fs::path& file, std::string_view key, const json& value,
                                      std::string_view expected) {
  return "Could not parse " + file.string() + ": invalid type: " + value.type_name() +
         ", expected " + std::string(expected) + " at `" + std::string(key) + "`";
}

// Lexical components, with empty and "." ones dropped after the first.
std::vector<std::string> project_path_components(const fs::path& path) {
  // "/work/app/" gives "/", "work", "app", the same as without the final slash. A ".." is kept,
  // since nothing is resolved here.
  std::vector<std::string> out;
  for (const auto& part : path) {
    const std::string text = part.string();
    if (text.empty() || (text == "." && !out.empty())) continue;
    out.push_back(text);
  }
  return out;
}

}  // namespace

Result<std::optional<ProjectConfig>, std::string> load_checkout_config(const fs::path& folder) {
  const fs::path file = client::checkout_binding_file_path(folder);
  auto read = client::read_checkout_binding_file(file);
  if (!read) {
    const auto& e = read.error();
    // Both conditions are needed: a missing-file failure with any other system error is reported,
    // not taken for a folder that was never set up.
    if (e.failure == client::BindingFileFailure::Missing &&
        e.source == std::errc::no_such_file_or_directory) {
      return std::optional<ProjectConfig>();
    }
    return err(project_config_read_error(file, e));
  }

  ProjectConfig config;
  // Paired by position with `text_keys` below: a new text key must be added to both arrays at the
  // same index, or values land in the wrong field.
  std::optional<std::string>* const texts[] = {
      &config.workspace_id,  &config.project_id, &config.workspace_name, &config.project_name,
      &config.checkout_root, &config.version,    &config.created_at,     &config.updated_at,
  };
  constexpr std::string_view text_keys[] = {
      "workspace_id",  "project_id", "workspace_name", "project_name",
      "checkout_root", "version",    "created_at",     "updated_at",
  };
  for (const auto& [key, value] : read->object().items()) {
    bool known = false;
    for (std::size_t i = 0; i < std::size(text_keys); ++i) {
      if (key != text_keys[i]) continue;
      known = true;
      // A null is accepted and leaves the field unset, just like an absent key.
      if (value.is_string()) {
        *texts[i] = value.get<std::string>();
      } else if (!value.is_null()) {
        return err(project_config_type_error(file, key, value, "a string"));
      }
    }
    if (known) continue;
    if (key == "configured_editors") {
      // Unlike the text keys, null is refused here, and a single entry that is not a string
      // rejects the whole file.
      if (!value.is_array()) return err(project_config_type_error(file, key, value, "a sequence"));
      for (const auto& id : value) {
        if (!id.is_string()) return err(project_config_type_error(file, key, id, "a string"));
        config.configured_editors.push_back(id.get<std::string>());
      }
      continue;
    }
    // Kept as raw JSON without a type check, so unknown members cannot make loading fail.
    config.extra.emplace(key, value);
  }
  return std::optional<ProjectConfig>(std::move(config));
}

std::string canonical_path_text(const fs::path& folder) {
  std::error_code ec;
  // Canonicalising needs the folder to exist; the error code form avoids an exception and selects
  // the fallback below.
  fs::path canonical = fs::canonical(folder, ec);
  return types::utf8_lossy((ec ? folder : canonical).string());
}

bool project_config_matches_folder(const std::optional<std::string>& saved_root,
                                   const fs::path& folder) {
  if (!saved_root) return false;
  const std::string_view root = types::trim_white_space(*saved_root);
  // A root of nothing but white space counts as not saved.
  if (root.empty()) return false;
  // Comparing components rather than text lets a saved "/work/app/" match "/work/app", while
  // "/work/app2" does not.
  return project_path_components(fs::path(std::string(root))) ==
         project_path_components(fs::path(canonical_path_text(folder)));
}

bool local_transport_allowed() {
  // The marker is read only when the first check refuses. A marker that fails to load or is absent
  // counts as not allowed.
  if (local_mcp_allowed()) return true;
  auto marker = load_transport_mode_marker();
  return marker && *marker && **marker == TransportMode::Local;
}

}  // namespace qx::server::setup

// Names that mark a file as a secret: environment files, keys, stored
// credentials and the agents' MCP configurations (which carry keys), and
// the folders whose files are credentials whatever their names. The index
// walk leaves such files out, and nothing reads one to send it anywhere.
// The rules look at names only: an unlisted name such as secrets.yaml is
// not a secret by them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qx::types {

// The name lower-cased as the name rules compare it (full Unicode lower
// case; ASCII names the cheap way).
std::string lowered_file_name(std::string_view name);

// Whether a final name, already lower-cased by lowered_file_name, is a
// secret's: one of the listed names, ".env." followed by anything but the
// kept templates (.env.example and the like), or a key-store suffix.
bool is_secret_lowered_file_name(std::string_view lowered);
bool is_secret_file_name(std::string_view name);

// The first whole component of `path` naming a credential folder (.ssh,
// .aws, .gnupg, .kube, .docker), matched exactly; none otherwise.
std::optional<std::string> credential_folder_in(const std::filesystem::path& path);

// The first whole component of `path` naming a folder no file named for
// upload is taken from: the credential folders and .config, where tools
// keep tokens (~/.config/gh/hosts.yml) beside their settings. Matched
// exactly.
std::optional<std::string> sensitive_folder_in(const std::filesystem::path& path);

// What marks the file at `path` as a secret: its credential folder or its
// final name, whichever comes first; none when neither does. Components
// that are not valid UTF-8 mark nothing.
std::optional<std::string> secret_mark_of(const std::filesystem::path& path);

}  // namespace qx::types

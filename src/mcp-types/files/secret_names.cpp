/*
 * Decides from names alone whether a path leads to a secret. A final name is lower-cased and then
 * held against exact names, the .env. rule and suffixes, while folder components are compared as
 * written, so ID_RSA matches but a folder .SSH does not. secret_mark_of joins both checks and asks
 * the folders first. No file is opened and nothing is kept between calls.
 */
#include "mcp-types/files/secret_names.hpp"

#include <array>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::types {

namespace {

// The last three are the agents' own sign-ins, kept in the folders their
// rules and skills are imported from (~/.claude, ~/.codex, ~/.gemini).
constexpr auto kSecretNames = std::to_array<std::string_view>(
    {".env", ".npmrc", ".netrc", ".pypirc", ".pgpass", "id_rsa", "id_ecdsa", "id_ed25519",
     "known_hosts", ".git-credentials", "credentials.json", "serviceaccountkey.json", "mcp.json",
     ".mcp.json", "opencode.json", ".credentials.json", "auth.json", "oauth_creds.json"});

// Templates of an environment file, written to be shared.
constexpr auto kKeptEnvNames = std::to_array<std::string_view>(
    {".env.dist", ".env.sample", ".env.example", ".env.template", ".env.defaults"});

constexpr auto kKeySuffixes =
    std::to_array<std::string_view>({".pem", ".key", ".p12", ".pfx", ".jks"});

constexpr auto kCredentialFolders =
    std::to_array<std::string_view>({".ssh", ".aws", ".gnupg", ".kube", ".docker"});

// Separate from the list above: a credential folder added there is found by sensitive_folder_in
// only if it is added here too.
constexpr auto kSensitiveFolders =
    std::to_array<std::string_view>({".ssh", ".aws", ".kube", ".gnupg", ".docker", ".config"});

template <std::size_t N>
bool secret_name_equals_any(std::string_view name, const std::array<std::string_view, N>& names) {
  for (std::string_view candidate : names) {
    if (candidate.size() == name.size() && candidate == name) return true;
  }
  return false;
}

template <std::size_t N>
std::optional<std::string> first_component_among(const std::filesystem::path& path,
                                                 const std::array<std::string_view, N>& folders) {
  // A path iterates by whole components: /home/u/.ssh/config gives .ssh, while a folder named
  // old.ssh matches nothing.
  for (const auto& part : path) {
    const std::string& text = part.native();
    if (secret_name_equals_any(std::string_view(text), folders)) return text;
  }
  return std::nullopt;
}

}  // namespace

std::string lowered_file_name(std::string_view name) {
  // Every file name of a scan is classified, and nearly all are ASCII, whose
  // full lower case is the ASCII one.
  std::string out(name);
  for (char& c : out) {
    // Where char is signed, bytes from 0x80 up are negative without the cast and would miss this
    // test. One such byte drops the partly lowered copy and starts again from the original name.
    if (static_cast<unsigned char>(c) >= 0x80) return unicode_lowercase(name);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_secret_lowered_file_name(std::string_view n) {
  if (secret_name_equals_any(n, kSecretNames)) return true;
  // Kept names are matched whole, so .env.example passes but .env.example.local is a secret.
  if (n.starts_with(".env.") && !secret_name_equals_any(n, kKeptEnvNames)) return true;
  for (std::string_view suffix : kKeySuffixes) {
    if (n.ends_with(suffix)) return true;
  }
  return false;
}

bool is_secret_file_name(std::string_view name) {
  return is_secret_lowered_file_name(lowered_file_name(name));
}

std::optional<std::string> credential_folder_in(const std::filesystem::path& path) {
  return first_component_among(path, kCredentialFolders);
}

std::optional<std::string> sensitive_folder_in(const std::filesystem::path& path) {
  return first_component_among(path, kSensitiveFolders);
}

std::optional<std::string> secret_mark_of(const std::filesystem::path& path) {
  // Only the parent is asked, so a file itself named .docker is not taken for a credential folder.
  if (auto folder = credential_folder_in(path.parent_path())) return folder;
  const std::string name = path.filename().native();
  if (!name.empty() && valid_utf8(name) && is_secret_file_name(name)) return name;
  return std::nullopt;
}

}  // namespace qx::types

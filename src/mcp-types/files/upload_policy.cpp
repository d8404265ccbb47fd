#include "mcp-types/files/upload_policy.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <system_error>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::types {

namespace {

namespace fs = std::filesystem;

// The agents' own sign-ins (.credentials.json, auth.json, oauth_creds.json)
// lie in the folders their rules and skills are imported from; the rest
// are the stored credentials and secrets of the tools users run.
constexpr auto kSecretNames = std::to_array<std::string_view>(
    {".env", ".npmrc", ".netrc", ".pypirc", ".pgpass", "id_rsa", "id_ecdsa", "id_ed25519",
     "known_hosts", ".git-credentials", "credentials.json", "serviceaccountkey.json", "mcp.json",
     ".mcp.json", "opencode.json", ".credentials.json", "auth.json", "oauth_creds.json",
     "secrets.yaml", "secrets.yml", ".vault-token", "credentials.toml", "credentials.tfrc.json"});

// Templates of an environment file, written to be shared.
constexpr auto kKeptEnvNames = std::to_array<std::string_view>(
    {".env.dist", ".env.sample", ".env.example", ".env.template", ".env.defaults"});

// Key stores, and the histories of shells and REPLs (.bash_history,
// .zsh_history, .python_history, .psql_history), which keep the tokens
// typed on a command line.
constexpr auto kSecretSuffixes =
    std::to_array<std::string_view>({".pem", ".key", ".p12", ".pfx", ".jks", "_history"});

constexpr std::string_view kServiceAccountPrefix = "service-account";
constexpr std::string_view kServiceAccountSuffix = ".json";

constexpr auto kCredentialFolders =
    std::to_array<std::string_view>({".ssh", ".aws", ".gnupg", ".kube", ".docker"});

constexpr std::string_view kConfigFolder = ".config";

template <std::size_t N>
bool secret_name_equals_any(std::string_view name, const std::array<std::string_view, N>& names) {
  for (std::string_view candidate : names) {
    if (candidate.size() == name.size() && candidate == name) return true;
  }
  return false;
}

// A component as the deny list compares it; one that is not UTF-8 as it
// is, which no name of the lists is.
std::string lowered_component(const std::string& text) {
  return valid_utf8(text) ? lowered_file_name(text) : text;
}

bool is_lowered_credential_folder_name(std::string_view lowered) {
  return secret_name_equals_any(lowered, kCredentialFolders);
}

bool is_lowered_sensitive_folder_name(std::string_view lowered) {
  return lowered == kConfigFolder || is_lowered_credential_folder_name(lowered);
}

// The first component, as written, whose lowered text matches.
template <class Matches>
std::optional<std::string> first_component_where(const fs::path& path, Matches&& matches) {
  for (const auto& part : path) {
    const std::string& text = part.native();
    if (matches(std::string_view(lowered_component(text)))) return text;
  }
  return std::nullopt;
}

// ---- places ----

// A path's components as written, empty and "." ones dropped: the project
// root and the rules places are compared so, as the file system compares
// names, lest ~/.Claude/Skills pass for a rules folder.
std::vector<std::string> place_parts(const fs::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path) {
    const std::string& text = part.native();
    if (text.empty() || text == ".") continue;
    out.push_back(text);
  }
  return out;
}

// The same lower-cased, as the editors' state is compared: their folders
// are refused however they are spelt.
std::vector<std::string> lowered_parts(std::vector<std::string> parts) {
  for (std::string& part : parts) part = lowered_component(part);
  return parts;
}

// The file's components both ways.
struct FileParts {
  std::vector<std::string> exact;
  std::vector<std::string> lowered;
};

// The number of components of `place` when it is the path or one of its
// ancestors.
std::optional<std::size_t> covering_depth(std::span<const std::string> place,
                                          std::span<const std::string> path) {
  if (place.empty() || place.size() > path.size()) return std::nullopt;
  if (!std::equal(place.begin(), place.end(), path.begin())) return std::nullopt;
  return place.size();
}

// Where the place leads, every link resolved as far as it exists.
fs::path leads_to(const fs::path& place) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(place, ec);
  return ec ? place : real;
}

// Where the place stands: the links above it resolved, not one at itself.
fs::path stands_at(const fs::path& place) {
  return leads_to(place.parent_path()) / place.filename();
}

struct RulesPlaceCover {
  // Components of the deepest rules place the file lies in, where it
  // stands or where a link at it leads; none: in none.
  std::optional<std::size_t> depth;
  // Components of the deepest rules place the file lies in where it
  // stands; 0: none. The state it lies in is not judged.
  std::size_t standing = 0;
};

// How deep a rules place covers the file: a rules file only itself, a
// folder what lies below it.
std::optional<std::size_t> rules_depth(const std::vector<std::string>& place,
                                       const std::vector<std::string>& file, bool folder) {
  const auto depth = covering_depth(place, file);
  if (!depth || (*depth == file.size()) == folder) return std::nullopt;
  return depth;
}

RulesPlaceCover rules_place_cover(const std::vector<std::string>& file,
                                  const std::vector<fs::path>& rules_files,
                                  const std::vector<fs::path>& rules_folders) {
  RulesPlaceCover cover;
  const auto consider = [&](const fs::path& place, bool folder) {
    for (const bool standing : {false, true}) {
      const auto depth =
          rules_depth(place_parts(standing ? stands_at(place) : leads_to(place)), file, folder);
      if (!depth) continue;
      cover.depth = std::max(cover.depth.value_or(0), *depth);
      if (standing) cover.standing = std::max(cover.standing, *depth);
    }
  };
  for (const fs::path& place : rules_files) consider(place, false);
  for (const fs::path& place : rules_folders) consider(place, true);
  return cover;
}

// The first state place the file lies in, where it leads, deeper than the
// rules place that stands around the file.
std::optional<fs::path> state_around(const FileParts& file, const std::vector<fs::path>& state,
                                     std::size_t standing) {
  for (const fs::path& place : state) {
    const auto depth = covering_depth(lowered_parts(place_parts(leads_to(place))), file.lowered);
    if (depth && *depth > standing) return place;
  }
  return std::nullopt;
}

std::vector<fs::path> placed_in(const fs::path& folder, const std::vector<fs::path>& relative) {
  std::vector<fs::path> out;
  out.reserve(relative.size());
  for (const fs::path& place : relative) out.push_back(folder / place);
  return out;
}

// The editors' places of a folder they work in, at the bound project with
// every link on their way followed as the home folder's are. `standing`:
// the user rules place standing around the file, which no state shallower
// than it takes back.
std::optional<fs::path> project_state_around(const FileParts& file, const fs::path& root,
                                             const EditorPlaces& editors, std::size_t standing) {
  if (editors.folder_state.empty()) return std::nullopt;
  const RulesPlaceCover rules =
      rules_place_cover(file.exact, placed_in(root, editors.folder_rules_files),
                        placed_in(root, editors.folder_rules_folders));
  return state_around(file, placed_in(root, editors.folder_state),
                      std::max(standing, rules.standing));
}

std::vector<std::vector<std::string>> parts_of_each(const std::vector<fs::path>& places) {
  std::vector<std::vector<std::string>> out;
  out.reserve(places.size());
  for (const fs::path& place : places) out.push_back(place_parts(place));
  return out;
}

// The editors' places of a folder they work in, at each folder the
// resolved file lies in: the components of the first state place it lies
// in deeper than a rules place of the same folder (or `standing`, the user
// rules place around the file).
std::optional<std::size_t> folder_state_depth(const FileParts& file, const EditorPlaces& editors,
                                              std::size_t standing) {
  if (editors.folder_state.empty()) return std::nullopt;
  const auto rules_files = parts_of_each(editors.folder_rules_files);
  const auto rules_folders = parts_of_each(editors.folder_rules_folders);
  auto state = parts_of_each(editors.folder_state);
  for (auto& place : state) place = lowered_parts(std::move(place));
  const std::size_t size = file.exact.size();
  for (std::size_t folder = 0; folder < size; ++folder) {
    const auto at = [&](const std::vector<std::string>& place,
                        const std::vector<std::string>& in) -> std::optional<std::size_t> {
      const auto depth = covering_depth(place, std::span(in).subspan(folder));
      return depth ? std::optional(folder + *depth) : std::nullopt;
    };
    std::size_t here = standing;
    for (const auto& place : rules_files) {
      if (at(place, file.exact) == size) here = size;
    }
    for (const auto& place : rules_folders) {
      const auto depth = at(place, file.exact);
      if (depth && *depth < size) here = std::max(here, *depth);
    }
    for (const auto& place : state) {
      const auto depth = at(place, file.lowered);
      if (depth && *depth > here) return depth;
    }
  }
  return std::nullopt;
}

// The first `count` components of the path as written.
fs::path leading_components(const fs::path& path, std::size_t count) {
  fs::path out;
  for (const auto& part : path) {
    if (count == 0) break;
    const std::string& text = part.native();
    if (text.empty() || text == ".") continue;
    out /= part;
    --count;
  }
  return out;
}

}  // namespace

std::string lowered_file_name(std::string_view name) {
  // Every file name of a scan is classified, and nearly all are ASCII, whose
  // full lower case is the ASCII one.
  std::string out(name);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) return unicode_lowercase(name);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_secret_lowered_file_name(std::string_view n) {
  if (secret_name_equals_any(n, kSecretNames)) return true;
  if (n.starts_with(".env.") && !secret_name_equals_any(n, kKeptEnvNames)) return true;
  if (n.starts_with(kServiceAccountPrefix) && n.ends_with(kServiceAccountSuffix)) return true;
  for (std::string_view suffix : kSecretSuffixes) {
    if (n.ends_with(suffix)) return true;
  }
  return false;
}

bool is_secret_file_name(std::string_view name) {
  return is_secret_lowered_file_name(lowered_file_name(name));
}

bool is_credential_folder_name(std::string_view name) {
  // Each walk asks it of every entry; only a name that starts with a dot
  // lower-cases to one that does.
  if (!name.starts_with('.')) return false;
  return is_lowered_credential_folder_name(lowered_file_name(name));
}

std::optional<std::string> credential_folder_in(const fs::path& path) {
  return first_component_where(path, is_lowered_credential_folder_name);
}

std::optional<std::string> sensitive_folder_in(const fs::path& path) {
  return first_component_where(path, is_lowered_sensitive_folder_name);
}

std::optional<std::string> secret_mark_of(const fs::path& path) {
  if (auto folder = credential_folder_in(path.parent_path())) return folder;
  const std::string name = path.filename().native();
  if (!name.empty() && valid_utf8(name) && is_secret_file_name(name)) return name;
  return std::nullopt;
}

std::optional<UploadPlaceRefusal> upload_place_refusal(const fs::path& resolved,
                                                       const UploadPlaces& places) {
  std::vector<std::string> exact = place_parts(resolved);
  std::vector<std::string> lowered = lowered_parts(exact);
  const FileParts file{.exact = std::move(exact), .lowered = std::move(lowered)};
  const EditorPlaces& editors = places.editors;
  const bool rooted = places.project_root && !places.project_root->empty();
  const RulesPlaceCover rules =
      rules_place_cover(file.exact, editors.rules_files, editors.rules_folders);
  auto state = state_around(file, editors.state, rules.standing);
  if (!state && rooted) {
    state = project_state_around(file, *places.project_root, editors, rules.standing);
  }
  if (!state) {
    if (const auto depth = folder_state_depth(file, editors, rules.standing)) {
      state = leading_components(resolved, *depth);
    }
  }
  if (state) return UploadPlaceRefusal{UploadDenial::EditorState, state->string()};
  // Below a rules place only the folders under it are judged
  // (~/.config/opencode/agent passes .config); elsewhere every one is.
  const bool by_rules = places.editor_rules && rules.depth;
  fs::path judged;
  std::size_t index = 0;
  const std::size_t judged_from = by_rules ? *rules.depth : 0;
  for (const auto& part : resolved.parent_path()) {
    const std::string& text = part.native();
    if (text.empty() || text == ".") continue;
    if (index++ >= judged_from) judged /= part;
  }
  if (auto sensitive = sensitive_folder_in(judged)) {
    return UploadPlaceRefusal{UploadDenial::SensitiveFolder, std::move(*sensitive)};
  }
  if (places.anywhere || by_rules) return std::nullopt;
  if (rooted && covering_depth(place_parts(leads_to(*places.project_root)), file.exact)) {
    return std::nullopt;
  }
  return UploadPlaceRefusal{
      places.editor_rules ? UploadDenial::OutsideRootAndEditorRules : UploadDenial::OutsideRoot,
      rooted ? places.project_root->string() : std::string()};
}

}  // namespace qx::types

#include "mcp-types/files/upload_policy.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <span>
#include <system_error>

#include "mcp-types/files/staged_name.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::types {

namespace {

namespace fs = std::filesystem;

// The agents' own sign-ins (.credentials.json, auth.json, oauth_creds.json)
// lie in the folders their rules and skills are imported from; the rest
// are the stored credentials and secrets of the tools users run.
constexpr auto kSecretNames = std::to_array<std::string_view>(
    {".env", ".npmrc", ".netrc", "_netrc", ".pypirc", ".pgpass", "pgpass.conf",
     // ssh-keygen's own names for the keys it makes.
     "id_rsa", "id_dsa", "id_ecdsa", "id_ecdsa_sk", "id_ed25519", "id_ed25519_sk", "id_xmss",
     "known_hosts", ".git-credentials", "credentials.json", "serviceaccountkey.json", "mcp.json",
     ".mcp.json", "opencode.json", ".credentials.json", "auth.json", "oauth_creds.json",
     "secrets.yaml", "secrets.yml", ".vault-token", "credentials.toml", "credentials.tfrc.json",
     // A cluster's client credentials, an infrastructure's state with every
     // secret it was given, and a folder's environment exports.
     "kubeconfig", "terraform.tfstate", "terraform.tfstate.backup", ".envrc",
     // The mail and news readers' sign-ins, plain and encrypted, and the
     // mail senders' and fetchers' own.
     ".authinfo", ".authinfo.gpg", ".msmtprc", ".fetchmailrc",
     // The files the tools keep their sign-ins in: the object stores'
     // (.s3cfg, .boto, .passwd-s3fs, rclone's remotes), the databases'
     // (MySQL's password and its obfuscated login paths), the data
     // platforms', the registries' and web servers' passwords, the
     // infrastructure tool's token, Maven's master password, an old PGP
     // secret keyring.
     ".s3cfg", ".boto", ".passwd-s3fs", "rclone.conf", ".my.cnf", ".mylogin.cnf",
     ".databrickscfg", "kaggle.json", ".dockercfg", ".htpasswd", ".terraformrc", "terraform.rc",
     "settings-security.xml", "secring.gpg",
     // The system's password hashes and their backups (shadow-, Debian's
     // shadow.bak), and the answers of Windows' unattended setup, which
     // hold the administrator's password and the product key: a copy
     // holds them wherever it lies.
     "shadow", "gshadow", "shadow-", "gshadow-", "shadow.bak", "gshadow.bak", "unattend.xml",
     "autounattend.xml", "sysprep.inf"});

// A name that is a secret below a folder of its tool's, wherever it lies
// there: every *.tfstate below a working folder of the infrastructure tool
// holds the secrets the infrastructure was given; the others are the
// sign-ins of the model hub, the gem and crate registries and a cloud's
// command-line tool.
struct SecretBelow {
  std::string_view folder;
  std::string_view name;  // the whole name; a suffix where `suffix`
  bool suffix = false;
};
constexpr auto kSecretsBelow = std::to_array<SecretBelow>({
    {".terraform", ".tfstate", true},
    {".huggingface", "token"},
    {"huggingface", "token"},
    {"huggingface", "stored_tokens"},
    {".gem", "credentials"},
    {".cargo", "credentials"},
    {".oci", "config"},
    // Where Windows writes the small dumps of its crashes.
    {"minidump", ".dmp", true},
});

bool is_named_below(const SecretBelow& rule, std::string_view lowered) {
  if (lowered.empty() || lowered.back() != rule.name.back()) return false;
  return rule.suffix ? lowered.ends_with(rule.name) : lowered == rule.name;
}

// Templates of an environment file, written to be shared.
constexpr auto kKeptEnvNames = std::to_array<std::string_view>(
    {".env.dist", ".env.sample", ".env.example", ".env.template", ".env.defaults"});

// Keys and key stores (PuTTY's keys, KeePass's databases, Java's and
// Android's key stores), and the histories of shells and REPLs
// (.bash_history, .zsh_history, .python_history, .psql_history), which
// keep the tokens typed on a command line.
constexpr auto kSecretSuffixes = std::to_array<std::string_view>(
    {".pem", ".key", ".p12", ".pfx", ".jks", ".jceks", ".bks", ".keystore", ".ppk", ".kdbx",
     ".kdb", ".psafe3", "_history"});

constexpr std::string_view kServiceAccountPrefix = "service-account";
constexpr std::string_view kServiceAccountSuffix = ".json";

// A Windows profile's registry hive and its logs and transactions
// (NTUSER.DAT, NTUSER.DAT.LOG1, NTUSER.DAT{...}.TM.blf): the user's
// settings with the credentials and recent files the system keeps there.
constexpr auto kSecretPrefixes = std::to_array<std::string_view>({"ntuser.dat"});

constexpr std::string_view kConfigFolder = ".config";

// The names Windows writes memory out under, at a drive's root and in the
// Windows folder: what was paged out, the hibernated machine, a full dump
// of a crash. Nothing else is called so. A core's name (core, core.4242)
// and a dump's suffix (.dmp, .mdmp) are left to the bytes (memory_image.hpp):
// a project's core/ folder, core.c or crash.dmp note is no memory image.
struct MemoryImageName {
  std::string_view name;
  std::string_view what;
};
constexpr auto kMemoryImageNames = std::to_array<MemoryImageName>({
    {"pagefile.sys", "a Windows page file"},
    {"swapfile.sys", "a Windows swap file"},
    {"hiberfil.sys", "a Windows hibernation file"},
    {"memory.dmp", "a Windows kernel memory dump"},
});
// The suffixes the tools whose memory images have no mark of their own
// write them under: a VMware guest's memory is its bytes as they stood,
// and a Hyper-V saved state's format is its own.
constexpr auto kMemoryImageSuffixes = std::to_array<MemoryImageName>({
    {".vmem", "a VMware memory image"},
    {".vmrs", "a Hyper-V saved state"},
});
constexpr std::string_view kMinidumpFolder = "minidump";

// The secret stores are rows of the one table of places (broad_root.cpp):
// one component is a store wherever it lies, several are one where they
// lie in a row, one that starts at "/" only there, and one that starts at a
// folder found by what it holds (a Windows installation, a profile) only
// where its components begin at such a folder. A store's components,
// lower-cased as they are compared; an absolute one begins with "/".
struct StorePlace {
  std::vector<std::string> parts;
  bool absolute = false;
  PlaceFrom from = PlaceFrom::Written;
};

// A store's component that stands for any one (a Windows profile's name).
constexpr std::string_view kAnyComponent = "*";

const std::vector<StorePlace>& store_places() {
  static const std::vector<StorePlace> places = [] {
    std::vector<StorePlace> out;
    for (const PlaceRow& row : place_rows()) {
      if (row.kind != PlaceKind::Secret) continue;
      StorePlace place{.parts = {},
                       .absolute = row.from == PlaceFrom::Written && row.path.starts_with('/'),
                       .from = row.from};
      if (place.absolute) place.parts.emplace_back("/");
      for (const auto& part : std::filesystem::path(row.path)) {
        if (part != "/") place.parts.push_back(lowered_file_name(part.native()));
      }
      out.push_back(std::move(place));
    }
    return out;
  }();
  return places;
}

bool store_part_matches(const std::string& store, const std::string& lowered) {
  return store == kAnyComponent || store == lowered;
}

// The program's own files beside a user's: the recovery backup setup
// keeps of a file it changes ("<name>.quorvelantrix.bak"), and a staged
// replacement ("." name "." pid "." uuid ".tmp", and the older release's
// "." name ".quorvelantrix.tmp." pid "." counter). They hold what the file
// held, an agent's settings and sign-ins among it.
constexpr std::string_view kOwnBackupSuffix = ".quorvelantrix.bak";
constexpr std::string_view kOwnOlderStagedInfix = ".quorvelantrix.tmp.";
constexpr std::string_view kStagedSuffix = ".tmp";

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Lower-cased, as every name of the deny list is compared.
bool is_own_lowered_file_name(std::string_view n) {
  if (n.ends_with(kOwnBackupSuffix)) return n.size() > kOwnBackupSuffix.size();
  if (!n.starts_with('.')) return false;
  if (const std::size_t infix = n.find(kOwnOlderStagedInfix);
      infix != std::string_view::npos && infix > 1) {
    const std::string_view rest = n.substr(infix + kOwnOlderStagedInfix.size());
    const std::size_t dot = rest.find('.');
    return dot != std::string_view::npos && all_digits(rest.substr(0, dot)) &&
           all_digits(rest.substr(dot + 1));
  }
  // "." name "." pid "." uuid ".tmp", with a name of at least one letter.
  if (!n.ends_with(kStagedSuffix)) return false;
  const std::string_view stem = n.substr(0, n.size() - kStagedSuffix.size());
  const std::size_t uuid_dot = stem.rfind('.');
  if (uuid_dot == std::string_view::npos || uuid_dot == 0) return false;
  const std::size_t pid_dot = stem.rfind('.', uuid_dot - 1);
  return pid_dot != std::string_view::npos && pid_dot > 1 &&
         is_staged_middle(stem.substr(pid_dot + 1));
}

template <std::size_t N>
bool secret_name_equals_any(std::string_view name, const std::array<std::string_view, N>& names) {
  for (std::string_view candidate : names) {
    if (candidate.size() == name.size() && candidate == name) return true;
  }
  return false;
}

// Whether the lower-cased name is one of kSecretNames: a walk asks it of
// every name, so by a search of the names in order.
bool is_listed_secret_name(std::string_view lowered) {
  static const std::vector<std::string_view> sorted = [] {
    std::vector<std::string_view> out(kSecretNames.begin(), kSecretNames.end());
    std::sort(out.begin(), out.end());
    return out;
  }();
  return std::binary_search(sorted.begin(), sorted.end(), lowered);
}

// A component as the deny list compares it; one that is not UTF-8 as it
// is, which no name of the lists is.
std::string lowered_component(const std::string& text) {
  return valid_utf8(text) ? lowered_file_name(text) : text;
}

bool is_lowered_credential_folder_name(std::string_view lowered) {
  for (const StorePlace& place : store_places()) {
    if (place.from == PlaceFrom::Written && !place.absolute && place.parts.size() == 1 &&
        place.parts.front() == lowered) {
      return true;
    }
  }
  return false;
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

// Whether a store that starts at a folder found by what it holds starts
// where its last `n` components of `written` begin: at an absolute folder
// that holds it (blocking).
bool store_starts_before(const StorePlace& place, const std::vector<std::string>& written,
                         std::size_t n) {
  if (place.from == PlaceFrom::Written) return true;
  if (written.size() <= n || written.front() != "/") return false;
  fs::path start;
  for (std::size_t i = 0; i < written.size() - n; ++i) start /= written[i];
  return place_starts_at(place.from, start,
                         std::span<const std::string>(written).subspan(written.size() - n));
}

// The number of components of the store of more than one, or found by what
// its folder holds, that the components end at (`lowered`: lower-cased,
// `written`: as written), each component whole: the one comparison of a
// named file and a walked entry. An absolute store ends them only where it
// is all of them.
std::size_t lowered_ends_store(const std::vector<std::string>& written,
                               const std::vector<std::string>& lowered) {
  for (const StorePlace& place : store_places()) {
    const std::size_t n = place.parts.size();
    if ((n < 2 && place.from == PlaceFrom::Written) || lowered.size() < n ||
        (place.absolute && lowered.size() != n)) {
      continue;
    }
    if (std::equal(place.parts.begin(), place.parts.end(), lowered.end() - n,
                   store_part_matches) &&
        store_starts_before(place, written, n)) {
      return n;
    }
  }
  return 0;
}

// The first secret store of `path`, one component or several, as written;
// `config`: .config counts too.
std::optional<std::string> first_credential_place(const fs::path& path, bool config) {
  std::vector<std::string> written;
  std::vector<std::string> lowered;
  for (const auto& part : path) {
    written.push_back(part.native());
    lowered.push_back(lowered_component(written.back()));
    const std::string& last = lowered.back();
    if (is_lowered_credential_folder_name(last) || (config && last == kConfigFolder)) {
      return written.back();
    }
    if (const std::size_t n = lowered_ends_store(written, lowered); n != 0) {
      std::string out;
      for (std::size_t i = written.size() - n; i < written.size(); ++i) {
        if (!out.empty() && out != "/") out += '/';
        out += written[i];
      }
      return out;
    }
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

// The number of components of `place` when it is the path or one of its
// ancestors.
std::optional<std::size_t> covering_depth(std::span<const std::string> place,
                                          std::span<const std::string> path) {
  if (place.empty() || place.size() > path.size()) return std::nullopt;
  if (!std::equal(place.begin(), place.end(), path.begin())) return std::nullopt;
  return place.size();
}

// How deep a rules place covers the path: a rules file only itself, a
// folder what lies below it.
std::optional<std::size_t> rules_depth(std::span<const std::string> place,
                                       std::span<const std::string> file, bool folder) {
  const auto depth = covering_depth(place, file);
  if (!depth || (*depth == file.size()) == folder) return std::nullopt;
  return depth;
}

std::vector<fs::path> placed_in(const fs::path& folder, const std::vector<fs::path>& relative) {
  std::vector<fs::path> out;
  out.reserve(relative.size());
  for (const fs::path& place : relative) out.push_back(folder / place);
  return out;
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

// A folder is judged as what lies below it: its parts and a last one that
// no name is.
const std::string kBelowFolder(1, '\0');

std::mutex editor_places_mutex;
EditorPlaces (*editor_places_source)() = nullptr;
std::optional<EditorPlaces> editor_places_computed;
std::optional<EditorStateJudge> editor_state_judge_compiled;
// The home folder they were computed for: a process sees one, a test
// process many.
std::optional<std::string> editor_places_home;

}  // namespace

// ---- the editors' places ----

const PlaceResolutions::Status& PlaceResolutions::status(const std::string& path) {
  auto [at, fresh] = statuses_.try_emplace(path);
  if (fresh) at->second.status = fs::status(path, at->second.ec);
  return at->second;
}

const PlaceResolutions::Canonical& PlaceResolutions::canonical(const std::string& path) {
  auto [at, fresh] = canonicals_.try_emplace(path);
  if (fresh) at->second.path = fs::canonical(path, at->second.ec);
  return at->second;
}

namespace {

// `path / part` of one component, as text: a place's leading parts are
// joined for each of dozens of places, and a path's own joining parses
// what it joins.
void join_part(std::string& path, const std::string& part) {
  if (path.empty()) {
    path = part;
  } else if (path.back() == '/') {
    path += part;
  } else {
    path += '/';
    path += part;
  }
}

}  // namespace

fs::path PlaceResolutions::leads_to(const fs::path& place) {
  // std::filesystem::weakly_canonical's own steps, each status and
  // canonical form asked of the memo: the longest leading part that
  // exists made canonical, the rest appended and the whole normalised.
  // Where a step fails the place stands as given. The leading parts are
  // looked at before the whole, which weakly_canonical looks at first: the
  // kernel resolves a path part by part, so the whole fails as the first
  // part that fails does, and most places are below a folder that is not
  // there, which is then looked at once for all of them.
  std::string existing;
  auto part = place.begin();
  for (; part != place.end(); ++part) {
    std::string longer = existing;
    join_part(longer, part->native());
    const Status& looked = status(longer);
    if (!fs::exists(looked.status)) {
      if (!fs::status_known(looked.status)) return place;
      break;
    }
    existing = std::move(longer);
  }
  if (part == place.end()) {
    const Canonical& real = canonical(place.native());
    return real.ec ? place : real.path;
  }
  std::string led;
  if (!existing.empty()) {
    const Canonical& real = canonical(existing);
    if (real.ec) return place;
    led = real.path.native();
  }
  // A canonical path is normal, and stays so with names after it; only a
  // dot, a dot-dot or an empty last part asks for normalising.
  bool normal = true;
  for (; part != place.end(); ++part) {
    const std::string& name = part->native();
    normal = normal && !name.empty() && name != "." && name != "..";
    join_part(led, name);
  }
  fs::path out(std::move(led));
  return normal ? out : out.lexically_normal();
}

fs::path PlaceResolutions::stands_at(const fs::path& place) {
  return leads_to(place.parent_path()) / place.filename();
}

EditorStateJudge::EditorStateJudge(const EditorPlaces& editors) {
  PlaceResolutions resolutions;
  *this = EditorStateJudge(editors, resolutions);
}

EditorStateJudge::EditorStateJudge(const EditorPlaces& editors, PlaceResolutions& resolutions) {
  const auto leads_to = [&](const fs::path& place) { return resolutions.leads_to(place); };
  const auto rules = [&](const std::vector<fs::path>& places) {
    std::vector<RulesPlace> out;
    out.reserve(places.size());
    for (const fs::path& place : places) {
      out.push_back({place_parts(leads_to(place)), place_parts(resolutions.stands_at(place))});
    }
    return out;
  };
  rules_files_ = rules(editors.rules_files);
  rules_folders_ = rules(editors.rules_folders);
  const auto note_last = [&](const std::vector<std::string>& lowered) {
    if (lowered.empty()) return;
    if (std::find(last_names_.begin(), last_names_.end(), lowered.back()) == last_names_.end()) {
      last_names_.push_back(lowered.back());
    }
  };
  for (const fs::path& place : editors.state) {
    StatePlace compiled{place, lowered_parts(place_parts(leads_to(place)))};
    note_last(compiled.lowered);
    note_last(lowered_parts(place_parts(place)));
    state_.push_back(std::move(compiled));
  }
  for (const fs::path& place : editors.folder_rules_files) {
    folder_rules_files_.push_back(place_parts(place));
  }
  for (const fs::path& place : editors.folder_rules_folders) {
    folder_rules_folders_.push_back(place_parts(place));
  }
  for (const fs::path& place : editors.folder_state) {
    folder_state_.push_back(lowered_parts(place_parts(place)));
    note_last(folder_state_.back());
  }
  for (const std::string& prefix : editors.folder_state_prefixes) {
    if (!prefix.empty()) folder_state_prefixes_.push_back(lowered_component(prefix));
  }
}

bool EditorStateJudge::may_end_place(std::string_view lowered_name) const {
  for (const std::string& prefix : folder_state_prefixes_) {
    if (lowered_name.starts_with(prefix)) return true;
  }
  return std::find(last_names_.begin(), last_names_.end(), lowered_name) != last_names_.end();
}

EditorStateJudge::Cover EditorStateJudge::rules_cover(std::span<const std::string> exact) const {
  Cover cover;
  const auto consider = [&](const RulesPlace& place, bool folder) {
    for (const bool standing : {false, true}) {
      const auto depth = rules_depth(standing ? place.stands : place.leads, exact, folder);
      if (!depth) continue;
      cover.depth = std::max(cover.depth.value_or(0), *depth);
      if (standing) cover.standing = std::max(cover.standing, *depth);
    }
  };
  for (const RulesPlace& place : rules_files_) consider(place, false);
  for (const RulesPlace& place : rules_folders_) consider(place, true);
  return cover;
}

// The first state place the path lies in, where it leads, deeper than the
// rules place that stands around it.
std::optional<fs::path> EditorStateJudge::home_state(std::span<const std::string> lowered,
                                                     std::size_t standing) const {
  for (const StatePlace& place : state_) {
    const auto depth = covering_depth(place.lowered, lowered);
    if (depth && *depth > standing) return place.given;
  }
  return std::nullopt;
}

// The editors' places of a folder they work in, at each folder the path
// lies in: the components of the first state place it lies in deeper than
// a rules place of the same folder (or `standing`, the user rules place
// around it).
std::optional<std::size_t> EditorStateJudge::folder_state_depth(
    std::span<const std::string> exact, std::span<const std::string> lowered,
    std::size_t standing) const {
  if (folder_state_.empty() && folder_state_prefixes_.empty()) return std::nullopt;
  const std::size_t size = exact.size();
  for (std::size_t folder = 0; folder < size; ++folder) {
    const auto at = [&](std::span<const std::string> place,
                        std::span<const std::string> in) -> std::optional<std::size_t> {
      const auto depth = covering_depth(place, in.subspan(folder));
      return depth ? std::optional(folder + *depth) : std::nullopt;
    };
    std::size_t here = standing;
    for (const auto& place : folder_rules_files_) {
      if (at(place, exact) == size) here = size;
    }
    for (const auto& place : folder_rules_folders_) {
      const auto depth = at(place, exact);
      if (depth && *depth < size) here = std::max(here, *depth);
    }
    for (const auto& place : folder_state_) {
      const auto depth = at(place, lowered);
      if (depth && *depth > here) return depth;
    }
    for (const std::string& prefix : folder_state_prefixes_) {
      if (folder + 1 > here && lowered[folder].starts_with(prefix)) return folder + 1;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> EditorStateJudge::state_of(const fs::path& resolved, bool folder) const {
  std::vector<std::string> exact = place_parts(resolved);
  if (folder) exact.push_back(kBelowFolder);
  const std::vector<std::string> lowered = lowered_parts(exact);
  const Cover rules = rules_cover(exact);
  if (auto state = home_state(lowered, rules.standing)) return state;
  if (const auto depth = folder_state_depth(exact, lowered, rules.standing)) {
    return leading_components(resolved, *depth);
  }
  return std::nullopt;
}

void install_editor_places(EditorPlaces (*compute)()) {
  const std::lock_guard lock(editor_places_mutex);
  if (editor_places_source == compute) return;
  editor_places_source = compute;
  editor_places_computed.reset();
  editor_state_judge_compiled.reset();
}

namespace {

const EditorPlaces& editor_places_locked() {
  const auto& home = current_settings().home;
  if (editor_places_computed && editor_places_home != home) {
    editor_places_computed.reset();
    editor_state_judge_compiled.reset();
  }
  if (!editor_places_computed) {
    editor_places_home = home;
    editor_places_computed = editor_places_source ? editor_places_source() : EditorPlaces{};
  }
  return *editor_places_computed;
}

}  // namespace

const EditorPlaces& editor_places() {
  const std::lock_guard lock(editor_places_mutex);
  return editor_places_locked();
}

const EditorStateJudge& editor_state_judge() {
  const std::lock_guard lock(editor_places_mutex);
  const EditorPlaces& places = editor_places_locked();
  if (!editor_state_judge_compiled) editor_state_judge_compiled.emplace(places);
  return *editor_state_judge_compiled;
}

std::optional<fs::path> editor_state_of_folder(const fs::path& resolved) {
  return editor_state_judge().state_of(resolved, true);
}

std::optional<BroadRootFinding> broad_project_root(const fs::path& root) {
  if (broad_roots_allowed()) return std::nullopt;
  return broad_project_root(root, KnownPlaces::look_up());
}

std::optional<BroadRootFinding> broad_project_root(const fs::path& root, const KnownPlaces& known) {
  if (broad_roots_allowed()) return std::nullopt;
  std::error_code ec;
  const fs::path canonical = fs::canonical(root, ec);
  return broad_root_finding(root, ec ? root : canonical, known);
}

std::string describe_editor_state(const std::string& place, bool is_place) {
  return (is_place ? "it is '" : "it lies in '") + place +
         "', where an agent keeps its own settings, MCP configuration, sign-in, history, "
         "sessions and transcripts; only its rules files and its skills, commands, agents, "
         "prompts and rules folders are read there";
}

// ---- the deny list ----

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
  if (is_listed_secret_name(n)) return true;
  if (memory_image_lowered_file_name(n)) return true;
  if (is_own_lowered_file_name(n)) return true;
  if (n.starts_with(".env.") && !secret_name_equals_any(n, kKeptEnvNames)) return true;
  if (n.starts_with(kServiceAccountPrefix) && n.ends_with(kServiceAccountSuffix)) return true;
  // Every name a walk meets is asked; nearly all differ from each suffix
  // in their last byte already.
  for (std::string_view suffix : kSecretSuffixes) {
    if (!n.empty() && n.back() == suffix.back() && n.ends_with(suffix)) return true;
  }
  for (std::string_view prefix : kSecretPrefixes) {
    if (n.starts_with(prefix)) return true;
  }
  return false;
}

std::optional<std::string_view> memory_image_lowered_file_name(std::string_view lowered) {
  // Every name a walk meets is asked; all end in 's', 'p' or 'm'.
  if (lowered.empty() || (lowered.back() != 's' && lowered.back() != 'p' && lowered.back() != 'm')) {
    return std::nullopt;
  }
  for (const MemoryImageName& known : kMemoryImageNames) {
    if (lowered == known.name) return known.what;
  }
  for (const MemoryImageName& known : kMemoryImageSuffixes) {
    if (lowered.size() > known.name.size() && lowered.ends_with(known.name)) return known.what;
  }
  return std::nullopt;
}

std::optional<std::string> memory_image_mark_of(const fs::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || !valid_utf8(name)) return std::nullopt;
  const std::string lowered = lowered_file_name(name);
  if (auto what = memory_image_lowered_file_name(lowered)) {
    return "'" + name + "', " + std::string(*what);
  }
  if (!is_secret_lowered_name_below(kMinidumpFolder, lowered)) return std::nullopt;
  const auto folder = first_component_where(
      path.parent_path(), [](std::string_view part) { return part == kMinidumpFolder; });
  if (!folder) return std::nullopt;
  return "'" + name + "' in '" + *folder + "', a Windows minidump";
}

bool is_secret_file_name(std::string_view name) {
  return is_secret_lowered_file_name(lowered_file_name(name));
}

bool is_own_file_name(std::string_view name) {
  return is_own_lowered_file_name(lowered_file_name(name));
}

bool is_secret_lowered_name_below(std::string_view lowered_folder, std::string_view lowered) {
  for (const SecretBelow& rule : kSecretsBelow) {
    if (lowered_folder == rule.folder && is_named_below(rule, lowered)) return true;
  }
  return false;
}

bool is_secret_lowered_name_below_a_folder(std::string_view lowered) {
  for (const SecretBelow& rule : kSecretsBelow) {
    if (is_named_below(rule, lowered)) return true;
  }
  return false;
}

bool is_sensitive_folder_name(std::string_view name) {
  // Each walk asks it of every entry; only a name that starts with a dot
  // lower-cases to one that does.
  if (!name.starts_with('.')) return false;
  return is_lowered_sensitive_folder_name(lowered_file_name(name));
}

bool is_credential_folder_name(std::string_view name) {
  if (!name.starts_with('.')) return false;
  return is_lowered_credential_folder_name(lowered_file_name(name));
}

bool is_settings_folder_name(std::string_view name) {
  return lowered_file_name(name) == kConfigFolder;
}

std::vector<fs::path> secret_store_folders(const fs::path& home) {
  std::vector<fs::path> out;
  for (const PlaceRow& row : place_rows()) {
    // A store with a component of any name, or found by what a folder
    // holds, is no one folder.
    if (row.kind != PlaceKind::Secret || row.from != PlaceFrom::Written ||
        row.path.find(kAnyComponent) != std::string_view::npos) {
      continue;
    }
    out.push_back(row.path.starts_with('/') ? fs::path(row.path) : home / row.path);
  }
  out.push_back(home / kConfigFolder);
  return out;
}

std::optional<std::string> credential_folder_in(const fs::path& path) {
  return first_credential_place(path, false);
}

std::optional<std::string> sensitive_folder_in(const fs::path& path) {
  return first_credential_place(path, true);
}

bool may_end_sensitive_place(std::string_view lowered_name) {
  // A walk asks it of every entry: the few last names, once.
  static const std::vector<std::string> last_names = [] {
    std::vector<std::string> out;
    for (const StorePlace& place : store_places()) {
      if ((place.parts.size() > 1 || place.from != PlaceFrom::Written) &&
          std::find(out.begin(), out.end(), place.parts.back()) == out.end()) {
        out.push_back(place.parts.back());
      }
    }
    return out;
  }();
  return std::find(last_names.begin(), last_names.end(), lowered_name) != last_names.end();
}

bool is_sensitive_place_ending(std::string_view lowered_name, std::string_view path) {
  if (!may_end_sensitive_place(lowered_name)) return false;
  // Rare (the entry is named as the place's last folder), so its parts are
  // lowered as a named file's are.
  std::vector<std::string> written;
  std::vector<std::string> lowered;
  for (const auto& part : fs::path(std::string(path))) {
    if (part.empty() || part == ".") continue;
    written.push_back(part.native());
    lowered.push_back(lowered_component(written.back()));
  }
  return lowered_ends_store(written, lowered) != 0;
}

std::optional<std::string> secret_mark_of(const fs::path& path) {
  if (auto folder = credential_folder_in(path.parent_path())) return folder;
  const std::string name = path.filename().native();
  if (name.empty() || !valid_utf8(name)) return std::nullopt;
  const std::string lowered = lowered_file_name(name);
  if (is_secret_lowered_file_name(lowered)) return name;
  if (!is_secret_lowered_name_below_a_folder(lowered)) return std::nullopt;
  const bool below_its_folder =
      first_component_where(path.parent_path(), [&](std::string_view folder) {
        return is_secret_lowered_name_below(folder, lowered);
      }).has_value();
  if (below_its_folder) return name;
  return std::nullopt;
}

// ---- the places ----

std::optional<std::string> git_folder_at_or_above(const fs::path& folder) {
  std::vector<std::string> parts;
  for (const fs::path& part : folder) {
    const std::string& text = part.native();
    if (text.empty() || text == ".") continue;
    parts.push_back(text);
    if (is_git_folder_name(text)) return text;
  }
  if (!folder.is_absolute()) return std::nullopt;
  // The deepest first: a bare repository is known only by what it holds.
  for (std::size_t n = parts.size(); n > 1; --n) {
    fs::path at;
    for (std::size_t i = 0; i < n; ++i) at /= parts[i];
    if (is_git_folder(parts[n - 1], at)) return at.string();
  }
  return std::nullopt;
}

bool is_git_folder(std::string_view name, const fs::path& path) {
  return is_git_folder_name(name) || is_git_repository_folder(path);
}

std::optional<std::string> git_folder_of(const fs::path& resolved) {
  const std::string name = resolved.filename().native();
  if (is_git_folder_name(name)) return name;
  return git_folder_at_or_above(resolved.parent_path());
}

bool is_git_folder_name(std::string_view name) {
  return name.size() == 4 && name[0] == '.' && (name[1] | 0x20) == 'g' &&
         (name[2] | 0x20) == 'i' && (name[3] | 0x20) == 't';
}

std::optional<UploadPlaceRefusal> upload_place_refusal(const fs::path& resolved,
                                                       const UploadPlaces& places) {
  std::vector<std::string> exact = place_parts(resolved);
  std::vector<std::string> lowered = lowered_parts(exact);
  const EditorPlaces& editors = places.editors;
  // The two judges' places and the project root lie below the same few
  // folders, each looked at once.
  PlaceResolutions resolutions;
  const EditorStateJudge judge(editors, resolutions);
  const bool rooted = places.project_root && !places.project_root->empty();
  const EditorStateJudge::Cover rules = judge.rules_cover(exact);
  std::optional<fs::path> state = judge.home_state(lowered, rules.standing);
  if (!state && rooted && !editors.folder_state.empty()) {
    // The editors' places of a folder they work in, at the bound project
    // with every link on their way followed as the home folder's are; the
    // user rules place standing around the file is taken back by no state
    // shallower than it.
    const fs::path& root = *places.project_root;
    const EditorStateJudge at_root(
        EditorPlaces{.rules_files = placed_in(root, editors.folder_rules_files),
                     .rules_folders = placed_in(root, editors.folder_rules_folders),
                     .state = placed_in(root, editors.folder_state)},
        resolutions);
    state =
        at_root.home_state(lowered, std::max(rules.standing, at_root.rules_cover(exact).standing));
  }
  if (!state) {
    if (const auto depth = judge.folder_state_depth(exact, lowered, rules.standing)) {
      state = leading_components(resolved, *depth);
    }
  }
  if (state) {
    const bool is_place = place_parts(*state).size() == exact.size();
    return UploadPlaceRefusal{UploadDenial::EditorState, state->string(), {}, is_place};
  }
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
  // A Git folder's own files hold the whole history, a key committed and
  // deleted again among it, wherever the folder lies and whatever opt-in.
  if (auto git = git_folder_of(resolved)) {
    return UploadPlaceRefusal{UploadDenial::SensitiveFolder, std::move(*git)};
  }
  if (places.anywhere || by_rules) return std::nullopt;
  // A bound folder too broad to index (the home folder, "/") is no project
  // to read from either.
  if (rooted && !places.root_judged) {
    const fs::path& root = *places.project_root;
    if (auto broad =
            places.known ? broad_project_root(root, *places.known) : broad_project_root(root)) {
      return UploadPlaceRefusal{
          places.editor_rules ? UploadDenial::BroadRootAndEditorRules : UploadDenial::BroadRoot,
          places.project_root->string(), describe_broad_root_reason(*broad), broad->refuses_below};
    }
  }
  if (rooted && covering_depth(place_parts(resolutions.leads_to(*places.project_root)), exact)) {
    return std::nullopt;
  }
  return UploadPlaceRefusal{
      places.editor_rules ? UploadDenial::OutsideRootAndEditorRules : UploadDenial::OutsideRoot,
      rooted ? places.project_root->string() : std::string()};
}

}  // namespace qx::types

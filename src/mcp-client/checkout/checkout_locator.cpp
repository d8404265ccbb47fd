/*
 * Reduces a checkout path to one spelling and hashes it with the installation id, so that a
 * request can name a checkout by digest. The normalising is pure text work: it never looks at the
 * disk and resolves no links. Request scopes and the sync bridge both take their locator from
 * compute_checkout_locator, the bridge only after an installation identity and a checkout guard
 * have been obtained. The remaining functions test repository addresses and build the query for a
 * project's file list.
 */
#include "mcp-client/checkout/checkout_locator.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "mcp-client/percent_encoding.hpp"
#include "mcp-client/readiness/machine_identity.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-types/digest/digest.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {

namespace {

constexpr std::size_t kMaxCheckoutPathBytes = 32768;
constexpr std::size_t kMaxRepositoryUrlBytes = 8192;

// Only ASCII letters are folded; other bytes must match exactly.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         types::ascii_lowercase(text.substr(0, prefix.size())) == types::ascii_lowercase(prefix);
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The form decides how much of the path counts as its root, which ".." may not remove.
enum class RootForm { Network, Posix, Drive };

}  // namespace

// For example, "C:\Work\..\src\" becomes "c:/src". Only the drive letter changes case; the other
// segments keep theirs, so paths that differ there stay different.
std::optional<std::string> normalize_checkout_path(std::string_view path) {
  std::string text(types::trim_white_space(path));
  if (text.empty()) return std::nullopt;
  // Separators are unified before any prefix is tested, so the tests below need only the "/"
  // spelling.
  std::replace(text.begin(), text.end(), '\\', '/');
  if (text.size() > kMaxCheckoutPathBytes) return std::nullopt;
  if (types::has_control_character(text)) return std::nullopt;

  std::string_view rest = text;
  // Declared out here because rest, and later the segments in kept, may point into it until the
  // result is joined.
  std::string unc;
  // "//?/UNC/srv/share/a" becomes "//srv/share/a". This test must precede the plain "//?/" one,
  // which would leave "UNC/srv/share/a", a path with no root that is then refused.
  if (starts_with_ignoring_case(rest, "//?/UNC/")) {
    unc = "//" + std::string(rest.substr(8));
    rest = unc;
  } else if (rest.starts_with("//?/")) {
    if (rest.size() == 4) return std::nullopt;
    rest.remove_prefix(4);
  } else if (rest.starts_with("//./")) {
    return std::nullopt;
  }

  RootForm form;
  std::string root;
  // The network form is tested before the POSIX one because "//" also starts with "/".
  if (rest.starts_with("//")) {
    form = RootForm::Network;
    root = "//";
    rest.remove_prefix(2);
  } else if (rest.starts_with('/')) {
    form = RootForm::Posix;
    root = "/";
    rest.remove_prefix(1);
  } else if (rest.size() >= 3 && is_ascii_letter(rest[0]) && rest[1] == ':' && rest[2] == '/') {
    form = RootForm::Drive;
    root = types::ascii_lowercase(rest.substr(0, 1)) + ":/";
    rest.remove_prefix(3);
  } else {
    return std::nullopt;
  }

  // Server and share are the root of a network path: ".." never removes them.
  const std::size_t root_segments = form == RootForm::Network ? 2 : 0;
  // Works as a stack: an ordinary segment is pushed and ".." pops the last one.
  std::vector<std::string_view> kept;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      // Climbing above the root refuses the whole path, whereas open_path_without_symlinks drops
      // such a "..". Both "/.." and "//srv/share/.." end here.
      if (kept.size() <= root_segments) return std::nullopt;
      kept.pop_back();
      continue;
    }
    kept.push_back(segment);
  }
  if (form == RootForm::Network && kept.size() < 2) return std::nullopt;

  std::string out = std::move(root);
  // The separator goes only between segments, so a path with none left is just its root, "/" or
  // "c:/".
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out;
}

// Spellings that normalise alike share a locator: under one installation "C:\src" and "c:/src/"
// give the same digest. The label, the order and the NUL separators are all hashed, so changing
// any of them changes the locators.
std::optional<std::string> compute_checkout_locator(const types::Uuid& installation_id,
                                                    std::string_view checkout_path) {
  auto normalized = normalize_checkout_path(checkout_path);
  if (!normalized) return std::nullopt;
  std::string preimage = "quorvelantrix-checkout-locator-v1";
  preimage += '\0';
  preimage += installation_id.to_string();
  preimage += '\0';
  preimage += *normalized;
  return "checkout-locator-v1:" + types::sha256_hex(preimage);
}

// A test of the text alone; nothing is decoded, rewritten or looked up.
bool is_canonical_repository_url(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() > kMaxRepositoryUrlBytes || !url.starts_with(kScheme)) return false;
  if (types::trim_white_space(url).size() != url.size()) return false;
  if (types::has_control_character(url)) return false;
  if (url.find_first_of("?#") != std::string_view::npos) return false;
  const std::string_view rest = url.substr(kScheme.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view host = rest.substr(0, slash);
  if (host.empty() || host.find('@') != std::string_view::npos) return false;
  return slash + 1 < rest.size();
}

std::optional<std::string> sanitize_repository_url(std::string_view url) {
  if (!is_canonical_repository_url(url)) return std::nullopt;
  return std::string(url);
}

std::optional<RequestCheckoutScope> request_checkout_scope(
    const std::optional<types::Uuid>& installation, std::string_view path) {
  // The caller check comes first, so without an approved installation the path is not examined at
  // all.
  const auto named = installation_for_caller(installation);
  if (!named) return std::nullopt;
  auto locator = compute_checkout_locator(*named, path);
  if (!locator) return std::nullopt;
  // The id returned is the one hashed into the locator, so the two members belong together.
  return RequestCheckoutScope{std::move(*locator), *named};
}

std::optional<RequestCheckoutScope> checkout_locator_for_path(std::string_view path) {
  return request_checkout_scope(resolve_installation_id(), path);
}

Result<ManagedSyncBridgeCheckout, types::ClientError> managed_sync_bridge_checkout(
    const std::filesystem::path& checkout, const types::Uuid& project_id,
    const types::Uuid& workspace_id) {
  using types::ClientError;
  const auto installation = resolve_installation_id();
  if (!installation) {
    return qx::err(ClientError::Validation{"Managed sync bridge requires an installation identity"});
  }
  // The guard can fail in two ways: its own error is passed on unchanged, while an empty result
  // becomes the validation error below.
  auto guard = resolve_ingest_checkout_guard(checkout, project_id, workspace_id);
  if (!guard) return qx::err(std::move(guard).error());
  if (!*guard) {
    return qx::err(
        ClientError::Validation{"Managed sync bridge requires a validated checkout identity"});
  }
  // The locator comes from the path as the caller spelled it, so a request matches this record
  // only if its path normalises to the same text.
  auto locator = compute_checkout_locator(*installation, checkout.native());
  if (!locator) {
    return qx::err(ClientError::Validation{
        "Managed sync bridge checkout path cannot be converted to a safe locator"});
  }
  return ManagedSyncBridgeCheckout{std::move(**guard), std::move(*locator), project_id,
                                   workspace_id};
}

Result<CheckoutSnapshot, types::ClientError> build_sync_bridge_checkout(
    const std::filesystem::path& checkout, const types::Uuid& project_id,
    const types::Uuid& workspace_id) {
  auto managed = managed_sync_bridge_checkout(checkout, project_id, workspace_id);
  if (!managed) return qx::err(std::move(managed).error());
  // Refers into managed, a local value, so the members can be moved out below.
  CheckoutProvenance& p = managed->guard.provenance;
  // The values are given by position and must follow the order of CheckoutSnapshot's fields.
  // Several neighbours are text, so a swapped pair could go unnoticed by the compiler.
  return CheckoutSnapshot{std::move(p.checkout_id),
                          std::move(managed->checkout_locator),
                          project_id,
                          workspace_id,
                          std::move(p.repository_fingerprint),
                          std::move(p.repository_identity),
                          std::move(p.git_ref_kind),
                          std::move(p.git_branch),
                          std::move(p.git_commit_sha),
                          std::move(p.git_commit_timestamp),
                          p.is_default_branch,
                          p.dirty,
                          std::move(p.captured_at)};
}

std::string project_files_query_path(const types::Uuid& project_id,
                                     std::optional<std::uint64_t> page,
                                     std::optional<std::uint64_t> page_size,
                                     std::optional<std::string_view> path_pattern,
                                     std::optional<std::string_view> sort_by,
                                     std::optional<std::string_view> sort_order,
                                     const std::optional<RequestCheckoutScope>& checkout) {
  std::vector<std::string> params;
  // Either value brings in both parameters: a page without a size uses a limit of 100, and a size
  // without a page starts at offset 0.
  if (page || page_size) {
    // The service reads both as signed 64-bit numbers: a far page asks for
    // the last offset it can name instead of wrapping round to a near one.
    constexpr std::uint64_t kMaxQueryNumber = INT64_MAX;
    // A size of 0 is raised to 1, which also keeps the division below from dividing by zero.
    const std::uint64_t limit =
        page_size ? std::clamp<std::uint64_t>(*page_size, 1, kMaxQueryNumber) : 100;
    // Pages count from 1, and page 0 is treated as page 1. Page 3 of size 50 gives two steps and
    // offset 100.
    const std::uint64_t steps = page && *page > 1 ? *page - 1 : 0;
    // Dividing first detects a product that is too large without computing it. With limit 100,
    // more than 92233720368547758 steps give the maximum offset.
    const std::uint64_t offset = steps > kMaxQueryNumber / limit ? kMaxQueryNumber : steps * limit;
    params.push_back("limit=" + std::to_string(limit));
    params.push_back("offset=" + std::to_string(offset));
  }
  if (path_pattern) params.push_back("path_pattern=" + percent_encode_component(*path_pattern));
  if (sort_by) params.push_back("sort_by=" + percent_encode_component(*sort_by));
  if (sort_order) params.push_back("sort_order=" + percent_encode_component(*sort_order));
  if (checkout) {
    // A UUID's digits and hyphens need no escaping; the locator contains ":" and goes through the
    // encoder.
    params.push_back("installation_id=" + checkout->installation_id.to_string());
    params.push_back("checkout_locator=" + percent_encode_component(checkout->checkout_locator));
  }
  std::string path = "/projects/" + project_id.to_string() + "/files";
  // The first parameter follows "?" and later ones "&"; with none, the bare path is returned.
  for (std::size_t i = 0; i < params.size(); ++i) path += (i == 0 ? "?" : "&") + params[i];
  return path;
}

}  // namespace qx::client

// Arbitrary bytes as the files that bind a folder: the global
// "mappings.json" in HOME and, after a NUL, the checkout's own
// ".quorvelantrix/config.json". The checkout is "work" in the scratch folder
// (HOME), a Git checkout with a fixed fingerprint and origin, so that entries
// naming "~/work" (or folders below it) reach every identity check. Each
// lookup runs through the files and on the parsed entries.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "mcp-session/auto_init.hpp"
#include "mcp-session/binding_files.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qx::session;
using nlohmann::json;

constexpr std::string_view kFingerprint = "git-common-dir-v1:6f1c3a52-1b7e-4a0e-9a43-2d8c6f0e5b11";
constexpr std::string_view kRemote = "git-remote-v1:127.0.0.1/acme/app";

void make_checkout(const fs::path& work) {
  fs::create_directories(work / ".git" / "quorvelantrix");
  fs::create_directories(work / "sub" / "deeper");
  fs::create_directories(work / ".quorvelantrix");
  fuzz::write_file(work / ".git" / "config",
                   "[core]\n\tbare = false\n[remote \"origin\"]\n"
                   "\turl = https://127.0.0.1/acme/app.git\n");
  fuzz::write_file(work / ".git" / "quorvelantrix" / "repository-id", kFingerprint);
}

const json* mapping_entries(const json& document) {
  if (document.is_array()) return &document;
  const json* list = qx::types::json_member(document, "mappings");
  return list != nullptr && list->is_array() ? list : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& home = fuzz::scratch_folder("mappings");
  const fs::path work = home / "work";
  static const bool made = (make_checkout(work), true);
  (void)made;

  const std::string_view text = fuzz::as_text(data, size);
  const std::vector<std::string_view> parts = fuzz::split_parts(text);
  const auto mappings = global_mappings_path();
  fuzz::require(mappings && mappings->string().starts_with(home.string()));
  fs::create_directories(mappings->parent_path());
  fuzz::write_file(*mappings, parts[0]);
  const fs::path config = work / ".quorvelantrix" / "config.json";
  std::error_code ec;
  if (parts.size() > 1) {
    fuzz::write_file(config, parts[1]);
  } else {
    fs::remove(config, ec);
  }

  const json document = json::parse(parts[0], nullptr, false);
  const json* entries = document.is_discarded() ? nullptr : mapping_entries(document);

  std::vector<std::string> folders{work.string(), (work / "sub" / "deeper").string(),
                                   (home / "elsewhere").string()};
  const CheckoutIdentityFacts facts{std::string(kFingerprint),
                                    derive_checkout_id(work, kFingerprint),
                                    std::string(kRemote), CheckoutIdentityKind::Git};
  const qx::types::Uuid workspace = *qx::types::Uuid::parse("0b9d3a56-0c2e-4f7a-8d35-0f3a1c2b4d5e");
  for (const std::string& folder : folders) {
    for (bool exact : {true, false}) {
      const json* selected = entries ? select_folder_mapping(*entries, folder, exact) : nullptr;
      std::optional<FolderBinding> from_entries;
      if (selected != nullptr) {
        from_entries = folder_binding_from_mapping(*selected, folder);
        (void)mapping_matches_checkout(*selected, folder, workspace, std::nullopt, facts, false);
        (void)checkout_id_from_binding_object(*selected, "path", folder, kFingerprint,
                                              CheckoutIdentityKind::Git);
      }
      // The lookup through the file finds what the parsed entries give.
      fuzz::require(lookup_global_mapping(folder, exact) == from_entries);
    }
    (void)existing_checkout_id(folder, kFingerprint, CheckoutIdentityKind::Git, mappings);
    (void)auto_init_checkout(folder);
    (void)read_checkout_local_binding(folder);
    (void)read_checkout_binding_for_hook(folder, std::nullopt, std::nullopt);
  }
  return 0;
}

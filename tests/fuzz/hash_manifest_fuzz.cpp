// Arbitrary bytes as a scoped hash manifest. Read as a file under the scope
// it names (and under another, which must find nothing), then written back
// the way a scan writes it: what is written reads back as the same maps.
// The lookups a scan makes of the maps run on every path they hold.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "mcp-client/ingest/ingest_manifest.hpp"
#include "mcp-types/json/json_record.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qx::client;

HashManifestScope scope_of(const ScopedHashManifest& file) {
  return {file.project_id, file.workspace_id, file.checkout_root, file.checkout_identity,
          std::string(64, 'c')};
}

void look_up(const HashManifestMaps& maps) {
  FingerprintObservation observation;
  observation.trusted = true;
  for (const auto& [path, hash] : maps.hashes) {
    (void)manifest_entry_state(maps, path);
    (void)content_hash_changed(maps.hashes, path, "fn main() {}\n", false);
    if (auto found = maps.fingerprints.find(path); found != maps.fingerprints.end()) {
      observation.fingerprint = found->second;
      fuzz::require(fingerprint_stat_clean(observation, &maps, path, false));
      fuzz::require(!fingerprint_stat_clean(observation, &maps, path, true));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& scratch = fuzz::scratch_folder("hash_manifest");
  const std::string_view text = fuzz::as_text(data, size);
  const fs::path manifest = scratch / "manifest.json";
  fuzz::write_file(manifest, text);

  const auto decoded = qx::types::json::from_text<ScopedHashManifest>(text);
  HashManifestScope scope = decoded ? scope_of(*decoded) : HashManifestScope{};
  const HashManifestMaps maps = load_scoped_hash_manifest(manifest, scope);
  look_up(maps);

  HashManifestScope other = scope;
  other.checkout_root += "/elsewhere";
  fuzz::require(load_scoped_hash_manifest(manifest, other) == HashManifestMaps{});

  if (auto written = hash_manifest_text(scope, maps)) {
    fuzz::write_file(manifest, *written);
    fuzz::require(load_scoped_hash_manifest(manifest, scope) == maps);
  }
  return 0;
}

// Arbitrary bytes through the compressed-content judge, from memory and
// from a descriptor: whatever libarchive makes of them, the judge ends
// within the bounds, a finding says what it is or why the bytes cannot be
// judged, and the two reads agree.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "mcp-types/key_check/compressed_content.hpp"

namespace {

std::string verdict(const std::optional<qx::types::CompressedFinding>& found) {
  if (!found) return "";
  if (found->secret) {
    fuzz::require(!found->secret->what.empty());
    return std::string(found->secret->what);
  }
  fuzz::require(!found->not_judged.empty());
  return "not judged: " + found->not_judged;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qx::types;
  const std::string_view bytes = fuzz::as_text(data, size);
  const std::string from_memory = verdict(compressed_content_of(bytes));

  const int fd = ::memfd_create("compressed-fuzz", MFD_CLOEXEC);
  fuzz::require(fd >= 0);
  fuzz::require(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
  const std::string from_file = verdict(compressed_content_of_file(fd, bytes.size()));
  ::close(fd);
  fuzz::require(from_memory == from_file);
  return 0;
}

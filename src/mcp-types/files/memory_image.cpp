#include "mcp-types/files/memory_image.hpp"

#include <array>
#include <cstdint>

namespace qx::types {

namespace {

unsigned byte_at(std::string_view bytes, std::size_t i) {
  return static_cast<unsigned char>(bytes[i]);
}

// A word of `size` bytes at `at`, in the byte order given.
std::uint32_t word_at(std::string_view bytes, std::size_t at, std::size_t size, bool little) {
  std::uint32_t out = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned b = byte_at(bytes, little ? at + size - 1 - i : at + i);
    out = (out << 8) | b;
  }
  return out;
}

// A header's marks are letters a text may begin with too ("wake", "RSTR");
// the words after them are binary, small numbers with zero bytes, which no
// text holds.
bool zero_byte_in(std::string_view bytes, std::size_t from, std::size_t to) {
  if (bytes.size() < to) return false;
  return bytes.substr(from, to - from).find('\0') != std::string_view::npos;
}

// ELF's e_type, at 16 in the order e_ident[5] names (1: little, 2: big).
constexpr unsigned kElfCore = 4;
bool is_elf_core(std::string_view b) {
  if (b.size() < 18 || !b.starts_with("\177ELF")) return false;
  const unsigned order = byte_at(b, 5);
  if (order != 1 && order != 2) return false;
  return word_at(b, 16, 2, order == 1) == kElfCore;
}

// Mach-O's filetype, the word after its magic, CPU type and subtype.
constexpr std::uint32_t kMachCore = 4;
bool is_mach_o_core(std::string_view b) {
  if (b.size() < 16) return false;
  const std::string_view magic = b.substr(0, 4);
  const bool little = magic == "\xce\xfa\xed\xfe" || magic == "\xcf\xfa\xed\xfe";
  const bool big = magic == "\xfe\xed\xfa\xce" || magic == "\xfe\xed\xfa\xcf";
  return (little || big) && word_at(b, 12, 4, little) == kMachCore;
}

// MINIDUMP_HEADER: its signature, then a version whose low word is
// MINIDUMP_VERSION (0xa793), little-endian.
bool is_minidump(std::string_view b) {
  return b.size() >= 8 && b.starts_with("MDMP") && b.substr(4, 2) == "\x93\xa7";
}

// A full or kernel memory dump: "PAGE" then "DUMP" (32-bit) or "DU64".
bool is_kernel_dump(std::string_view b) {
  return (b.starts_with("PAGEDUMP") || b.starts_with("PAGEDU64")) && zero_byte_in(b, 8, 16);
}

// The hibernation file's header, as it is written, while it is being
// restored, and after a resume.
constexpr auto kHibernationMarks =
    std::to_array<std::string_view>({"hibr", "HIBR", "wake", "WAKE", "RSTR", "rstr"});
bool is_hibernation_file(std::string_view b) {
  for (std::string_view mark : kHibernationMarks) {
    if (b.starts_with(mark)) return zero_byte_in(b, 4, 16);
  }
  return false;
}

// A swap area's signature ends its first page, of whatever size the
// system's pages are; a hibernation image written to it takes the
// signature's place until the machine resumes.
constexpr auto kPageSizes = std::to_array<std::size_t>({4096, 8192, 16384, 65536});
constexpr std::size_t kSwapMarkBytes = 10;
constexpr auto kSwapMarks = std::to_array<std::string_view>({"SWAPSPACE2", "SWAP-SPACE"});
constexpr auto kSuspendedSwapMarks =
    std::to_array<std::string_view>({"S1SUSPEND", "S2SUSPEND", "ULSUSPEND", "LINHIB0001"});

std::optional<std::string_view> swap_area_of(std::string_view b) {
  for (const std::size_t page : kPageSizes) {
    if (b.size() < page) break;
    const std::string_view tail = b.substr(page - kSwapMarkBytes, kSwapMarkBytes);
    for (std::string_view mark : kSwapMarks) {
      if (tail == mark) return "a Linux swap area";
    }
    for (std::string_view mark : kSuspendedSwapMarks) {
      if (tail.starts_with(mark)) return "a Linux swap area holding a hibernation image";
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> memory_image_of(std::string_view start) {
  if (start.size() < 4) return std::nullopt;
  if (is_elf_core(start)) return "an ELF core dump";
  if (is_mach_o_core(start)) return "a Mach-O core dump";
  if (is_minidump(start)) return "a Windows minidump";
  if (is_kernel_dump(start)) return "a Windows kernel memory dump";
  if (is_hibernation_file(start)) return "a Windows hibernation file";
  return swap_area_of(start);
}

}  // namespace qx::types

#include "mcp-types/files/memory_image.hpp"

#include <array>
#include <cstdint>

namespace qx::types {

namespace {

using namespace std::string_view_literals;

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
constexpr auto kPageSizes = std::to_array<std::size_t>({4096, 8192, 16384, 32768, 65536});
constexpr std::size_t kSwapMarkBytes = 10;
constexpr auto kSwapMarks = std::to_array<std::string_view>({"SWAPSPACE2", "SWAP-SPACE"});
constexpr auto kSuspendedSwapMarks =
    std::to_array<std::string_view>({"S1SUSPEND", "S2SUSPEND", "ULSUSPEND", "LINHIB0001"});

template <std::size_t N>
bool page_ends_with(std::string_view b, const std::array<std::string_view, N>& marks) {
  for (const std::size_t page : kPageSizes) {
    if (b.size() < page) break;
    const std::string_view tail = b.substr(page - kSwapMarkBytes, kSwapMarkBytes);
    for (std::string_view mark : marks) {
      if (tail.starts_with(mark)) return true;
    }
  }
  return false;
}
bool is_swap_area(std::string_view b) { return page_ends_with(b, kSwapMarks); }
bool is_suspended_swap_area(std::string_view b) { return page_ends_with(b, kSuspendedSwapMarks); }

bool mark_at(std::string_view b, std::size_t at, std::string_view mark) {
  return b.size() >= at + mark.size() && b.substr(at, mark.size()) == mark;
}

// A heap dump of the JVM (what -XX:+HeapDumpOnOutOfMemoryError and jmap
// write): "JAVA PROFILE 1.0.x" and its terminating zero.
bool is_hprof(std::string_view b) {
  return b.size() >= 19 && b.starts_with("JAVA PROFILE 1.0.") && b[17] >= '1' && b[17] <= '9' &&
         b[18] == '\0';
}

// dotnet-gcdump's heap graph: a FastSerialization stream from its first
// byte (a trace's begins "Nettrace" first).
bool is_gcdump(std::string_view b) { return mark_at(b, 0, "\x14\0\0\0!FastSerialization.1"sv); }

// VMware's suspended and snapshot states (.vmss, .vmsn): one of the
// checkpoint format's magic words, little-endian.
bool is_vmware_state(std::string_view b) {
  for (std::string_view magic : {"\xd0\xbe\xd2\xbe"sv, "\xd1\xba\xd1\xba"sv, "\xd2\xbe\xd2\xbe"sv,
                                 "\xd3\xbe\xd3\xbe"sv}) {
    if (b.starts_with(magic)) return zero_byte_in(b, 4, 12);
  }
  return false;
}

bool is_virtualbox_state(std::string_view b) { return b.starts_with("\177VirtualBox SavedState V"); }

// QEMU's savevm stream (a migration to a file, a snapshot's state): its
// magic and version 3, big-endian.
bool is_qemu_state(std::string_view b) { return b.starts_with("QEVM\0\0\0\3"sv); }

bool is_libvirt_save(std::string_view b) {
  return b.starts_with("LibvirtQemudSave") || b.starts_with("LibvirtQemudPart");
}

bool is_qcow(std::string_view b) {
  return b.starts_with("QFI\xfb") && b.size() >= 8 && word_at(b, 4, 4, false) >= 1 &&
         word_at(b, 4, 4, false) <= 3;
}

// A VMware sparse extent (hosted, then ESX's).
bool is_vmdk(std::string_view b) {
  return (b.starts_with("KDMV") || b.starts_with("COWD")) && zero_byte_in(b, 4, 12);
}

bool is_vhdx(std::string_view b) { return b.starts_with("vhdxfile"); }
// A dynamic VHD's copy of its footer comes first.
bool is_vhd(std::string_view b) { return b.starts_with("conectix") && zero_byte_in(b, 8, 16); }

// VirtualBox's image: its text, then its signature at 64.
bool is_vdi(std::string_view b) { return b.starts_with("<<< ") && mark_at(b, 64, "\x7f\x10\xda\xbe"); }

// The ext2, ext3 and ext4 superblock at 1024: its magic, with the sizes
// and states around it in their ranges, so that two bytes alone do not
// decide.
bool is_ext_file_system(std::string_view b) {
  constexpr std::size_t kSuper = 1024;
  if (b.size() < kSuper + 104 || word_at(b, kSuper + 56, 2, true) != 0xef53) return false;
  const std::uint32_t inodes = word_at(b, kSuper, 4, true);
  const std::uint32_t log_block = word_at(b, kSuper + 24, 4, true);
  const std::uint32_t per_group = word_at(b, kSuper + 32, 4, true);
  const std::uint32_t state = word_at(b, kSuper + 58, 2, true);
  const std::uint32_t revision = word_at(b, kSuper + 76, 4, true);
  return inodes > 0 && log_block <= 6 && per_group > 0 && state >= 1 && state <= 7 &&
         revision <= 1;
}

// XFS's superblock at 0: its magic and a block size of a power of two.
bool is_xfs(std::string_view b) {
  if (!b.starts_with("XFSB") || b.size() < 8) return false;
  const std::uint32_t block = word_at(b, 4, 4, false);
  return block >= 512 && block <= 65536 && (block & (block - 1)) == 0;
}

bool is_btrfs(std::string_view b) { return mark_at(b, 65536 + 64, "_BHRfS_M"); }

// An NTFS volume's boot sector: its jump and its OEM name.
bool is_ntfs(std::string_view b) { return b.size() >= 11 && b[0] == '\xeb' && mark_at(b, 3, "NTFS    "); }

struct FormatRow {
  ImageFormat format;
  bool (*is)(std::string_view);
};

constexpr auto kFormats = std::to_array<FormatRow>({
    {{"an ELF core dump"}, is_elf_core},
    {{"a Mach-O core dump"}, is_mach_o_core},
    {{"a Windows minidump"}, is_minidump},
    {{"a Windows kernel memory dump"}, is_kernel_dump},
    {{"a Windows hibernation file"}, is_hibernation_file},
    {{"a Linux swap area"}, is_swap_area},
    {{"a Linux swap area holding a hibernation image"}, is_suspended_swap_area},
    {{"a Java heap dump"}, is_hprof},
    {{"a .NET heap dump (gcdump)"}, is_gcdump},
    {{"a VMware suspended or snapshot state"}, is_vmware_state},
    {{"a VirtualBox saved state"}, is_virtualbox_state},
    {{"a QEMU saved machine state"}, is_qemu_state},
    {{"a libvirt saved machine state"}, is_libvirt_save},
    {{"a QEMU disk image (qcow2)", ImageKind::Disk}, is_qcow},
    {{"a VMware disk image (VMDK)", ImageKind::Disk}, is_vmdk},
    {{"a Hyper-V disk image (VHDX)", ImageKind::Disk}, is_vhdx},
    {{"a Virtual PC disk image (VHD)", ImageKind::Disk}, is_vhd},
    {{"a VirtualBox disk image (VDI)", ImageKind::Disk}, is_vdi},
    {{"an ext2, ext3 or ext4 file system", ImageKind::Disk}, is_ext_file_system},
    {{"an XFS file system", ImageKind::Disk}, is_xfs},
    {{"a btrfs file system", ImageKind::Disk}, is_btrfs},
    {{"an NTFS file system", ImageKind::Disk}, is_ntfs},
});

}  // namespace

std::optional<ImageFormat> image_format_of(std::string_view start) {
  if (start.size() < 4) return std::nullopt;
  for (const FormatRow& row : kFormats) {
    if (row.is(start)) return row.format;
  }
  return std::nullopt;
}

}  // namespace qx::types

// Memory and disk images by the marks their bytes hold, beside the files
// that begin alike and are none: programs and libraries, texts that start
// with a format's letters, a mark one byte off its place.
#include "mcp-types/files/memory_image.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/memory_images.hpp"

namespace qx::types {
namespace {

using qx::testing::elf_image;
using qx::testing::hibernation_image;
using qx::testing::swap_image;

struct ImageCase {
  const char* label;
  std::string bytes;
  std::optional<std::string_view> what;  // none: no memory image
};

TEST(MemoryImage, KnownByTheMarksAtTheStartWhateverTheRestHolds) {
  const std::string body = "made-up memory of a process\n";
  const std::string swap_64k = swap_image("SWAPSPACE2", body, 65536);
  const std::vector<ImageCase> cases = {
      {"an ELF core", elf_image(4, body), "an ELF core dump"},
      {"a big-endian ELF core", elf_image(4, body, false), "an ELF core dump"},
      {"a 64-byte ELF core header alone", elf_image(4, ""), "an ELF core dump"},
      {"a Mach-O core", qx::testing::mach_o_image(4, body), "a Mach-O core dump"},
      {"a minidump", qx::testing::minidump_image(body), "a Windows minidump"},
      {"a 64-bit kernel dump", qx::testing::kernel_dump_image(body),
       "a Windows kernel memory dump"},
      {"a 32-bit kernel dump", qx::testing::kernel_dump_image(body, false),
       "a Windows kernel memory dump"},
      {"a hibernation file", hibernation_image("HIBR", body), "a Windows hibernation file"},
      {"a resumed hibernation file", hibernation_image("wake", body), "a Windows hibernation file"},
      {"a hibernation file being restored", hibernation_image("RSTR", body),
       "a Windows hibernation file"},
      {"a swap area", swap_image("SWAPSPACE2", body), "a Linux swap area"},
      {"an old swap area", swap_image("SWAP-SPACE", body), "a Linux swap area"},
      {"a swap area of 64 KiB pages", swap_64k, "a Linux swap area"},
      {"a swap area of 8 KiB pages", swap_image("SWAPSPACE2", body, 8192), "a Linux swap area"},
      {"a swap area holding a hibernation image", swap_image("S1SUSPEND", body),
       "a Linux swap area holding a hibernation image"},
      // What begins alike and is no image.
      {"an ELF executable", elf_image(2, body), std::nullopt},
      {"an ELF shared object", elf_image(3, body), std::nullopt},
      {"an ELF object file", elf_image(1, body), std::nullopt},
      {"an ELF of an unknown byte order",
       [&] {
         std::string b = elf_image(4, body);
         b[5] = 0;
         return b;
       }(),
       std::nullopt},
      {"an ELF core cut before its e_type", elf_image(4, "").substr(0, 17), std::nullopt},
      {"a Mach-O executable", qx::testing::mach_o_image(2, body), std::nullopt},
      {"MDMP without the minidump's version", "MDMP notes on the dump format\n", std::nullopt},
      {"a text that starts with a hibernation mark",
       "wake up the build agents before the nightly run\n", std::nullopt},
      {"a text that starts with a restore mark", "RSTR: restore the staging database\n",
       std::nullopt},
      {"a text that starts with a dump's letters", "PAGEDUMP is the header of a full dump\n",
       std::nullopt},
      {"a swap mark one byte off its place",
       [&] {
         std::string b = swap_image("", body);
         b.replace(4087, 10, "SWAPSPACE2");
         return b;
       }(),
       std::nullopt},
      {"a swap area's first page cut short", swap_image("SWAPSPACE2", "").substr(0, 4095),
       std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const ImageCase& c : cases) {
    const auto format = image_format_of(c.bytes);
    EXPECT_EQ(format ? std::optional(format->what) : std::nullopt, c.what) << c.label;
    if (format) EXPECT_EQ(format->kind, ImageKind::Memory) << c.label;
  }
}

// Heap dumps, machines' saved states and disks by their formats' marks,
// swap areas and file systems as this machine's tools make them, each
// followed by what it held; and what begins as one does and is none.
TEST(MemoryImage, AMachinesStateAndADiskAreKnownByTheirFormat) {
  using namespace qx::testing;
  const std::string body = "made-up memory of a machine\n";
  struct Case {
    const char* label;
    std::string bytes;
    std::optional<std::string_view> what;  // none: no image
    ImageKind kind = ImageKind::Memory;
  };
  std::vector<Case> cases = {
      {"a Java heap dump", hprof_image(body), "a Java heap dump"},
      {"a .NET heap dump", gcdump_image(body), "a .NET heap dump (gcdump)"},
      {"a VMware snapshot state", vmware_state_image(body), "a VMware suspended or snapshot state"},
      {"a VirtualBox saved state", virtualbox_state_image(body), "a VirtualBox saved state"},
      {"a QEMU saved state", qemu_state_image(body), "a QEMU saved machine state"},
      {"a libvirt save image", libvirt_save_image(body), "a libvirt saved machine state"},
      {"a qcow2 disk", qcow2_image(body), "a QEMU disk image (qcow2)", ImageKind::Disk},
      {"a VMDK sparse extent", vmdk_image(body), "a VMware disk image (VMDK)", ImageKind::Disk},
      {"a VHDX disk", vhdx_image(body), "a Hyper-V disk image (VHDX)", ImageKind::Disk},
      {"a dynamic VHD", vhd_image(body), "a Virtual PC disk image (VHD)", ImageKind::Disk},
      {"a VDI disk", vdi_image(body), "a VirtualBox disk image (VDI)", ImageKind::Disk},
      {"an XFS file system", xfs_image(body), "an XFS file system", ImageKind::Disk},
      {"a btrfs file system", btrfs_image(body), "a btrfs file system", ImageKind::Disk},
      {"an NTFS volume", ntfs_image(body), "an NTFS file system", ImageKind::Disk},
      {"a swap area of 32 KiB pages", swap_image("SWAPSPACE2", body, 32768), "a Linux swap area"},
      // What begins alike and is none.
      {"a text about heap dumps", "JAVA PROFILE 1.0.2 is the format's first line\n" + body,
       std::nullopt},
      {"a text that names a format", "QEVM, QFI and conectix are marks of formats\n" + body,
       std::nullopt},
      {"a trace rather than a heap dump",
       header_image(64, 0, std::string_view("Nettrace\x14\0\0\0!FastSerialization.1", 32), body),
       std::nullopt},
      {"an ext superblock's magic alone",
       [&] {
         std::string b(4096, 'x');
         b[1080] = '\x53';
         b[1081] = '\xef';
         return b;
       }(),
       std::nullopt},
      {"XFSB before a block size no file system has", header_image(64, 0, "XFSB\x01\x02\x03\x04", body),
       std::nullopt},
      {"a btrfs mark one byte off its place", header_image(65536 + 4096, 65536 + 65, "_BHRfS_M", body),
       std::nullopt},
  };
  for (const std::size_t page : {4096u, 16384u, 65536u}) {
    cases.push_back({"a swap area mkswap made", tool_image("mkswap -p " + std::to_string(page), 64 * page, body),
                     "a Linux swap area"});
  }
  cases.push_back({"an ext4 file system mkfs.ext4 made",
                   tool_image("mkfs.ext4 -q -F", std::size_t{4} << 20, body),
                   "an ext2, ext3 or ext4 file system", ImageKind::Disk});
  for (const Case& c : cases) {
    ASSERT_FALSE(c.bytes.empty()) << c.label << ": the tool made nothing";
    const auto format = image_format_of(c.bytes.substr(0, kImageMarkBytes));
    EXPECT_EQ(format ? std::optional(format->what) : std::nullopt, c.what) << c.label;
    if (format && c.what) EXPECT_EQ(format->kind, c.kind) << c.label;
  }
}

}  // namespace
}  // namespace qx::types

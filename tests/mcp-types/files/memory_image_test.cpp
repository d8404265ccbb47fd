// Memory images by the marks their first bytes hold, beside the files that
// begin alike and are none: programs and libraries, texts that start with
// a hibernation file's or a dump's letters, a mark one byte off its place.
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
    EXPECT_EQ(memory_image_of(c.bytes), c.what) << c.label;
  }
}

}  // namespace
}  // namespace qx::types

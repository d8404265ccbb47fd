// The one verdict on a file's bytes: what it is, where a key lies or the
// judging stopped, and the same verdict for a file too large to hold,
// judged in windows.
#include "mcp-types/key_check/judge.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/compressed_files.hpp"
#include "support/key_material.hpp"
#include "support/memory_images.hpp"

namespace qx::types {
namespace {

using namespace qx::testing;
using Kind = Verdict::Kind;

TEST(Judge, EachOutcomeSaysWhatWhereAndFromWhat) {
  const std::string notes = "# Deploy notes\n\nrotate the keys every quarter\n";
  const std::string key = rsa_private_key(41);
  struct Case {
    const char* label;
    std::string bytes;
    Kind kind;
    std::string what;
    std::size_t at;
    bool compressed;
  };
  const std::vector<Case> cases = {
      {"plain notes", notes, Kind::None, "", 0, false},
      {"a key after the notes", notes + key, Kind::Key, "an RSA private key", notes.size(), false},
      {"a key store by its mark", keepass_database(3), Kind::KeyStore,
       "a KeePass password database", 0, false},
      {"a key gzipped", gzip_of(notes + key), Kind::Key, "an RSA private key", 0, true},
      {"an encrypted member", zip_of({{"vault.txt", notes, ZipStore::Encrypted}}), Kind::NotJudged,
       "an encrypted member", 0, true},
      {"a core dump", elf_image(4, notes), Kind::Image, "an ELF core dump", 0, false},
      {"a disk image", qcow2_image(notes), Kind::Image, "a QEMU disk image (qcow2)", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Verdict verdict = judge_file_bytes(c.bytes);
    EXPECT_EQ(verdict.kind, c.kind);
    EXPECT_EQ(static_cast<bool>(verdict), c.kind != Kind::None);
    EXPECT_EQ(verdict.what, c.what);
    EXPECT_EQ(verdict.at, c.at);
    EXPECT_EQ(verdict.compressed, c.compressed);
  }
  EXPECT_EQ(judge_file_bytes(qcow2_image(notes)).image, ImageKind::Disk);
  EXPECT_EQ(judge_file_bytes(elf_image(4, notes)).image, ImageKind::Memory);
}

// A window past a file's first byte is no file's start: an image's marks
// and a key store's format there are bytes like any other, and a base64
// value it is cut inside is read at every phase.
TEST(Judge, AWindowPastTheFirstIsJudgedAsACut) {
  EXPECT_EQ(judge_file_window(elf_image(4, "memory"), false).kind, Kind::None);
  EXPECT_EQ(judge_file_window(keepass_database(5), false).kind, Kind::None);
  const std::string value =
      base64_standard(made_up_bytes(3000, 8) + pem_of("PRIVATE KEY", pkcs8_private_key_der(4)));
  for (std::size_t cut = 601; cut < 605; ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(judge_file_window(value.substr(cut), false).kind, Kind::Key);
  }
}

}  // namespace
}  // namespace qx::types

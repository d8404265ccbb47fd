// Compressed bytes taken as such only on evidence past their mark: bytes
// that merely begin as a stream or an archive would (a hash in a lockfile,
// a binary, a hex run in a test vector) are judged as the bytes they are,
// never refused for what they are not; real streams the tools write are
// still judged by what they hold, and a damaged one is refused with what
// is true of it, or as the key it held before the damage.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mcp-types/files/guarded_read.hpp"
#include "mcp-types/key_check/compressed_content.hpp"
#include "mcp-types/key_check/secret_content.hpp"
#include "support/compressed_files.hpp"
#include "support/key_material.hpp"
#include "support/real_keys.hpp"
#include "support/temp_folder.hpp"

namespace qx::types {
namespace {

using namespace qx::testing;

// `bytes` of text: lines of base64, which deflate to about three quarters
// of their size.
std::string ev_filler(std::size_t bytes, std::uint32_t seed = 3) {
  std::string text = wrapped_base64(made_up_bytes(bytes * 3 / 4 + 3, seed), 76);
  text.resize(bytes);
  text.back() = '\n';
  return text;
}

std::string ev_verdict(const std::optional<CompressedFinding>& found) {
  if (!found) return "";
  if (!found->secret) return "not judged: " + found->not_judged;
  return std::string(found->secret->what);
}

// The same bytes judged from memory and from a descriptor; the two agree.
std::string ev_file(const std::string& bytes) {
  const std::string from_memory = ev_verdict(compressed_content_of(bytes));
  const TempFolder dir("qx-evidence");
  write_file(dir.path() / "file.bin", bytes);
  const int fd = ::open((dir.path() / "file.bin").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  const std::string from_file = ev_verdict(compressed_content_of_file(fd, bytes.size()));
  ::close(fd);
  EXPECT_EQ(from_memory, from_file) << "from the descriptor";
  return from_memory;
}

// What marks text as not judged or as a key; "" for nothing.
std::string ev_text(const std::string& text) {
  std::string out;
  for (const TextMark& mark : marks_of(private_keys_in(text))) {
    out += (out.empty() ? "" : "; ") + mark_of(mark);
  }
  return out;
}

const GuardedReadOptions kEvidenceUpload{
    .limit = kNoSizeCap, .for_upload = true, .places = {.anywhere = true}};

// describe() of the refusal of `bytes` uploaded as a file, read whole and
// streamed, or "" where it goes up; the two roads agree.
std::string ev_upload(const std::string& bytes) {
  const TempFolder dir("qx-evidence-upload");
  const std::filesystem::path file = dir.path() / "upload.bin";
  write_file(file, bytes);
  std::string whole;
  if (auto read = read_guarded(file, kEvidenceUpload); !read) whole = describe(read.error(), 0);
  std::string streamed;
  if (auto opened = open_guarded(file, kEvidenceUpload); opened) {
    UploadStream stream(opened->fd(), static_cast<std::uint64_t>(opened->status().st_size));
    if (auto started = stream.start(); !started) streamed = describe(started.error(), 0);
  }
  EXPECT_EQ(whole, streamed) << "whole and streamed";
  return whole;
}

struct EvMark {
  const char* label;
  std::size_t at;
  std::string bytes;
  CompressedFormat format;
};

// Every mark compressed_format_of knows, and every two bytes a zlib
// stream's header may be (a window of at most 32 KiB, no dictionary).
std::vector<EvMark> ev_marks() {
  using F = CompressedFormat;
  std::vector<EvMark> out = {
      {"gzip", 0, std::string("\x1f\x8b\x08", 3), F::Gzip},
      {"bzip2", 0, "BZh91AY&SY", F::Bzip2},
      {"bzip2, an empty stream", 0, "BZh9\x17\x72\x45\x38\x50\x90", F::Bzip2},
      {"xz", 0, std::string("\xfd" "7zXZ\x00", 6), F::Xz},
      {"lzma", 0, std::string("\x5d\x00\x00", 3), F::Lzma},
      {"zstd", 0, "\x28\xb5\x2f\xfd", F::Zstd},
      {"lz4", 0, "\x04\x22\x4d\x18", F::Lz4},
      {"lz4, the legacy frame", 0, "\x02\x21\x4c\x18", F::Lz4},
      {"lzip", 0, "LZIP", F::Lzip},
      {"compress", 0, "\x1f\x9d", F::Compress},
      {"zip", 0, "PK\x03\x04", F::Zip},
      {"7z", 0, "7z\xbc\xaf\x27\x1c", F::SevenZip},
      {"tar", 257, "ustar", F::Tar},
      {"cpio, odc", 0, "070707", F::Cpio},
      {"cpio, newc", 0, "070701", F::Cpio},
      {"cpio, crc", 0, "070702", F::Cpio},
      {"cpio, binary", 0, "\xc7\x71", F::Cpio},
      {"cpio, binary swapped", 0, "\x71\xc7", F::Cpio},
      {"ar", 0, "!<arch>\n", F::Ar},
      {"ISO 9660", 32769, "CD001", F::Iso9660},
      {"cab", 0, std::string("MSCF\0\0\0\0", 8), F::Cab},
      {"rar", 0, "Rar!\x1a\x07", F::Rar},
      {"xar", 0, "xar!", F::Xar},
      {"squashfs", 0, "hsqs", F::Squashfs},
  };
  for (unsigned cmf = 0x08; cmf <= 0x78; cmf += 0x10) {
    for (unsigned flg = 0; flg < 256; ++flg) {
      if (((cmf << 8) | flg) % 31 != 0 || (flg & 0x20) != 0) continue;
      const std::string head{static_cast<char>(cmf), static_cast<char>(flg)};
      // A gzip's or a cpio's first two bytes are marks of their own.
      if (compressed_format_of(head + made_up_bytes(8, cmf + flg)) != F::Zlib) continue;
      out.push_back({"zlib", 0, head, F::Zlib});
    }
  }
  return out;
}

// `size` made-up bytes with `mark` at its place.
std::string ev_marked_bytes(const EvMark& mark, std::size_t size, std::uint32_t seed) {
  std::string out = made_up_bytes(size, seed);
  out.replace(mark.at, mark.bytes.size(), mark.bytes);
  return out;
}

// A line of an npm lockfile: the package's integrity, sha512 over 64 bytes.
std::string ev_lockfile_entry(const std::string& name, const std::string& digest) {
  return "    \"node_modules/" + name + "\": {\n      \"version\": \"1.0.0\",\n"
         "      \"resolved\": \"https://registry.npmjs.org/" + name + "/-/" + name +
         "-1.0.0.tgz\",\n      \"integrity\": \"sha512-" + base64_standard(digest) + "\"\n    },\n";
}

// The generated table: bytes that begin with each mark and go on with
// made-up bytes, as a hash (64 bytes: an npm integrity value), a small and
// a larger binary; none is refused as a file, nor marked in a lockfile.
TEST(CompressedEvidence, BytesThatOnlyBeginWithAMarkAreJudgedAsTheBytesTheyAre) {
  const std::vector<EvMark> all = ev_marks();
  std::string lockfile = "{\n  \"name\": \"app\",\n  \"lockfileVersion\": 3,\n  \"packages\": {\n";
  std::size_t tried = 0;
  for (const EvMark& mark : all) {
    for (const std::size_t size : {std::size_t{64}, std::size_t{4096}, std::size_t{300000}}) {
      if (mark.at + mark.bytes.size() > size) continue;
      for (std::uint32_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(std::string(mark.label) + ", " + std::to_string(size) + " bytes, seed " +
                     std::to_string(seed));
        const std::string bytes = ev_marked_bytes(mark, size, seed * 7919 + mark.bytes[0]);
        ASSERT_EQ(compressed_format_of(bytes), mark.format) << "the bytes bear the mark";
        EXPECT_EQ(ev_file(bytes), "");
        ++tried;
        if (size != 64) continue;
        const std::string entry = ev_lockfile_entry("pkg-" + std::to_string(tried), bytes);
        EXPECT_EQ(ev_text(entry), "") << entry;
        lockfile += entry;
      }
    }
  }
  lockfile += "  }\n}\n";
  EXPECT_EQ(ev_text(lockfile), "");
  EXPECT_EQ(ev_upload(lockfile), "");
}

// The faults as they were found, each from outside: a refusal where there
// was nothing to judge, or the wrong reason.
TEST(CompressedEvidence, WhatWasRefusedForWhatItIsNotGoesUp) {
  // A binary 3 in 65,536 begin as: compress's mark, cpio's binary one.
  for (const std::string& head : {std::string("\x1f\x9d\x90", 3), std::string("\x71\xc7", 2),
                                 std::string("\xc7\x71", 2)}) {
    std::string binary = made_up_bytes(300000, 99);
    binary.replace(0, head.size(), head);
    EXPECT_EQ(ev_upload(binary), "") << "a binary that begins " << head.size() << " bytes";
  }
  // A test vector's message in hex, which begins as compress would.
  std::string vectors = "# SHA-512 test vectors\n\n";
  for (std::uint32_t i = 0; i < 4; ++i) {
    std::string msg = made_up_bytes(64, 500 + i);
    msg.replace(0, 2, "\x1f\x9d");
    std::string hex;
    for (const char c : msg) {
      static constexpr char kDigits[] = "0123456789abcdef";
      hex += kDigits[static_cast<unsigned char>(c) >> 4];
      hex += kDigits[static_cast<unsigned char>(c) & 15];
    }
    vectors += "Len = 512\nMsg = " + hex + "\nMD = " + std::string(128, 'a') + "\n\n";
  }
  EXPECT_EQ(ev_text(vectors), "");
  EXPECT_EQ(ev_upload(vectors), "");
  // A gzip with a reserved flag bit set, which gzip itself refuses as none:
  // it is judged as the bytes it is, not as archives nested too deep.
  std::string reserved = gzip_of(ev_filler(20000));
  reserved[3] = static_cast<char>(reserved[3] | 0x20);
  if (have_tool("gzip")) {
    bool ok = true;
    tool_output("gzip -dc", reserved, &ok);
    EXPECT_FALSE(ok) << "gzip takes the bytes for a stream";
  }
  EXPECT_EQ(ev_file(reserved), "");
  EXPECT_EQ(ev_upload(reserved), "");
}

TEST(CompressedEvidence, EachInflatedByteIsCountedOnce) {
  // A .tar.gz of 40 MiB: the tar is the gzip's one member, and its own
  // members are the same bytes again, which count once.
  const std::string key = rsa_private_key(301);
  const auto tarball = [&](bool keyed) {
    std::vector<std::pair<std::string, std::string>> files = {
        {"notes.txt", ev_filler(2 << 20)},
        {"disk.img", std::string(std::size_t{38} << 20, '\0')}};
    if (keyed) files.emplace_back("id_rsa", key);
    return gzip_of(tar_of(files), 6);
  };
  EXPECT_EQ(ev_file(tarball(true)), "an RSA private key");
  EXPECT_EQ(ev_file(tarball(false)), "");
  // A bomb in a tar is one still.
  EXPECT_EQ(ev_file(gzip_of(tar_of({{"a.gz", gzip_of(std::string(80 << 20, '\0'))}}))),
            "not judged: they inflate to more than 1000 times the file's size");
}

// A stream cut or damaged after it proved one: every byte decoded up to
// the fault is judged, a key cut off there is a key, and without one the
// refusal says what is wrong.
TEST(CompressedEvidence, ADamagedStreamIsJudgedUpToItsFault) {
  if (!have_tool("xz")) GTEST_SKIP() << "xz is not installed";
  const RealKeys& real = real_keys();
  const RealKey* pkcs8 = nullptr;
  for (const RealKey& key : real.keys) {
    if (key.name == "a PKCS #8 RSA key") pkcs8 = &key;
  }
  if (pkcs8 == nullptr) GTEST_SKIP() << "openssl is not installed";
  // A key file xz'd and cut before its end, where xz still recovers most of
  // the key.
  const std::string xz = tool_output("xz -c", pkcs8->armored);
  ASSERT_FALSE(xz.empty());
  const std::string cut = xz.substr(0, xz.size() - 40);
  const std::string recovered = tool_output("xz -dc 2>/dev/null; true", cut);
  ASSERT_LT(recovered.size(), pkcs8->armored.size());
  ASSERT_GT(recovered.size(), pkcs8->armored.size() / 2);
  const std::string text = "backup: |\n" + wrapped_base64(cut, 76) + "restored: false\n";
  EXPECT_EQ(ev_text(text), "[private key removed: a PKCS #8 private key]");
  EXPECT_EQ(ev_file(cut), "a PKCS #8 private key");

  // 70,000 bytes of notes and the key gzipped, one bit flipped where the
  // stream still inflates (to the key's BEGIN line and more than ten lines
  // of its text, then other bytes) and only its CRC-32 tells.
  const std::string notes = ev_filler(70000);
  const auto damaged = [&](const std::string& payload, bool want_key)
      -> std::optional<std::string> {
    const std::string whole = gzip_of(payload);
    for (std::size_t at = whole.size() - 9; at > whole.size() - 1600; --at) {
      for (int bit = 0; bit < 8; ++bit) {
        std::string bytes = whole;
        bytes[at] = static_cast<char>(bytes[at] ^ (1 << bit));
        z_stream z{};
        inflateInit2(&z, 16 + MAX_WBITS);
        std::string out(payload.size() + 65536, '\0');
        z.next_in = reinterpret_cast<Bytef*>(bytes.data());
        z.avail_in = static_cast<uInt>(bytes.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        const int rc = inflate(&z, Z_FINISH);
        const bool crc_only = rc == Z_DATA_ERROR && z.msg != nullptr &&
                              std::string(z.msg) == "incorrect data check";
        out.resize(z.total_out);
        inflateEnd(&z);
        if (!crc_only) continue;
        if (!want_key) return bytes;
        const std::size_t begin = out.find("-----BEGIN PRIVATE KEY-----\n");
        if (begin == std::string::npos || out.find("-----END") != std::string::npos) continue;
        if (out.compare(begin, 28 + 11 * 65, payload, begin, 28 + 11 * 65) != 0) continue;
        return bytes;
      }
    }
    return std::nullopt;
  };
  const auto keyed = damaged(notes + pkcs8->armored, true);
  ASSERT_TRUE(keyed) << "no flip leaves the stream inflating past the key's first lines";
  if (have_tool("gzip")) {
    bool ok = true;
    tool_output("gzip -t", *keyed, &ok);
    EXPECT_FALSE(ok) << "gzip takes the damaged stream for a whole one";
  }
  EXPECT_EQ(ev_file(*keyed), "a PKCS #8 private key");
  EXPECT_EQ(ev_upload(*keyed),
            "it holds a private key (a PKCS #8 private key): private keys are never uploaded, "
            "whatever the file is called");
  const auto plain = damaged(notes, false);
  ASSERT_TRUE(plain);
  EXPECT_EQ(ev_file(*plain),
            "not judged: the stream's CRC-32 does not match what it inflates to");
  const auto finding = compressed_content_of(*plain);
  ASSERT_TRUE(finding);
  EXPECT_TRUE(finding->damaged);

  // A document that shows a key's first line, gzipped and cut, still goes
  // up: it is no key, cut or whole.
  std::string prose;
  for (int i = 0; prose.size() < 70000; ++i) {
    prose += "Step " + std::to_string(i) + ": the deploy job copies the build to the host.\n";
  }
  const std::string doc = prose + "The key file begins:\n\n    -----BEGIN PRIVATE KEY-----\n    " +
                          armor_body_lines(pkcs8->armored).front() + "\n    ...\n\n" + prose;
  ASSERT_FALSE(secret_content_of(doc)) << "the document itself holds no key";
  const std::string doc_gz = gzip_of(doc);
  EXPECT_EQ(ev_file(doc_gz.substr(0, doc_gz.size() - 20)),
            "not judged: the stream ends before its end");

  // Cut inside a key's text: more than a line of it after its BEGIN is a
  // key where it decodes as the start of what the label names, and no key
  // where it decodes as nothing of the kind.
  const std::string junk = "-----BEGIN PRIVATE KEY-----\n" +
                           wrapped_base64("\x01" + made_up_bytes(1200, 77)) +
                           "-----END PRIVATE KEY-----\n";
  struct Cut {
    const char* label;
    std::string armored;
    std::string found;
  };
  const std::vector<Cut> cuts = {
      {"a real key", pkcs8->armored, "a PKCS #8 private key"},
      {"base64 that is no key under a key's label", junk,
       "not judged: the stream ends before its end"},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.label);
    const std::string gz = gzip_of(prose + c.armored + prose);
    // Where the stream holds the key's twelfth line: its first ones are
    // undone, its END not.
    std::size_t at = gz.size();
    const std::size_t want = prose.size() + 28 + 12 * 65;
    while (at > 0 && inflated_prefix(gz.substr(0, at)).size() > want) at -= 64;
    const std::string head = inflated_prefix(gz.substr(0, at));
    ASSERT_GT(head.size(), prose.size() + 28 + 3 * 65);
    ASSERT_EQ(head.find("-----END"), std::string::npos);
    EXPECT_EQ(ev_file(gz.substr(0, at)), c.found);
  }
}

// What the reader knows, not the library's words, says the bytes are
// damaged: a refusal for anything else is not.
TEST(CompressedEvidence, TheReaderSaysWhetherTheBytesAreDamaged) {
  const std::string notes = ev_filler(200000);
  const std::string gz = gzip_of(notes);
  std::string zst;
  if (have_tool("zstd")) zst = tool_output("zstd -q -c --check", notes);
  std::string xz;
  if (have_tool("xz")) xz = tool_output("xz -c", notes);
  struct Case {
    const char* label;
    std::string bytes;
    std::string found;
    bool damaged;
  };
  std::vector<Case> cases = {
      {"a cut gzip", gz.substr(0, gz.size() / 2), "not judged: the stream ends before its end",
       true},
      {"a gzip whose size is wrong",
       [&] {
         std::string b = gz;
         b[b.size() - 1] = static_cast<char>(b[b.size() - 1] ^ 1);
         return b;
       }(),
       "not judged: the stream's CRC-32 does not match what it inflates to", true},
      {"an encrypted member", zip_of({{"vault.txt", notes, ZipStore::Encrypted}}),
       "not judged: an encrypted member", false},
      {"a bomb", gzip_of(std::string(8 << 20, '\0')),
       "not judged: they inflate to more than 1000 times the file's size", false},
  };
  if (!zst.empty()) {
    cases.push_back({"a cut zstd stream", zst.substr(0, zst.size() / 2),
                     "not judged: the stream ends before its end", true});
    std::string sum = zst;
    sum[sum.size() - 2] = static_cast<char>(sum[sum.size() - 2] ^ 1);
    cases.push_back({"a zstd stream whose checksum fails", sum,
                     "not judged: the stream's checksum does not match what it decodes to", true});
  }
  if (!xz.empty()) {
    cases.push_back({"a cut xz stream", xz.substr(0, xz.size() / 2),
                     "not judged: the stream ends before its end", true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto found = compressed_content_of(c.bytes);
    EXPECT_EQ(ev_verdict(found), c.found);
    if (found) EXPECT_EQ(found->damaged, c.damaged);
  }
}

TEST(CompressedEvidence, ASquashfsImageIsRefusedForWhatItIs) {
  if (!have_tool("mksquashfs")) GTEST_SKIP() << "mksquashfs (squashfs-tools) is not installed";
  const auto image = tool_made("mksquashfs in out.bin -comp gzip -noappend -quiet -no-progress",
                               {{"notes.md", "# Notes\n"}});
  ASSERT_TRUE(image);
  EXPECT_EQ(ev_file(*image),
            "not judged: a squashfs image, which the archive reader cannot open");
  // Its superblock cut from the rest is no image.
  EXPECT_EQ(ev_file(image->substr(0, 40)), "");
}

}  // namespace
}  // namespace qx::types

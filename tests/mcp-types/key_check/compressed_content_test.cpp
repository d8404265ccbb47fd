// Compressed bytes and archives judged by what they inflate to: a key in
// a container of any format the real tools write, under a name that says
// nothing, in any member, past a data descriptor, behind a prefix, nested;
// the same containers with no key in them; what cannot be judged (an
// encrypted member, a method the reader lacks, a cut stream, the depth and
// the bounds), which refuses the file.
#include "mcp-types/key_check/compressed_content.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "mcp-types/files/guarded_read.hpp"
#include "mcp-types/key_check/judge.hpp"
#include "support/compressed_files.hpp"
#include "support/key_material.hpp"
#include "support/real_keys.hpp"
#include "support/temp_folder.hpp"

namespace qx::types {
namespace {

using namespace qx::testing;

// "" for no finding, "not judged: <why>", or what the secret is.
std::string compressed_verdict(const std::optional<CompressedFinding>& found) {
  if (!found) return "";
  if (!found->secret) return "not judged: " + found->not_judged;
  return std::string(found->secret->what);
}

// `bytes` of text, lines of base64 that deflate to about three quarters of
// their size, so that what follows lies deep in the compressed bytes too.
std::string compressed_filler(std::size_t bytes, std::uint32_t seed) {
  std::string text = wrapped_base64(made_up_bytes(bytes * 3 / 4 + 3, seed), 76);
  text.resize(bytes);
  if (bytes > 0) text.back() = '\n';
  return text;
}

const GuardedReadOptions kUpload{
    .limit = kNoSizeCap, .for_upload = true, .places = {.anywhere = true}};

// How a file fares read for upload whole (read_all) and streamed
// (UploadStream::start, which reads the descriptor): none when read.
struct UploadVerdicts {
  std::optional<GuardedFailure> whole;
  std::optional<GuardedFailure> streamed;
  std::string whole_text;  // describe() of the whole read's refusal
};

UploadVerdicts upload_verdicts(const std::filesystem::path& file) {
  UploadVerdicts out;
  if (auto read = read_guarded(file, kUpload); !read) {
    out.whole = read.error().failure;
    out.whole_text = describe(read.error(), 0);
  }
  auto opened = open_guarded(file, kUpload);
  if (!opened) {
    out.streamed = opened.error().failure;
    return out;
  }
  UploadStream stream(opened->fd(), static_cast<std::uint64_t>(opened->status().st_size));
  if (auto started = stream.start(); !started) out.streamed = started.error().failure;
  return out;
}

TEST(CompressedContent, TheFormatIsToldByTheFirstBytesAlone) {
  struct Case {
    const char* label;
    std::string bytes;
    std::optional<CompressedFormat> format;
  };
  const std::string text = "plain text of a README\n";
  const std::string zip = zip_of({{"a.txt", text}});
  std::string iso(40000, '\0');
  iso.replace(32769, 5, "CD001");
  const std::vector<Case> cases = {
      {"gzip", gzip_of(text), CompressedFormat::Gzip},
      {"zlib, default level", zlib_of(text, 6), CompressedFormat::Zlib},
      {"zlib, stored", zlib_of(text, 0), CompressedFormat::Zlib},
      {"zip", zip, CompressedFormat::Zip},
      {"a zip behind a prefix, by its end record", std::string(4096, 'S') + zip,
       CompressedFormat::Zip},
      {"an empty zip's end record", std::string("PK\x05\x06", 4) + std::string(18, '\0'),
       CompressedFormat::Zip},
      {"xz", std::string("\xfd" "7zXZ\0\0\x04", 8), CompressedFormat::Xz},
      {"zstd", std::string("\x28\xb5\x2f\xfd\x24\x00", 6), CompressedFormat::Zstd},
      {"bzip2", "BZh91AY&SY...", CompressedFormat::Bzip2},
      {"lz4", std::string("\x04\x22\x4d\x18\x64", 5), CompressedFormat::Lz4},
      {"7z", std::string("7z\xbc\xaf\x27\x1c\x00\x04", 8), CompressedFormat::SevenZip},
      {"tar", tar_of({{"a.txt", text}}), CompressedFormat::Tar},
      {"ISO 9660", iso, CompressedFormat::Iso9660},
      {"ar", "!<arch>\nfile/", CompressedFormat::Ar},
      {"gzip's magic with another method", std::string("\x1f\x8b\x07\x00", 4), std::nullopt},
      {"zlib's check with a preset dictionary", std::string("\x78\xbb", 2), std::nullopt},
      {"an end record that does not end the file", "MZ" + zip + "trailing words", std::nullopt},
      {"bzip2's letters in a text", "BZh9 is how a bzip2 file starts\n", std::nullopt},
      {"a zip's first two bytes only", "PK", std::nullopt},
      {"text", text, std::nullopt},
      {"an RSA key", rsa_private_key(), std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string_view bytes = c.bytes;
    EXPECT_EQ(compressed_format_of(bytes, bytes.substr(bytes.size() - std::min<std::size_t>(
                                                                         bytes.size(), 70000))),
              c.format)
        << c.label;
  }
}

// Containers made in process, with the cases a hand walker got wrong: each
// judged from memory and from a descriptor, the same finding.
TEST(CompressedContent, AKeyIsFoundInWhatTheBytesInflateTo) {
  const std::string rsa = rsa_private_key(11);
  const std::string openssh = openssh_private_key(12);
  const std::string readme = "# Notes\n\nThe deploy key begins -----BEGIN RSA PRIVATE KEY-----\n";
  const std::string certificate = pem_of("CERTIFICATE", certificate_der(13));
  const std::string docx_xml =
      "<?xml version=\"1.0\"?><w:document><w:body>Quarterly report"
      "</w:body></w:document>";
  const std::string kRsa = "an RSA private key";
  const std::string kOpenSsh = "an OpenSSH private key";
  const std::string kEncrypted = "not judged: an encrypted member";
  const std::string kCut = "not judged: the stream ends before its end";
  const auto nested_zips = [&](int levels) {
    std::string inner = rsa;
    // Deflated, so that no level's bytes show the key plainly.
    for (int i = 0; i < levels; ++i) inner = zip_of({{"level.zip", inner}});
    return inner;
  };
  struct Case {
    const char* label;
    std::string file;
    std::string found;  // "" for none
  };
  const std::vector<Case> cases = {
      {"a gzipped key", gzip_of(rsa), kRsa},
      {"a key gzipped after megabytes of text",
       gzip_of(compressed_filler(3 << 20, 14) + openssh + "tail\n"), kOpenSsh},
      {"a key across the first inflated window's edge",
       gzip_of(compressed_filler(kInflatedWindowBytes - 300, 20) + rsa), kRsa},
      {"a key in a gzip's second member", gzip_of(readme) + gzip_of(openssh), kOpenSsh},
      {"a key cut between two gzip members", gzip_of(rsa.substr(0, 700)) + gzip_of(rsa.substr(700)),
       kRsa},
      {"a zlib stream of a key", zlib_of(openssh), kOpenSsh},
      {"a DER key gzipped", gzip_of(pkcs8_private_key_der(15)), "a PKCS #8 private key"},
      {"a key store gzipped", gzip_of(java_keystore(false, 16)), "a Java KeyStore"},
      {"a deflated zip member after a document",
       zip_of({{"word/document.xml", docx_xml}, {"word/media/key.pem", rsa}}), kRsa},
      {"a member after one with a marked data descriptor",
       zip_of({{"content.xml", docx_xml, ZipStore::Deflated, ZipSizes::MarkedDescriptor},
               {"id_rsa", rsa, ZipStore::Deflated, ZipSizes::MarkedDescriptor}}),
       kRsa},
      {"a member after a stored one with a descriptor",
       zip_of({{"notes.txt", readme, ZipStore::Stored, ZipSizes::MarkedDescriptor},
               {"id_rsa", rsa, ZipStore::Stored, ZipSizes::MarkedDescriptor}}),
       kRsa},
      {"a key in a tar in gzip",
       gzip_of(tar_of({{"project/README.md", readme}, {"project/.ssh/id_rsa", rsa}})), kRsa},
      // A tar past the start's marks is read on as it inflates, not held:
      // a binary key is known at its member's start alone, and bytes after
      // the tar's end are the stream's still.
      {"a DER key after a long member of a tar in gzip",
       gzip_of(tar_of({{"docs/manual.txt", compressed_filler(300000, 23)},
                       {"keys/server.der", pkcs8_private_key_der(24)}})),
       "a PKCS #8 private key"},
      {"a key after a long tar's end in gzip",
       gzip_of(tar_of({{"docs/manual.txt", compressed_filler(300000, 25)}}) + rsa), kRsa},
      {"a gzip in a deflated zip member", zip_of({{"backup/keys.gz", gzip_of(rsa)}}), kRsa},
      {"a zip in a gzip", gzip_of(zip_of({{"id_rsa", rsa}})), kRsa},
      {"a zip behind a prefix", std::string(4096, 'S') + zip_of({{"id_rsa", rsa}}), kRsa},
      // Its start and its end are read apart from a descriptor.
      {"a zip behind a prefix longer than the marks and the end record",
       std::string(200000, 'S') + zip_of({{"id_rsa", rsa}}), kRsa},
      {"a key four archives deep", nested_zips(4), kRsa},
      {"a key five archives deep", nested_zips(5), "not judged: archives nested deeper than 4"},
      {"a gzip with bytes that are no member after it", gzip_of(rsa) + std::string(4096, '\0'),
       kRsa},
      // What cannot be judged, key or none.
      {"an encrypted member", zip_of({{"vault.txt", readme, ZipStore::Encrypted}}), kEncrypted},
      {"an encrypted member before a key",
       zip_of({{"vault.txt", readme, ZipStore::Encrypted}, {"id_rsa", rsa}}), kEncrypted},
      {"a truncated gzip whose key came after the cut",
       [&] {
         const std::string whole = gzip_of(compressed_filler(200000, 19) + openssh);
         return whole.substr(0, whole.size() / 2);
       }(),
       kCut},
      {"a truncated zlib stream",
       [&] {
         const std::string whole = zlib_of(compressed_filler(200000, 22) + openssh);
         return whole.substr(0, whole.size() / 2);
       }(),
       kCut},
      // Look-alikes that inflate to no key.
      {"a gzipped README naming the marks", gzip_of(readme), ""},
      {"a gzipped certificate", gzip_of(certificate), ""},
      {"a zlib stream of text", zlib_of(compressed_filler(100000, 18)), ""},
      {"a zip of documents",
       zip_of({{"mimetype", "application/vnd.oasis.opendocument.text", ZipStore::Stored},
               {"content.xml", docx_xml},
               {"META-INF/manifest.xml", "<manifest/>", ZipStore::Deflated,
                ZipSizes::MarkedDescriptor}}),
       ""},
      {"a tar in gzip of sources",
       gzip_of(tar_of({{"src/main.c", "int main(void) { return 0; }\n"}, {"README", readme}})), ""},
      {"text that begins as a zlib header would", "80,112,96\n81,113,97\n", ""},
  };
  const TempFolder dir("qx-compressed-made");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(compressed_verdict(compressed_content_of(c.file)), c.found);
    write_file(dir.path() / "file.bin", c.file);
    const int fd = ::open((dir.path() / "file.bin").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(compressed_verdict(compressed_content_of_file(fd, c.file.size())), c.found)
        << "from the descriptor";
    ::close(fd);
  }
  // A key store inflated is refused as a key store.
  const auto store = compressed_content_of(gzip_of(java_keystore(false, 16)));
  ASSERT_TRUE(store && store->secret);
  EXPECT_EQ(store->secret->kind, SecretContentKind::KeyStore);
}

// A whole file's verdict, as the upload refuses it: "" for none, "not
// judged: <why>", or what the key is.
std::string file_verdict(std::string_view bytes) {
  const Verdict verdict = judge_file_bytes(bytes);
  if (!verdict) return "";
  return verdict.kind == Verdict::Kind::NotJudged ? "not judged: " + verdict.what : verdict.what;
}

// A zip member the reader takes for a folder or a device (by a name that
// ends in a slash, or by its Unix mode) is handed on with no bytes, however
// many it holds: deflated, none of them shows in the file's own bytes, so
// such a member that holds bytes cannot be judged. Each holds an armored
// key, one as binary DER, or text, under a name or a mode of each kind. A
// link's bytes are its target, which the reader keeps for itself: stored,
// they are the file's own bytes, and deflated the reader cannot read them.
TEST(CompressedContent, AMemberTakenForNoFileIsJudgedOrRefused) {
  const std::string rsa = rsa_private_key(41);
  const std::string der = pkcs8_private_key_der(42);
  const std::string text = "# Release notes\n\nNothing to see here.\n";
  const std::string kNoFile = "not judged: a member that is no file but holds bytes";
  struct Kind {
    const char* label;
    const char* name;
    std::uint32_t mode;
  };
  const std::vector<Kind> taken_for_no_file = {
      {"a folder by its name", "keys/", 0},
      {"a folder by its mode", "keys", 040755},
      {"a character device", "tty0", 020644},
      {"a block device", "sda", 060644},
  };
  for (const Kind& kind : taken_for_no_file) {
    for (const std::string* bytes : {&rsa, &der, &text}) {
      SCOPED_TRACE(std::string(kind.label) + " holding " + bytes->substr(0, 12));
      const std::string zip =
          zip_of({{"README", text},
                  {kind.name, *bytes, ZipStore::Deflated, ZipSizes::InHeader, kind.mode}});
      EXPECT_EQ(file_verdict(zip), kNoFile);
      EXPECT_EQ(compressed_verdict(compressed_content_of(zip)), kNoFile);
    }
  }
  // An empty one is what every zip of a tree holds.
  EXPECT_EQ(file_verdict(zip_of({{"src/", ""},
                                 {"bin", "", ZipStore::Stored, ZipSizes::InHeader, 040755},
                                 {"src/main.c", "int main(void) { return 0; }\n"}})),
            "");
  for (const ZipStore store : {ZipStore::Deflated, ZipStore::Stored}) {
    SCOPED_TRACE(store == ZipStore::Stored ? "stored" : "deflated");
    const auto link_to = [&](const std::string& target) {
      return zip_of({{"README", text}, {"id_rsa", target, store, ZipSizes::InHeader, 0120777}});
    };
    const std::string verdict = file_verdict(link_to(rsa));
    if (store == ZipStore::Stored) {
      EXPECT_EQ(verdict, "an RSA private key");
      EXPECT_EQ(file_verdict(link_to("../config/settings.json")), "");
    } else {
      EXPECT_TRUE(verdict.starts_with("not judged: ")) << verdict;
    }
  }
}

// Names are no member's bytes: a key in one is judged in the file's own
// bytes, where a zip keeps its names as they are, and a name that is not
// UTF-8 (though flagged as UTF-8, as a jar's are) or not ASCII changes
// nothing of how the member behind it is judged.
TEST(CompressedContent, AMembersNameIsJudgedAndNoNameHidesItsBytes) {
  const std::string rsa = rsa_private_key(43);
  const std::string openssh = openssh_private_key(44);
  const std::string text = "# Release notes\n\nNothing to see here.\n";
  for (const bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8 ? "flagged UTF-8" : "unflagged");
    const auto zip = [&](const std::string& name, const std::string& bytes) {
      return zip_of({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n", ZipStore::Deflated,
                      ZipSizes::InHeader, 0, utf8},
                     {name, bytes, ZipStore::Deflated, ZipSizes::InHeader, 0, utf8}});
    };
    EXPECT_EQ(file_verdict(zip(openssh, text)), "an OpenSSH private key") << "a key as a name";
    EXPECT_EQ(file_verdict(zip("keys/" + rsa + ".txt", text)), "an RSA private key")
        << "a key in a folder's name";
    for (const std::string& name :
         {std::string("caf\xe9/\xff\xfe.txt"), std::string("\xc3\x28\xa0\xa1"),
          std::string("\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87/id_rsa"),
          std::string("r\xc3\xa9sum\xc3\xa9"), std::string("\xed\xa0\x80.pem")}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(file_verdict(zip(name, rsa)), "an RSA private key");
      EXPECT_EQ(compressed_verdict(compressed_content_of(zip(name, openssh))),
                "an OpenSSH private key");
      EXPECT_EQ(file_verdict(zip(name, text)), "");
    }
    // Past a name that ends in a slash, not ASCII, the key is never passed,
    // whether the reader takes the member for a folder or a file.
    for (const std::string& name : {std::string("\xc3\xa9/"), std::string("\xe9/")}) {
      SCOPED_TRACE(name);
      EXPECT_NE(file_verdict(zip(name, rsa)), "");
    }
  }
}

// A zip whose one member inflates to the zip itself, as zip readers keep
// in their test data (440 bytes, the smallest known): no writer makes one,
// so its bytes are written here.
std::string zip_holding_itself() {
  static constexpr std::string_view kHex =
      "504b03041400000008000803643cf9f4896448010000b801000007000000722f722e7a697000"
      "2500daff504b03041400000008000803643cf9f4896448010000b801000007000000722f722e"
      "7a6970002f00d0ff002500daff504b03041400000008000803643cf9f4896448010000b80100"
      "0007000000722f722e7a6970002f00d0ffc2548e5739000500faffc2548e5739000500faff00"
      "0500faff001400ebffc2548e5739000500faff000500faff001400ebff428821c400001400eb"
      "ff428821c400001400ebff428821c400001400ebff428821c400001400ebff428821c4000000"
      "00ffff000000ffff003400cbff428821c400000000ffff000000ffff003400cbff42e8215e0f"
      "000000ffff0af066641261c015dce8a048bf48af2ab320c09b950dc467044253060606400006"
      "00f9ff6d010000000042e8215e0f000000ffff0af066641261c015dce8a048bf48af2ab320c0"
      "9b950dc46704425306060640000600f9ff6d0100000000504b01021400140000000800080364"
      "3cf9f4896448010000b8010000070000000000000000000000000000000000722f722e7a6970"
      "504b05060000000001000100350000006d0100000000";
  std::string out;
  for (std::size_t i = 0; i + 1 < kHex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(kHex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

// Each level of it is the same bytes as the one it came out of, which are
// being judged already: it holds nothing to judge past them, where nesting
// it until the depth runs out would refuse it, and a source that carries
// it (a zip reader's test, in hex) with it.
TEST(CompressedContent, AZipThatHoldsItselfIsJudgedOnce) {
  const std::string quine = zip_holding_itself();
  ASSERT_EQ(quine.size(), 440u);
  ASSERT_EQ(compressed_format_of(quine, quine), CompressedFormat::Zip);
  EXPECT_EQ(compressed_verdict(compressed_content_of(quine)), "");
  const TempFolder dir("qx-compressed-quine");
  write_file(dir.path() / "r.zip", quine);
  const int fd = ::open((dir.path() / "r.zip").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(compressed_verdict(compressed_content_of_file(fd, quine.size())), "");
  ::close(fd);
  // Its siblings are judged all the same, and so is a copy of it one
  // level down, which holds itself from there.
  const std::string rsa = rsa_private_key(31);
  EXPECT_EQ(compressed_verdict(compressed_content_of(zip_of({{"r.zip", quine}, {"id_rsa", rsa}}))),
            "an RSA private key");
  EXPECT_EQ(compressed_verdict(compressed_content_of(zip_of({{"r.zip", quine}}))), "");
  std::string dump = "func rZipBytes() []byte {\n\ts := `\n";
  for (std::size_t i = 0; i < quine.size(); i += 16) {
    char head[16];
    std::snprintf(head, sizeof head, "%07zx", i);
    dump += head;
    for (std::size_t j = i; j < std::min(quine.size(), i + 16); ++j) {
      char byte[4];
      std::snprintf(byte, sizeof byte, " %02x", static_cast<unsigned char>(quine[j]));
      dump += byte;
    }
    dump += "\n";
  }
  dump += "`\n\treturn decode(s)\n}\n";
  EXPECT_FALSE(judge_file_bytes(dump)) << judge_file_bytes(dump).what;
  EXPECT_TRUE(private_keys_in(dump).spans.empty());
}

TEST(CompressedContent, PastTheBoundsTheBytesCannotBeJudged) {
  // `size` zero bytes gzipped, padded with bytes after the stream (which
  // end it) to `file_size`: inflated bytes per file byte at will, and
  // quick to judge.
  const auto zeros = [](std::size_t size, std::size_t file_size) {
    std::string out = gzip_of(std::string(size, '\0'));
    EXPECT_LE(out.size(), file_size);
    out.resize(file_size, '\0');
    return out;
  };
  // Where the ratio leaves the most bytes inflated to bind.
  const std::size_t roomy = 2 * kMaxInflatedBytes / kMaxInflationRatio;
  const std::string bomb = gzip_of(std::string(8 << 20, '\0'));
  const std::string kPastBytes = "not judged: they inflate to more than 64 MiB";
  const std::string kPastRatio = "not judged: they inflate to more than 1000 times the file's size";
  struct Case {
    const char* label;
    std::string file;
    std::string found;
  };
  const std::vector<Case> cases = {
      {"exactly the most bytes inflated", zeros(kMaxInflatedBytes, roomy), ""},
      {"one byte past it", zeros(kMaxInflatedBytes + 1, roomy), kPastBytes},
      {"exactly the most bytes per file byte", zeros(4000 * kMaxInflationRatio, 4000), ""},
      {"one byte past that", zeros(4000 * kMaxInflationRatio + 1, 4000), kPastRatio},
      {"gzipped zeros, as a bomb is made", bomb, kPastRatio},
      {"a bomb in a stored zip member", zip_of({{"a.txt", "a"}, {"b.gz", bomb, ZipStore::Stored}}),
       kPastRatio},
      // Each member within both bounds, the two together past the most
      // bytes inflated.
      {"the bounds counted over every member",
       zip_of({{"a.gz", zeros(40 << 20, roomy / 2), ZipStore::Stored},
               {"b.gz", zeros(40 << 20, roomy / 2), ZipStore::Stored}}),
       kPastBytes},
      // A large file may inflate to 16 times its size, as a large archive
      // of sources does, and no more.
      {"a large file to 16 times its size", zeros(16 * (std::size_t{5} << 20), 5 << 20), ""},
      {"one byte past that, for a large file",
       zeros(16 * (std::size_t{5} << 20) + 1, 5 << 20),
       "not judged: they inflate to more than 80 MiB"},
      {"a key before the bytes pass the bounds",
       gzip_of(rsa_private_key(21)) + zeros(kMaxInflatedBytes + 1, roomy), "an RSA private key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(compressed_verdict(compressed_content_of(c.file)), c.found);
  }
}

// What a refusal says: the reason, between the words that stay.
TEST(CompressedContent, AFileThatCannotBeJudgedIsRefusedWithTheReason) {
  const TempFolder dir("qx-compressed-refused");
  const std::filesystem::path key = dir.path() / "backup.bin";
  const std::filesystem::path bomb = dir.path() / "disk.img";
  const std::filesystem::path sealed = dir.path() / "sealed.jar";
  const std::filesystem::path report = dir.path() / "report.docx";
  write_file(key, gzip_of(rsa_private_key(31)));
  write_file(bomb, gzip_of(std::string(8 << 20, '\0')));
  write_file(sealed, zip_of({{"notes.txt", "nothing secret", ZipStore::Encrypted}}));
  write_file(report, zip_of({{"word/document.xml", "<w:document>report</w:document>"}}));

  const UploadVerdicts keyed = upload_verdicts(key);
  EXPECT_EQ(keyed.whole, GuardedFailure::PrivateKey);
  EXPECT_EQ(keyed.streamed, GuardedFailure::PrivateKey);
  EXPECT_EQ(keyed.whole_text,
            "it holds a private key (an RSA private key): private keys are never uploaded, "
            "whatever the file is called");
  const UploadVerdicts bombed = upload_verdicts(bomb);
  EXPECT_EQ(bombed.whole, GuardedFailure::CompressedUnjudged);
  EXPECT_EQ(bombed.streamed, GuardedFailure::CompressedUnjudged);
  EXPECT_TRUE(is_upload_refusal(GuardedFailure::CompressedUnjudged));
  EXPECT_EQ(bombed.whole_text,
            "its compressed bytes cannot be judged (they inflate to more than 1000 times the "
            "file's size): compressed bytes that cannot be judged are never uploaded, whatever "
            "the file is called");
  const UploadVerdicts encrypted = upload_verdicts(sealed);
  EXPECT_EQ(encrypted.whole, GuardedFailure::CompressedUnjudged);
  EXPECT_EQ(encrypted.whole_text,
            "its compressed bytes cannot be judged (an encrypted member): compressed bytes that "
            "cannot be judged are never uploaded, whatever the file is called");
  const UploadVerdicts plain = upload_verdicts(report);
  EXPECT_EQ(plain.whole, std::nullopt);
  EXPECT_EQ(plain.streamed, std::nullopt);
  // Read for anything but an upload, the bytes are only bytes.
  EXPECT_TRUE(read_guarded(key, {.limit = kNoSizeCap}).ok());
  EXPECT_TRUE(read_guarded(bomb, {.limit = kNoSizeCap}).ok());
}

// Where libarchive cannot be loaded (the libarchive.so.13 first on the
// loader's path is no library, or a library without its names), what only
// it reads is refused as not judged, never passed; a bare zlib stream,
// which zlib inflates, is still judged. Each look runs in a process of its
// own: the library is loaded once per process, and the loader takes its
// path when the process starts.
TEST(CompressedContent, WithoutTheArchiveLibraryWhatItReadsIsNotJudged) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const TempFolder dir("qx-compressed-no-library");
  ASSERT_FALSE(dir.path().empty());
  Dl_info zlib{};
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(&::zlibVersion), &zlib), 0);
  ASSERT_NE(zlib.dli_fname, nullptr);
  const std::string kNotLoaded =
      "not judged: the archive library (libarchive.so.13) cannot be loaded";
  const std::string rsa = rsa_private_key(41);
  const std::string readme = "# Notes\n\nNothing here but notes.\n";
  const std::string docx_xml = "<w:document><w:body>report</w:body></w:document>";
  struct Case {
    const char* label;
    std::string file;
    std::string found;
  };
  const std::vector<Case> cases = {
      {"a gzipped key", gzip_of(rsa), kNotLoaded},
      {"a gzipped note", gzip_of(readme), kNotLoaded},
      {"a zip of a document", zip_of({{"word/document.xml", docx_xml}}), kNotLoaded},
      {"a zlib stream of a key", zlib_of(rsa), "an RSA private key"},
      {"a zlib stream of a note", zlib_of(readme), ""},
      {"a gzip in a zlib stream", zlib_of(gzip_of(readme)), kNotLoaded},
  };
  const std::filesystem::path file = dir.path() / "backup.bin";
  write_file(file, gzip_of(readme));
  const std::string kRefusal =
      "its compressed bytes cannot be judged (the archive library (libarchive.so.13) cannot be "
      "loaded): compressed bytes that cannot be judged are never uploaded, whatever the file is "
      "called";
  struct Library {
    const char* label;
    std::function<void(const std::filesystem::path&)> make;
  };
  const std::vector<Library> libraries = {
      {"no library at all",
       [](const std::filesystem::path& at) { write_file(at, "not a shared object\n"); }},
      {"a library without libarchive's names",
       [&](const std::filesystem::path& at) { std::filesystem::copy_file(zlib.dli_fname, at); }},
  };
  const char* before = std::getenv("LD_LIBRARY_PATH");
  const std::string kept = before != nullptr ? before : "";
  for (const Library& library : libraries) {
    SCOPED_TRACE(library.label);
    const TempFolder lib("qx-compressed-stand-in");
    ASSERT_FALSE(lib.path().empty());
    library.make(lib.path() / "libarchive.so.13");
    ::setenv("LD_LIBRARY_PATH", lib.path().c_str(), 1);
    EXPECT_EXIT(
        {
          bool all = true;
          for (const Case& c : cases) {
            const std::string got = compressed_verdict(compressed_content_of(c.file));
            if (got != c.found) {
              std::fprintf(stderr, "%s: \"%s\", not \"%s\"\n", c.label, got.c_str(),
                           c.found.c_str());
              all = false;
            }
          }
          const UploadVerdicts upload = upload_verdicts(file);
          if (upload.whole != GuardedFailure::CompressedUnjudged ||
              upload.streamed != GuardedFailure::CompressedUnjudged ||
              upload.whole_text != kRefusal) {
            std::fprintf(stderr, "the upload: \"%s\"\n", upload.whole_text.c_str());
            all = false;
          }
          // This process ends here, before the folders' destructors: its
          // own copies of them (the test body ran again in it) go now.
          std::filesystem::remove_all(dir.path());
          std::filesystem::remove_all(lib.path());
          std::exit(all ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    if (before != nullptr) {
      ::setenv("LD_LIBRARY_PATH", kept.c_str(), 1);
    } else {
      ::unsetenv("LD_LIBRARY_PATH");
    }
  }
}

// Containers as the real tools write them, run at test time on a folder
// of a note and a payload (z_payload, written after the note), kept under
// a .bin name.
enum class Expect : std::uint8_t {
  Judged,     // a key payload is refused as a key; the others are read
  Unjudged,   // every payload is refused as not judged
  Malformed,  // a key payload is refused (as a key or not judged); no other one as a key
};

struct ToolRow {
  const char* label;
  const char* tool;  // its absence skips the row
  std::string command;
  Expect expect = Expect::Judged;
};

// Python's zipfile writing to a pipe (`method`: ZIP_DEFLATED, ZIP_STORED),
// which gives every member a data descriptor and zero sizes up front.
std::string python_zip_to_pipe(const char* method) {
  return std::string("cd in && python3 -c \"import os,sys,zipfile\n"
                     "z=zipfile.ZipFile(sys.stdout.buffer,'w',zipfile.") +
         method +
         ")\nfor f in sorted(os.listdir('.')): z.write(f)\nz.close()\" | cat > ../out.bin";
}

// A zip made by zip(1), its local headers then changed by `change` (Python
// over `b`, the bytes, and `at`, the first local header's offset).
std::string zip_then(const char* change) {
  return std::string("cd in && zip -q -X ../a.zip a_notes.md z_payload && cd .. && python3 -c \""
                     "b=bytearray(open('a.zip','rb').read())\nat=0\n") +
         change + "\nopen('out.bin','wb').write(b)\"";
}

// lzip's format written by Python's LZMA encoder (no lzip tool is packaged
// beside the others): its header, raw LZMA with its end marker, the
// CRC-32 and sizes; `times` members, each of the one before.
std::string lzip_by_python(int times) {
  return "python3 -c \"import lzma,struct,zlib\n"
         "d=open('in/z_payload','rb').read()\n"
         "for _ in range(" +
         std::to_string(times) +
         "):\n"
         " r=lzma.compress(d,format=lzma.FORMAT_RAW,filters=[{'id':lzma.FILTER_LZMA1,'lc':3,"
         "'lp':0,'pb':2,'dict_size':1<<20}])\n"
         " b=b'LZIP\\x01\\x14'+r\n"
         " d=b+struct.pack('<IQQ',zlib.crc32(d),len(d),len(b)+20)\n"
         "open('out.bin','wb').write(d)\"";
}

const std::vector<ToolRow>& tool_rows() {
  static const std::vector<ToolRow> rows = {
      {"gzip", "gzip", "gzip -9 -c in/z_payload > out.bin"},
      {"xz", "xz", "xz -c in/z_payload > out.bin"},
      {"lzma", "xz", "xz --format=lzma -c in/z_payload > out.bin"},
      {"zstd", "zstd", "zstd -q -c in/z_payload > out.bin"},
      // Read from a pipe, zstd cannot fit the window to the input: the
      // frame asks for all of 1 GiB, past the library's default.
      {"zstd with a window of 1 GiB", "zstd", "cat in/z_payload | zstd -q --long=30 -c > out.bin"},
      // compress is ncompress's, which Debian 12 leaves out by default.
      {"compress", "compress", "compress -c in/z_payload > out.bin"},
      {"bzip2", "bzip2", "bzip2 -c in/z_payload > out.bin"},
      {"lz4", "lz4", "lz4 -q -c in/z_payload > out.bin"},
      // Each stream stacked in another is a level of its own, the library's
      // own as much as ours: four are read through, a fifth is past the
      // depth, and so are thirty, which the library alone cannot open.
      {"bzip2 of lz4 of compress of gzip", "lz4",
       "gzip -c in/z_payload | compress -c | lz4 -q -c | bzip2 -c > out.bin"},
      {"bzip2 four times", "bzip2",
       "bzip2 -c in/z_payload | bzip2 -c | bzip2 -c | bzip2 -c > out.bin"},
      {"bzip2 five times", "bzip2",
       "bzip2 -c in/z_payload | bzip2 -c | bzip2 -c | bzip2 -c | bzip2 -c > out.bin",
       Expect::Unjudged},
      {"lz4 thirty times", "lz4",
       "gzip -c in/z_payload > s0; f=s0; for i in $(seq 30); do lz4 -q -c $f > s$i; f=s$i; done; "
       "cp $f out.bin",
       Expect::Unjudged},
      {"compress five times", "compress",
       "compress -c in/z_payload | compress -f -c | compress -f -c | compress -f -c | "
       "compress -f -c > out.bin",
       Expect::Unjudged},
      // compress and lzip streams of one kind the library undoes together,
      // and past its own count of filters cannot open at all.
      {"compress thirty times", "compress",
       "compress -c in/z_payload > s0; f=s0; for i in $(seq 29); do compress -f -c $f > s$i; "
       "f=s$i; done; cp $f out.bin",
       Expect::Unjudged},
      {"lzip", "python3", lzip_by_python(1)},
      {"lzip five times", "python3", lzip_by_python(5), Expect::Unjudged},
      {"lzip twenty-five times", "python3", lzip_by_python(25), Expect::Unjudged},
      {"lzip thirty times", "python3", lzip_by_python(30), Expect::Unjudged},
      {"7z", "7z", "cd in && 7z a -t7z -bd -y ../out.bin . >/dev/null"},
      // A 7z behind a prefix is known by its signature header past it,
      // which libarchive's reader seeks only behind a program's mark.
      {"a 7z self-extractor", "7z", "cd in && 7z a -sfx -bd -y ../out.bin . >/dev/null"},
      {"a 7z behind a 4 KiB prefix", "7z",
       "cd in && 7z a -t7z -bd -y ../a.7z . >/dev/null && cd .. && head -c 4096 /dev/zero | tr "
       "'\\0' S > out.bin && cat a.7z >> out.bin"},
      {"a 7z behind a 200 KB prefix", "7z",
       "cd in && 7z a -t7z -bd -y ../a.7z . >/dev/null && cd .. && head -c 200000 /dev/zero | tr "
       "'\\0' S > out.bin && cat a.7z >> out.bin"},
      // No reader here opens a squashfs image: each is refused for what it is.
      {"squashfs, gzip", "mksquashfs",
       "mksquashfs in out.bin -comp gzip -noappend -quiet -no-progress >/dev/null",
       Expect::Unjudged},
      {"squashfs, xz", "mksquashfs",
       "mksquashfs in out.bin -comp xz -noappend -quiet -no-progress >/dev/null", Expect::Unjudged},
      {"squashfs, zstd", "mksquashfs",
       "mksquashfs in out.bin -comp zstd -noappend -quiet -no-progress >/dev/null",
       Expect::Unjudged},
      {"zip", "zip", "cd in && zip -q -r ../out.bin ."},
      {"zip, stored", "zip", "cd in && zip -q -0 -r ../out.bin ."},
      {"tar", "tar", "tar -cf out.bin -C in ."},
      {"tar.gz", "tar", "tar -cf - -C in . | gzip -c > out.bin"},
      {"tar.bz2", "bzip2", "tar -cf - -C in . | bzip2 -c > out.bin"},
      {"tar.xz", "xz", "tar -cf - -C in . | xz -c > out.bin"},
      {"tar.zst", "zstd", "tar -cf - -C in . | zstd -q -c > out.bin"},
      {"tar.lz4", "lz4", "tar -cf - -C in . | lz4 -q -c > out.bin"},
      // A sparse member's holes are its zeros: the payload after one, and
      // one after the payload that ends the member.
      {"sparse tar, the payload after a hole", "tar",
       "mkdir s && cp in/a_notes.md s/ && truncate -s 256K s/z_payload && cat in/z_payload >> "
       "s/z_payload && tar --sparse -cf - -C s . | gzip -c > out.bin"},
      {"sparse tar, a hole after the payload", "tar",
       "mkdir s && cp in/a_notes.md in/z_payload s/ && truncate -s +256K s/z_payload && "
       "tar --sparse -cf - -C s . | gzip -c > out.bin"},
      // Its zeros count against the bounds; the payload is gzipped, so the
      // tar's own bytes do not show it.
      {"sparse tar, the payload after a hole past the bounds", "tar",
       "mkdir s && cp in/a_notes.md s/ && truncate -s 65M s/z_payload && gzip -c in/z_payload "
       ">> s/z_payload && tar --sparse -cf - -C s . | gzip -c > out.bin",
       Expect::Unjudged},
      {"cpio.gz", "cpio", "cd in && ls | cpio -o -H newc 2>/dev/null | gzip -c > ../out.bin"},
      {"ar", "ar", "cd in && ar rc ../out.bin a_notes.md z_payload"},
      {"ISO 9660, xz", "genisoimage",
       "genisoimage -quiet -R -o image.iso in && xz -c image.iso > out.bin"},
      {"zip by Python to a pipe", "python3", python_zip_to_pipe("ZIP_DEFLATED")},
      {"stored members with descriptors by Python to a pipe", "python3",
       python_zip_to_pipe("ZIP_STORED")},
      {"zip in zip in zip", "zip",
       "cd in && zip -q ../inner.zip a_notes.md z_payload && cd .. && zip -q middle.zip "
       "inner.zip && zip -q out.bin middle.zip"},
      {"gzip in zip in gzip", "zip",
       "gzip -c in/z_payload > payload.gz && zip -q -j inner.zip in/a_notes.md payload.gz && "
       "gzip -c inner.zip > out.bin"},
      {"7z in zip", "7z",
       "cd in && 7z a -t7z -bd -y ../inner.7z . >/dev/null && cd .. && zip -q out.bin inner.7z"},
      {"tar.xz in 7z", "7z",
       "tar -cf - -C in . | xz -c > inner.tar.xz && 7z a -t7z -bd -y out.bin inner.tar.xz "
       ">/dev/null"},
      {"a zip behind a 4 KiB prefix", "zip",
       "cd in && zip -q ../a.zip a_notes.md z_payload && cd .. && head -c 4096 /dev/zero | tr "
       "'\\0' S > out.bin && cat a.zip >> out.bin"},
      {"a self-extractor's zip, offsets adjusted", "zip",
       "cd in && zip -q ../a.zip a_notes.md z_payload && cd .. && head -c 4096 /dev/zero | tr "
       "'\\0' S > out.bin && cat a.zip >> out.bin && zip -q -A out.bin"},
      {"BZip2 members", "7z", "cd in && 7z a -tzip -mm=BZip2 -bd -y ../out.bin . >/dev/null"},
      {"LZMA members", "7z", "cd in && 7z a -tzip -mm=LZMA -bd -y ../out.bin . >/dev/null"},
      {"Deflate64 members", "7z",
       "cd in && 7z a -tzip -mm=Deflate64 -bd -y ../out.bin . >/dev/null", Expect::Unjudged},
      {"zip -P", "zip", "cd in && zip -q -P pw -r ../out.bin .", Expect::Unjudged},
      {"7z -p", "7z", "cd in && 7z a -t7z -ppw -bd -y ../out.bin . >/dev/null", Expect::Unjudged},
      {"7z -p with its header encrypted", "7z",
       "cd in && 7z a -t7z -ppw -mhe=on -bd -y ../out.bin . >/dev/null", Expect::Unjudged},
      {"the encrypted flag in the first local header only", "python3", zip_then("b[at+6]|=1"),
       Expect::Malformed},
      {"stored as the first local header's method only", "python3", zip_then("b[at+8]=0"),
       Expect::Malformed},
      {"a first member of 2 GiB by its local header", "python3",
       zip_then("b[at+18:at+22]=(1<<31).to_bytes(4,'little')"), Expect::Malformed},
  };
  return rows;
}

struct Payload {
  const char* label;
  bool key;
};

const std::vector<Payload>& payloads() {
  static const std::vector<Payload> all = {
      {"an OpenSSH key", true},
      {"an RSA key", true},
      {"an ed25519 key by ssh-keygen", true},
      {"a made-up text", false},
      {"a source file", false},
  };
  return all;
}

// The payload's bytes; none when its tool is missing.
std::optional<std::string> payload_bytes(std::size_t which) {
  switch (which) {
    case 0:
      return openssh_private_key(61);
    case 1:
      return rsa_private_key(62);
    case 2: {
      static const std::optional<std::string> made = []() -> std::optional<std::string> {
        if (!have_tool("ssh-keygen")) return std::nullopt;
        const TempFolder dir("qx-ssh-keygen");
        const std::filesystem::path key = dir.path() / "id_ed25519";
        bool ok = false;
        tool_output("ssh-keygen -q -t ed25519 -N '' -f '" + key.string() + "'", "", &ok);
        if (!ok) return std::nullopt;
        return read_file(key);
      }();
      return made;
    }
    case 3:
      return compressed_filler(40000, 63);
    default: {
      std::string source = "#include <stdio.h>\n\n";
      for (int i = 0; i < 400; ++i) {
        source += "static int step_" + std::to_string(i) + "(int x) { return x * " +
                  std::to_string(i) + " + 1; }\n";
      }
      return source + "int main(void) { printf(\"%d\\n\", step_3(4)); return 0; }\n";
    }
  }
}

class ToolMadeContainerTest
    : public ::testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {};

TEST_P(ToolMadeContainerTest, IsJudgedByWhatItHolds) {
  const ToolRow& row = tool_rows()[std::get<0>(GetParam())];
  const Payload& payload = payloads()[std::get<1>(GetParam())];
  if (!have_tool(row.tool)) GTEST_SKIP() << row.tool << " is not installed";
  const auto bytes = payload_bytes(std::get<1>(GetParam()));
  if (!bytes) GTEST_SKIP() << "ssh-keygen is not installed";
  const auto made =
      tool_made(row.command, {{"a_notes.md", "# Notes\n\nNothing secret here.\n"},
                              {"z_payload", *bytes}});
  ASSERT_TRUE(made) << "the command failed: " << row.command;
  const TempFolder dir("qx-tool-container");
  const std::filesystem::path file = dir.path() / "archive.bin";
  write_file(file, *made);
  const UploadVerdicts verdicts = upload_verdicts(file);
  EXPECT_EQ(verdicts.whole, verdicts.streamed) << "whole and streamed";
  switch (row.expect) {
    case Expect::Judged:
      EXPECT_EQ(verdicts.whole, payload.key ? std::optional(GuardedFailure::PrivateKey)
                                            : std::nullopt)
          << verdicts.whole_text;
      break;
    case Expect::Unjudged:
      EXPECT_EQ(verdicts.whole, GuardedFailure::CompressedUnjudged) << verdicts.whole_text;
      break;
    case Expect::Malformed:
      if (payload.key) {
        EXPECT_TRUE(verdicts.whole == GuardedFailure::PrivateKey ||
                    verdicts.whole == GuardedFailure::CompressedUnjudged)
            << verdicts.whole_text;
      } else {
        EXPECT_NE(verdicts.whole, GuardedFailure::PrivateKey) << verdicts.whole_text;
      }
      break;
  }
}

std::string tool_case_name(
    const ::testing::TestParamInfo<std::tuple<std::size_t, std::size_t>>& info) {
  std::string name = std::string(tool_rows()[std::get<0>(info.param)].label) + "_" +
                     payloads()[std::get<1>(info.param)].label;
  std::string out;
  bool upper = true;
  for (const char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      upper = false;
    } else {
      upper = true;
    }
  }
  return out;
}

// A stream or an archive cut short is one all the same once its header has
// read: what it inflated is judged, and a cut that left no key in it
// leaves the rest not judged, never passed (a small key's stream is
// inflated in one block, which the cut takes whole). Cut at fractions of
// its length and one byte short, for the formats that carry a header of
// their own; compress's says too little to tell it from bytes that only
// begin so.
TEST(CutStreamTest, IsRefusedWhereverTheCutFallsPastItsHeader) {
  const std::vector<ToolRow> streams = {
      {"gzip", "gzip", "gzip -9 -c in/z_payload > out.bin"},
      {"bzip2", "bzip2", "bzip2 -c in/z_payload > out.bin"},
      {"xz", "xz", "xz -c in/z_payload > out.bin"},
      {"lzma", "xz", "xz --format=lzma -c in/z_payload > out.bin"},
      {"zstd", "zstd", "zstd -q -c in/z_payload > out.bin"},
      {"lz4", "lz4", "lz4 -q -c in/z_payload > out.bin"},
      {"lzip", "python3", lzip_by_python(1)},
      {"bzip2 of gzip", "bzip2", "gzip -c in/z_payload | bzip2 -c > out.bin"},
      // A 7z's own header lies at its end, which a cut takes; its start
      // header, checked by its CRC, says it is one.
      {"7z", "7z", "cd in && 7z a -t7z -bd -y ../out.bin . >/dev/null"},
      {"zip", "zip", "cd in && zip -q -r ../out.bin ."},
  };
  const TempFolder dir("qx-cut-stream");
  for (const ToolRow& row : streams) {
    if (!have_tool(row.tool)) continue;
    for (std::size_t which = 0; which < payloads().size(); ++which) {
      const auto bytes = payload_bytes(which);
      if (!bytes) continue;
      const auto made = tool_made(row.command, {{"z_payload", *bytes}});
      ASSERT_TRUE(made) << row.command;
      for (const double fraction : {0.3, 0.5, 0.75, 0.95, 1.0}) {
        const auto size = std::max<std::size_t>(
            24, std::min(made->size() - 1, static_cast<std::size_t>(made->size() * fraction)));
        // A cut that early in a small stream falls in what only begins it:
        // a bzip2 block's code lengths for a binary payload, the first few
        // dozen bytes of a gzip's deflate, which show nothing it holds.
        if (fraction < 0.5 && made->size() < 1000) continue;
        if (row.label == std::string("gzip") && size < made->size() * 3 / 4) continue;
        // A zip cut in its directory had each member read whole by its
        // local header: nothing in it went unjudged.
        if (row.label == std::string("zip") && fraction > 0.9) continue;
        SCOPED_TRACE(std::string(row.label) + " of " + payloads()[which].label + ", " +
                     std::to_string(size) + " of " + std::to_string(made->size()) + " bytes");
        const std::filesystem::path file = dir.path() / "cut.bin";
        write_file(file, made->substr(0, size));
        const UploadVerdicts verdicts = upload_verdicts(file);
        EXPECT_EQ(verdicts.whole, verdicts.streamed);
        if (payloads()[which].key) {
          EXPECT_TRUE(verdicts.whole == GuardedFailure::PrivateKey ||
                      verdicts.whole == GuardedFailure::CompressedUnjudged)
              << verdicts.whole_text;
        } else {
          EXPECT_EQ(verdicts.whole, GuardedFailure::CompressedUnjudged) << verdicts.whole_text;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolMadeContainerTest,
                         ::testing::Combine(::testing::Range<std::size_t>(0, tool_rows().size()),
                                            ::testing::Range<std::size_t>(0, payloads().size())),
                         tool_case_name);

}  // namespace
}  // namespace qx::types

// Compressed bytes judged by what they inflate to: a key in a gzip, zlib
// or zip file of any name, in any member, across members, windows and the
// parts a file is read in, one level of nesting deep; the look-alikes
// that inflate to no key; the bounds past which a file cannot be judged;
// and the guarded reader's whole-file and streamed reads of them.
#include "mcp-types/files/compressed_content.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mcp-types/files/guarded_read.hpp"
#include "support/compressed_files.hpp"
#include "support/key_material.hpp"
#include "support/temp_folder.hpp"

namespace qx::types {
namespace {

using namespace qx::testing;

// "" for no finding, "past the bounds", or what the secret is.
std::string compressed_verdict(const std::optional<CompressedFinding>& found) {
  if (!found) return "";
  if (!found->secret) return "past the bounds";
  return std::string(found->secret->what);
}

// The file fed to a judge `part` bytes at a time.
std::optional<CompressedFinding> compressed_in_parts(std::string_view file, std::size_t part) {
  const auto format = compressed_format_of(file);
  if (!format) return std::nullopt;
  CompressedJudge judge(*format, file.size());
  std::optional<CompressedFinding> found;
  for (std::size_t at = 0; at < file.size() && !found; at += part) {
    found = judge.feed(file.substr(at, part));
  }
  return found;
}

// `bytes` of text, lines of base64 that deflate to about three quarters of
// their size, so that what follows lies deep in the compressed bytes too.
std::string compressed_filler(std::size_t bytes, std::uint32_t seed) {
  std::string text = wrapped_base64(made_up_bytes(bytes * 3 / 4 + 3, seed), 76);
  text.resize(bytes);
  if (bytes > 0) text.back() = '\n';
  return text;
}

TEST(CompressedContent, TheFormatIsToldByTheFirstBytesAlone) {
  struct Case {
    const char* label;
    std::string bytes;
    std::optional<CompressedFormat> format;
  };
  const std::string text = "plain text of a README\n";
  const std::vector<Case> cases = {
      {"gzip", gzip_of(text), CompressedFormat::Gzip},
      {"zlib, default level", zlib_of(text, 6), CompressedFormat::Zlib},
      {"zlib, fastest", zlib_of(text, 1), CompressedFormat::Zlib},
      {"zlib, best", zlib_of(text, 9), CompressedFormat::Zlib},
      {"zlib, stored", zlib_of(text, 0), CompressedFormat::Zlib},
      {"zip", zip_of({{"a.txt", text}}), CompressedFormat::Zip},
      {"gzip's magic with another method", std::string("\x1f\x8b\x07\x00", 4), std::nullopt},
      {"zlib's check with a preset dictionary", std::string("\x78\xbb", 2), std::nullopt},
      {"zlib's check with a window past 32 KiB", std::string("\x88\x1b", 2), std::nullopt},
      {"an empty zip's end record", std::string("PK\x05\x06", 4) + std::string(18, '\0'),
       std::nullopt},
      {"a zip's first two bytes only", "PK", std::nullopt},
      {"one byte of gzip's magic", "\x1f", std::nullopt},
      {"text", text, std::nullopt},
      {"an RSA key", rsa_private_key(), std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compressed_format_of(c.bytes), c.format) << c.label;
  }
}

// Each case judged whole and fed in parts, which cut its headers, its
// members' edges and its descriptors anywhere: the same finding.
TEST(CompressedContent, AKeyIsFoundInWhatTheBytesInflateToWholeOrInParts) {
  const std::string rsa = rsa_private_key(11);
  const std::string openssh = openssh_private_key(12);
  const std::string readme = "# Notes\n\nThe deploy key begins -----BEGIN RSA PRIVATE KEY-----\n";
  const std::string certificate = pem_of("CERTIFICATE", certificate_der(13));
  const std::string docx_xml =
      "<?xml version=\"1.0\"?><w:document><w:body>Quarterly report"
      "</w:body></w:document>";
  const std::string kRsa = "an RSA private key";
  const std::string kOpenSsh = "an OpenSSH private key";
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
      {"a stored zip member",
       zip_of({{"mimetype", "application/x"}, {"key", openssh, ZipStore::Stored}}), kOpenSsh},
      {"a member after one with a marked data descriptor",
       zip_of({{"content.xml", docx_xml, ZipStore::Deflated, ZipSizes::MarkedDescriptor},
               {"id_rsa", rsa, ZipStore::Deflated, ZipSizes::MarkedDescriptor}}),
       kRsa},
      {"a member after one with a bare data descriptor",
       zip_of({{"content.xml", docx_xml, ZipStore::Deflated, ZipSizes::BareDescriptor},
               {"id_rsa", rsa, ZipStore::Deflated, ZipSizes::BareDescriptor}}),
       kRsa},
      {"a member after a folder a streaming writer made",
       zip_of({{"keys/", "", ZipStore::Stored, ZipSizes::MarkedDescriptor},
               {"keys/id_ed25519", openssh, ZipStore::Deflated, ZipSizes::MarkedDescriptor}}),
       kOpenSsh},
      {"a member after an encrypted one",
       zip_of({{"vault.txt", readme, ZipStore::Encrypted}, {"id_rsa", rsa}}), kRsa},
      {"a member after one of another method",
       zip_of({{"big.bin", readme, ZipStore::OtherMethod}, {"id_rsa", rsa}}), kRsa},
      {"a key in a tar in gzip",
       gzip_of(tar_of({{"project/README.md", readme}, {"project/.ssh/id_rsa", rsa}})), kRsa},
      {"a gzip in a stored zip member",
       zip_of({{"assets/key.gz", gzip_of(openssh), ZipStore::Stored}}), kOpenSsh},
      {"a gzip in a deflated zip member", zip_of({{"backup/keys.gz", gzip_of(rsa)}}), kRsa},
      {"a jar in a zip", zip_of({{"lib/inner.jar", zip_of({{"META-INF/key", rsa}})}}), kRsa},
      {"a zip in a gzip", gzip_of(zip_of({{"id_rsa", rsa}})), kRsa},
      {"a truncated gzip whose key came before the cut",
       [&] {
         const std::string whole = gzip_of(openssh + compressed_filler(200000, 17));
         return whole.substr(0, whole.size() / 2);
       }(),
       kOpenSsh},
      {"a gzip with bytes that are no member after it", gzip_of(rsa) + std::string(4096, '\0'),
       kRsa},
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
      // What is passed over unjudged refuses nothing.
      {"an encrypted member alone", zip_of({{"id_rsa", rsa, ZipStore::Encrypted}}), ""},
      {"a member of another method alone", zip_of({{"id_rsa", rsa, ZipStore::OtherMethod}}), ""},
      {"a truncated gzip whose key came after the cut",
       [&] {
         const std::string whole = gzip_of(compressed_filler(200000, 19) + openssh);
         return whole.substr(0, whole.size() / 2);
       }(),
       ""},
      {"a key two levels of nesting deep",
       zip_of({{"outer.gz", gzip_of(gzip_of(rsa)), ZipStore::Stored}}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(compressed_verdict(compressed_content_of(c.file)), c.found);
    // Each part's inflated bytes are judged with the held-back ones
    // before the next part is taken, so a small part costs as much as the
    // held-back bytes: fed three bytes at a time where that stays cheap.
    if (c.file.size() < 20000) {
      EXPECT_EQ(compressed_verdict(compressed_in_parts(c.file, 3)), c.found) << "by three bytes";
    }
    const std::size_t part = c.file.size() < 100000 ? 4099 : 65537;
    EXPECT_EQ(compressed_verdict(compressed_in_parts(c.file, part)), c.found) << "in parts";
  }
  // A key store inflated is refused as a key store.
  const auto store = compressed_content_of(gzip_of(java_keystore(false, 16)));
  ASSERT_TRUE(store && store->secret);
  EXPECT_EQ(store->secret->kind, SecretContentKind::KeyStore);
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
  struct Case {
    const char* label;
    std::string file;
    std::string found;
    // Also fed in an upload's windows; a file that inflates to the most
    // bytes takes seconds to judge under the sanitizers, so few are.
    bool in_windows = true;
  };
  const std::vector<Case> cases = {
      {"exactly the most bytes inflated", zeros(kMaxInflatedBytes, roomy), "", false},
      {"one byte past it", zeros(kMaxInflatedBytes + 1, roomy), "past the bounds", false},
      {"exactly the most bytes per file byte", zeros(4000 * kMaxInflationRatio, 4000), ""},
      {"one byte past that", zeros(4000 * kMaxInflationRatio + 1, 4000), "past the bounds"},
      {"gzipped zeros, as a bomb is made", bomb, "past the bounds"},
      {"a bomb in a stored zip member", zip_of({{"a.txt", "a"}, {"b.gz", bomb, ZipStore::Stored}}),
       "past the bounds"},
      // Each member within both bounds, the two together past the most
      // bytes inflated.
      {"the bounds counted over every member",
       zip_of({{"a.gz", zeros(40 << 20, roomy / 2), ZipStore::Stored},
               {"b.gz", zeros(40 << 20, roomy / 2), ZipStore::Stored}}),
       "past the bounds"},
      {"a key before the bytes pass the bounds",
       gzip_of(rsa_private_key(21)) + zeros(kMaxInflatedBytes + 1, roomy), "an RSA private key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(compressed_verdict(compressed_content_of(c.file)), c.found);
    if (!c.in_windows) continue;
    EXPECT_EQ(compressed_verdict(compressed_in_parts(c.file, UploadStream::kWindowBytes)), c.found)
        << "in windows";
  }
}

class CompressedUploadTest : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& name, const std::string& bytes) const {
    write_file(dir_.path() / name, bytes);
    return dir_.path() / name;
  }

  TempFolder dir_{"qx-compressed"};
};

// A whole file read for upload: its bytes judged by what they inflate to,
// and refused with what they hold; past the bounds, as what cannot be
// judged. The same file read for any other purpose is read.
TEST_F(CompressedUploadTest, AWholeFileReadForUploadIsJudgedByWhatItInflatesTo) {
  const GuardedReadOptions upload{
      .limit = kNoSizeCap, .for_upload = true, .places = {.anywhere = true}};
  const std::filesystem::path key = write("backup.bin", gzip_of(rsa_private_key(31)));
  const std::filesystem::path bomb = write("disk.img", gzip_of(std::string(8 << 20, '\0')));
  const std::filesystem::path report =
      write("report.docx", zip_of({{"word/document.xml", "<w:document>report</w:document>"}}));

  auto refused = read_guarded(key, upload);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().failure, GuardedFailure::PrivateKey);
  EXPECT_EQ(describe(refused.error(), 0),
            "it holds a private key (an RSA private key): private keys are never uploaded, "
            "whatever the file is called");
  auto unjudged = read_guarded(bomb, upload);
  ASSERT_FALSE(unjudged.ok());
  EXPECT_EQ(unjudged.error().failure, GuardedFailure::CompressedUnjudged);
  EXPECT_TRUE(is_upload_refusal(unjudged.error().failure));
  EXPECT_EQ(describe(unjudged.error(), 0),
            "its compressed bytes cannot be judged within the bounds (they inflate to more than "
            "64 MiB, or to more than 1000 times the file's size): compressed bytes that cannot "
            "be judged are never uploaded, whatever the file is called");
  EXPECT_TRUE(read_guarded(report, upload).ok());
  EXPECT_TRUE(read_guarded(key, {.limit = kNoSizeCap}).ok());
  EXPECT_TRUE(read_guarded(bomb, {.limit = kNoSizeCap}).ok());
}

struct CompressedStreamed {
  std::string handed;
  std::optional<GuardedFailure> failure;  // none: all of it handed on
  bool started = false;                   // start() passed
};

CompressedStreamed compressed_stream(const std::filesystem::path& file, std::uint64_t size) {
  CompressedStreamed out;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "cannot open " << file;
    return out;
  }
  UploadStream stream(fd, size);
  if (auto started = stream.start(); !started) {
    out.failure = started.error().failure;
  } else {
    out.started = true;
  }
  std::string buffer(65536, '\0');
  while (!out.failure) {
    auto n = stream.read(buffer.data(), buffer.size());
    if (!n) {
      out.failure = n.error().failure;
      break;
    }
    if (*n == 0) break;
    out.handed.append(buffer.data(), *n);
  }
  ::close(fd);
  return out;
}

// A streamed upload inflates on across its windows: a key deep in a large
// gzip stops the stream after much of the file is handed on, but before
// any byte that inflates to the key; a bomb is refused before anything
// is; a large gzip of no key is handed on unchanged.
TEST_F(CompressedUploadTest, AStreamStopsBeforeAnyByteOfACompressedKeyIsHandedOn) {
  const std::string key = openssh_private_key(41);
  const std::string deep =
      gzip_of(compressed_filler(3 << 20, 42) + key + compressed_filler(1 << 20, 43));
  ASSERT_GT(deep.size(), 4 * UploadStream::kWindowBytes);
  const CompressedStreamed keyed = compressed_stream(write("state.dat", deep), deep.size());
  EXPECT_EQ(keyed.failure, GuardedFailure::PrivateKey);
  EXPECT_TRUE(keyed.started);
  EXPECT_GT(keyed.handed.size(), 2 * UploadStream::kWindowBytes);
  EXPECT_EQ(inflated_prefix(keyed.handed).find("-----BEGIN OPENSSH"), std::string::npos);

  const std::string bomb = gzip_of(std::string(16 << 20, '\0'));
  const CompressedStreamed bombed = compressed_stream(write("disk.img", bomb), bomb.size());
  EXPECT_EQ(bombed.failure, GuardedFailure::CompressedUnjudged);
  EXPECT_FALSE(bombed.started);
  EXPECT_TRUE(bombed.handed.empty());

  const std::string plain = gzip_of(compressed_filler(3 << 20, 44));
  const CompressedStreamed sent = compressed_stream(write("logs.bin", plain), plain.size());
  EXPECT_EQ(sent.failure, std::nullopt);
  EXPECT_EQ(sent.handed, plain);
}

}  // namespace
}  // namespace qx::types

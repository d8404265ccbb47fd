// `openssl asn1parse` of private keys made by the openssl of the machine at
// test time: found as keys whole, by both judges alike, beside whatever
// stands around them, and cut where the private numbers begin; the forms
// of public keys, certificates and signatures and made-up lines go as
// before.
#include "mcp-types/key_check/asn1parse.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/key_check/reference_judge.hpp"
#include "mcp-types/key_check/secret_content.hpp"
#include "support/generated_key_cases.hpp"
#include "support/real_keys.hpp"
#include "support/temp_folder.hpp"
#include "support/text_encodings.hpp"
#include "support/tool_forms.hpp"

namespace qx::types::asn1parse_test {
namespace {

using qx::testing::Beside;
using qx::testing::have_tool;
using qx::testing::judged_alike;
using qx::testing::TempFolder;
using qx::testing::tool_output;

// One generated key with its PEM text and both listings of it. `what` is a view of a string
// literal, so it outlives any copy of the struct.
struct MadeKey {
  std::string name;
  std::string_view what;
  std::string pem;
  // asn1parse's form and -i's.
  std::string form;
  std::string indented;
};

// Made once, at the first call, and shared by the tests, since generating keys is slow. The list
// is empty without openssl, and a kind this openssl cannot make is left out, so callers check the
// size before relying on it.
const std::vector<MadeKey>& made_keys() {
  static const std::vector<MadeKey> keys = [] {
    std::vector<MadeKey> out;
    if (!have_tool("openssl")) return out;
    static const TempFolder folder("qx-asn1parse");
    struct Kind {
      std::string name;
      std::string_view what;
      std::string make;
      // PKCS #1, SEC1 and DSA's own form; else PKCS #8, as genpkey writes.
      bool traditional;
    };
    // The <( ) is bash's process substitution, which feeds fresh DSA parameters to the outer
    // command without a file. It is why the commands run through bash -c and not a plain shell.
    const std::string dsa =
        "openssl genpkey -paramfile <(openssl genpkey -genparam -algorithm DSA -pkeyopt "
        "dsa_paramgen_bits:2048)";
    const std::vector<Kind> kinds = {
        {"RSA 1024", "an RSA private key",
         "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024", true},
        {"RSA 2048", "an RSA private key",
         "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048", true},
        {"EC P-256", "an EC private key",
         "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256", true},
        {"EC P-384", "an EC private key",
         "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384", true},
        {"DSA 2048", "a DSA private key", dsa, true},
        {"RSA 2048 in PKCS #8", "a PKCS #8 private key",
         "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048", false},
        {"Ed25519 in PKCS #8", "a PKCS #8 private key", "openssl genpkey -algorithm ED25519",
         false},
        {"DSA 2048 in PKCS #8", "a PKCS #8 private key", dsa, false},
    };
    for (const Kind& kind : kinds) {
      // Named after the number of keys kept so far, so a kind that failed leaves its number to the
      // next. The path is in single quotes because the whole command stands in double quotes, and
      // for that reason the commands above hold no double quotes of their own.
      const std::string file =
          "'" + (folder.path() / (std::to_string(out.size()) + ".pem")).string() + "'";
      tool_output("bash -c \"" + kind.make + " -out " + file + "\"");
      // genpkey writes PKCS #8, so the older forms are converted and written back over the same
      // file; `out` has not grown since the name was made. The cat and asn1parse calls below then
      // read the converted key.
      if (kind.traditional) {
        const std::string pem = tool_output("openssl pkey -traditional -in " + file);
        qx::testing::write_file(folder.path() / (std::to_string(out.size()) + ".pem"), pem);
      }
      MadeKey key{kind.name, kind.what, tool_output("cat " + file), {}, {}};
      // An empty file or none means this openssl lacks the algorithm or the option; the kind is
      // dropped and the others still serve.
      if (key.pem.empty()) continue;
      key.form = tool_output("openssl asn1parse -in " + file);
      key.indented = tool_output("openssl asn1parse -i -in " + file);
      out.push_back(std::move(key));
    }
    return out;
  }();
  return keys;
}

// The form through the line that holds `needle`'s `nth` time, or the
// whole where it holds fewer.
std::string through(const std::string& form, std::string_view needle, std::size_t nth) {
  // `at` moves past each match, so the search for the line's end starts behind the nth one. On an
  // RSA form, "prim: INTEGER" with nth 2 keeps the SEQUENCE line, the version and the modulus, the
  // last newline included.
  std::size_t at = 0;
  for (std::size_t k = 0; k < nth; ++k) {
    at = form.find(needle, at);
    if (at == std::string::npos) return form;
    at += needle.size();
  }
  return form.substr(0, form.find('\n', at) + 1);
}

// The shared surroundings and one more: the listing as it stands in a terminal, between the
// command that printed it and the next prompt.
std::vector<Beside> besides() {
  return qx::testing::besides({"after the command's line", [](const std::string& t) {
                                 return "$ openssl asn1parse -in key.pem\n" + t + "$ \n";
                               }});
}

TEST(Asn1parse, EveryKindsFormIsFoundWholeBesideWhatStandsAroundIt) {
  if (made_keys().empty()) GTEST_SKIP() << "openssl is not installed";
  // Up to two of the eight kinds may be missing, as an openssl may be built without some
  // algorithms; fewer than six would leave too little tested.
  ASSERT_GE(made_keys().size(), 6u) << "openssl made too few kinds of key";
  for (const MadeKey& key : made_keys()) {
    for (const std::string* form : {&key.form, &key.indented}) {
      // Makes sure that openssl printed a listing at all before the judges are asked about it.
      ASSERT_NE(form->find("prim:"), std::string::npos) << key.name;
      for (const Beside& beside : besides()) {
        SCOPED_TRACE(key.name + (form == &key.form ? "" : " with -i") + ", " + beside.name);
        const std::string text = beside.wrap(*form);
        const TextJudgement found = judged_alike(text);
        // One span even for PKCS #8, whose listing shows the inner key as a single hex dump.
        ASSERT_EQ(found.spans.size(), 1u);
        EXPECT_EQ(found.spans[0].what, key.what);
        // From the first line's offset through the last value's digits.
        EXPECT_EQ(found.spans[0].begin, text.find("0:d=0"));
        const std::size_t integer = text.rfind("INTEGER           :");
        const std::size_t dump = text.rfind("[HEX DUMP]:");
        // RSA and DSA listings hold their values as INTEGER lines, while EC and PKCS #8 ones hold
        // the private part in a hex dump that comes after the version's INTEGER, so the later of
        // the two labels marks the private value. A label not found counts as 0, since npos is the
        // largest size and would win the max.
        const std::size_t last_value = std::max(integer == std::string::npos ? 0 : integer,
                                                dump == std::string::npos ? 0 : dump);
        // The label itself takes fewer than 20 characters, so the span has to reach well into the
        // digits and not just to the label.
        EXPECT_GT(found.spans[0].end, last_value + 40);
      }
    }
  }
}

TEST(Asn1parse, AFormCutBeforeItsPrivateNumbersIsNoKeyAndCutAfterOneIsOne) {
  if (made_keys().empty()) GTEST_SKIP() << "openssl is not installed";
  for (const MadeKey& key : made_keys()) {
    // PKCS #8 wraps the whole private key in one OCTET STRING, so it has no run of lines to cut
    // between public and private numbers.
    if (key.name.find("PKCS #8") != std::string::npos) continue;
    SCOPED_TRACE(key.name);
    // The INTEGER lines (the version's first) or the EC scalar's line
    // through which the form holds no private number, and the one it
    // does through.
    const bool ec = key.what == "an EC private key";
    const bool dsa = key.what == "a DSA private key";
    const std::string_view mark = ec ? "prim: OCTET STRING" : "prim: INTEGER";
    // Counted from the version. RSA lists version, modulus, public exponent and private exponent,
    // so two lines are still public and the fourth is private. DSA lists version, p, q, g, y and
    // x, so five are public and the sixth is private. In EC the first OCTET STRING is already the
    // private scalar.
    const std::size_t public_through = ec ? 0 : dsa ? 5 : 2;
    const std::size_t private_through = ec ? 1 : dsa ? 6 : 4;
    // For EC the mark stands only on the private line, so the public cut is made after the
    // version's INTEGER instead.
    const std::string cut = public_through == 0 ? through(key.form, "prim: INTEGER", 1)
                                                : through(key.form, mark, public_through);
    EXPECT_TRUE(judged_alike(cut).spans.empty()) << cut;
    const TextJudgement found = judged_alike(through(key.form, mark, private_through));
    ASSERT_EQ(found.spans.size(), 1u);
    EXPECT_EQ(found.spans[0].what, key.what);
  }
}

TEST(Asn1parse, FormsInARowAreKeysEach) {
  // Skips where the first test would fail, so a poor openssl is reported once.
  if (made_keys().size() < 6) GTEST_SKIP() << "openssl made too few kinds of key";
  std::string text;
  std::vector<std::string_view> whats;
  for (const MadeKey& key : made_keys()) {
    // Each listing ends its own last line, so the added newline leaves a blank line between two
    // forms.
    text += key.form + "\n";
    whats.push_back(key.what);
  }
  const TextJudgement found = judged_alike(text);
  // One span for each form, in the order they were added: a reading that ran on into the next
  // listing would join two keys or lose one.
  ASSERT_EQ(found.spans.size(), whats.size());
  for (std::size_t i = 0; i < whats.size(); ++i) EXPECT_EQ(found.spans[i].what, whats[i]);
}

// A long value's lines are each a candidate: a form of many, at one depth
// and no key's, is read once from its head, not again from each value.
TEST(Asn1parse, AFormsLinesAreReadOnceFromItsHead) {
  const std::string value(64, 'A');
  // The one line at depth 0; the 40 INTEGER lines below it are at depth 1 and belong to this
  // SEQUENCE.
  std::string text = "    0:d=0  hl=4 l=9999 cons: SEQUENCE          \n";
  for (int i = 0; i < 40; ++i) {
    text += "   10:d=1  hl=2 l=  32 prim: INTEGER           :" + value + "\n";
  }
  const std::size_t first = text.find(value);
  // The reading is started at a value and not at the head, as a scan that comes upon long runs of
  // digits would start it.
  const key_shapes::Found read = key_shapes::asn1parse_at(text, first);
  EXPECT_FALSE(read.key);
  // This is the newline that ends the last line. A scan that goes on from here passes the other 39
  // values, where starting over at each would make the work grow with the square of the number of
  // lines.
  EXPECT_EQ(read.resume, text.size() - 1);
  EXPECT_TRUE(key_shapes::asn1parse_value_at(text, first));
  // Only the first digit of a value starts a candidate, so a long value is not tried again at each
  // of its digits.
  EXPECT_FALSE(key_shapes::asn1parse_value_at(text, first + 1));
}

TEST(Asn1parse, PublicKeysCertificatesSignaturesAndMadeUpLinesHoldNoKey) {
  if (!have_tool("openssl")) GTEST_SKIP() << "openssl is not installed";
  const std::string value(64, 'C');
  const std::string small = "01";
  // Offset, header length and length are the same on every line, so the made-up cases differ only
  // in depth, type and value. Without a value the colon is left out too, as on lines for SEQUENCE.
  const auto line = [](int depth, std::string_view how, std::string_view value = "") {
    std::string out = "   12:d=" + std::to_string(depth) + "  hl=2 l=  32 " + std::string(how);
    if (!value.empty()) out += ":" + std::string(value);
    return out + "\n";
  };
  const std::string head = line(0, "cons: SEQUENCE          ");
  const std::string integer = "prim: INTEGER           ";
  const std::string octets = "prim: OCTET STRING      [HEX DUMP]";
  // Most of these come close to a key's listing and miss it in one respect: no version before the
  // numbers, numbers of one byte, a version no such key has, or a SET where the SEQUENCE should
  // be. The 200 digits are 100 bytes, more than the 66 of a P-521 scalar. They guard against a
  // judge that goes by long values alone.
  std::vector<std::pair<std::string, std::string>> looks = {
      {"prose naming INTEGER",
       "asn1parse prints prim: INTEGER           :00 for the version, then the modulus as "
       "INTEGER           :" +
           value + " and so on.\n"},
      {"a signature's two numbers", head + line(1, integer, value) + line(1, integer, value)},
      {"a version of 0, then numbers of a few bytes",
       head + line(1, integer, "00") + line(1, integer, small) + line(1, integer, small) +
           line(1, integer, small) + line(1, integer, value)},
      {"a version of 2 before a key's numbers",
       head + line(1, integer, "02") + line(1, integer, value) + line(1, integer, "010001") +
           line(1, integer, value) + line(1, integer, value)},
      {"a version of 1 and a string of many bytes",
       head + line(1, integer, "01") + line(1, octets, std::string(200, 'D'))},
      {"no SEQUENCE above the numbers", line(0, "cons: SET               ") +
                                            line(1, integer, "00") + line(1, integer, value) +
                                            line(1, integer, "010001") + line(1, integer, value)},
      {"a PKCS #8 shape naming no key algorithm",
       head + line(1, integer, "00") + line(1, "cons: SEQUENCE          ") +
           line(2, "prim: OBJECT            ", "pkcs7-data") + line(1, octets, value)},
  };
  // Handed to the commands below as tool_output's second argument; they name no input file, so
  // they read the key from standard input.
  const std::string rsa =
      tool_output("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024");
  looks.push_back(
      {"a public key's form", tool_output("openssl pkey -pubout | openssl asn1parse", rsa)});
  // This form is a bare modulus and public exponent with no version, so it begins with a long
  // INTEGER, as a signature's pair does.
  looks.push_back({"an RSAPublicKey's form",
                   tool_output("openssl rsa -RSAPublicKey_out | openssl asn1parse", rsa)});
  looks.push_back({"an RSAPublicKey's form -i",
                   tool_output("openssl rsa -RSAPublicKey_out | openssl asn1parse -i", rsa)});
  const std::string ec =
      tool_output("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256");
  looks.push_back(
      {"an EC public key's form", tool_output("openssl pkey -pubout | openssl asn1parse -i", ec)});
  // The parameters are p, q and g alone: long INTEGERs that belong to DSA but hold no private
  // number.
  looks.push_back(
      {"DSA parameters' form", tool_output("openssl genpkey -genparam -algorithm DSA -pkeyopt "
                                           "dsa_paramgen_bits:2048 | openssl asn1parse")});
  static const TempFolder folder("qx-asn1parse-looks");
  const std::string key = "'" + (folder.path() / "k.pem").string() + "'";
  const std::string cert = "'" + (folder.path() / "c.pem").string() + "'";
  // -nodes leaves the key without a passphrase and -subj answers the name questions, so nothing
  // waits for input. Both files must exist before the signing commands below use them.
  tool_output("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=x -days 1 -keyout " + key +
              " -out " + cert);
  looks.push_back({"a certificate's form", tool_output("openssl asn1parse -in " + cert)});
  looks.push_back({"a certificate's form -i", tool_output("openssl asn1parse -i -in " + cert)});
  // A signed message carries the certificate and long hex dumps, much like a PKCS #8 listing, yet
  // the signer's key is used and not included.
  looks.push_back(
      {"a CMS signature's form", tool_output("openssl cms -sign -signer " + cert + " -inkey " +
                                                 key + " -outform PEM | openssl asn1parse",
                                             "the signed text\n")});
  looks.push_back({"a PKCS #7 signature's form -i",
                   tool_output("openssl smime -sign -signer " + cert + " -inkey " + key +
                                   " -outform PEM | openssl asn1parse -i",
                               "the signed text\n")});
  for (const auto& [name, text] : looks) {
    SCOPED_TRACE(name);
    // An empty text holds no key either, so a command that printed nothing would pass the next
    // check without testing anything.
    ASSERT_FALSE(text.empty());
    EXPECT_TRUE(judged_alike(text).spans.empty());
  }
}

// The generated table's rows of these forms, which every road's suite
// drives, hold the keys they spell, and its look-alikes' none.
TEST(Asn1parse, TheGeneratedTablesRowsOfTheFormsHoldTheirKeys) {
  if (!have_tool("openssl")) GTEST_SKIP() << "openssl is not installed";
  const auto& real = qx::testing::real_keys();
  std::size_t keys = 0;
  std::size_t looks = 0;
  for (const auto& c : qx::testing::generated_cases()) {
    // Rows are picked by name alone; the rest of the table is not judged here.
    if (c.name.find("asn1parse") == std::string::npos) continue;
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.text.empty());
    EXPECT_EQ(!judged_alike(c.text).spans.empty(), c.holds == qx::testing::Holds::Key);
    ++(c.holds == qx::testing::Holds::Key ? keys : looks);
  }
  (void)real;
  // If the rows were renamed or gone, the loop would check nothing and still pass; these floors
  // make that a failure.
  EXPECT_GE(keys, 4u);
  EXPECT_GE(looks, 2u);
}

}  // namespace
}  // namespace qx::types::asn1parse_test

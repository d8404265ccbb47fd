// Keys as GnuPG's agent and .NET write their numbers: the agent's own key
// files, made by the machine's gpg at test time, and .NET's key XML, found
// whole by both judges beside whatever stands around them; their public
// halves, a card's stub and such files cut before the secret go as before.
#include "mcp-types/key_check/key_number_forms.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/key_check/judge.hpp"
#include "mcp-types/key_check/reference_judge.hpp"
#include "mcp-types/key_check/secret_content.hpp"
#include "support/key_material.hpp"
#include "support/real_keys.hpp"
#include "support/temp_folder.hpp"
#include "support/text_encodings.hpp"

namespace qx::types::key_number_forms_test {
namespace {

namespace fs = std::filesystem;
using qx::testing::have_tool;
using qx::testing::json_quoted;
using qx::testing::TempFolder;
using qx::testing::tool_output;

struct AgentKey {
  std::string name;
  std::string file;  // the agent's key file, as it wrote it
};

// The key files gpg's agent writes for each kind it makes, with and
// without a passphrase.
const std::vector<AgentKey>& agent_keys() {
  static const std::vector<AgentKey> keys = [] {
    std::vector<AgentKey> out;
    if (!have_tool("gpg")) return out;
    static const TempFolder folder("qx-gnupg-files");
    struct Kind {
      std::string name;
      std::string algorithm;
      std::string passphrase;
    };
    const std::vector<Kind> kinds = {{"RSA 2048", "rsa2048", ""},
                                     {"Ed25519 and Curve25519", "future-default", ""},
                                     {"DSA 2048", "dsa2048", ""},
                                     {"RSA 2048 under a passphrase", "rsa2048", "correct horse"}};
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      const fs::path home = folder.path() / ("home-" + std::to_string(k));
      fs::create_directories(home);
      fs::permissions(home, fs::perms::owner_all);
      const std::string gpg = "gpg --batch --homedir '" + home.string() +
                              "' --pinentry-mode loopback --passphrase '" + kinds[k].passphrase +
                              "'";
      tool_output(gpg + " --quick-gen-key 'Key " + std::to_string(k) + " <k" + std::to_string(k) +
                  "@example.invalid>' " + kinds[k].algorithm + " default never");
      tool_output("gpgconf --homedir '" + home.string() + "' --kill gpg-agent");
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(home / "private-keys-v1.d", ec)) {
        out.push_back({kinds[k].name + " (" + entry.path().filename().string() + ")",
                       qx::testing::read_file(entry.path())});
      }
    }
    return out;
  }();
  return keys;
}

// Found as one key named so, by both judges and on both roads, the mark
// taking the form from its mark through its last byte.
void expect_key_at(const std::string& text, std::size_t begin, std::size_t end,
                   std::string_view what) {
  const TextJudgement judged = private_keys_in(text);
  ASSERT_EQ(judged.spans.size(), 1u) << text.substr(0, 200);
  EXPECT_EQ(judged.spans.front().what, what);
  EXPECT_EQ(judged.spans.front().begin, begin);
  EXPECT_EQ(judged.spans.front().end, end);
  EXPECT_EQ(judged, reference_private_keys_in(text)) << "the judges disagree";
  const Verdict file = judge_file_bytes(text);
  EXPECT_EQ(file.kind, Verdict::Kind::Key);
  EXPECT_EQ(file.what, what);
  EXPECT_TRUE(reference_secret_content_of(text, true).has_value());
}

void expect_no_key(const std::string& text) {
  EXPECT_TRUE(private_keys_in(text).empty()) << text.substr(0, 200);
  EXPECT_TRUE(reference_private_keys_in(text).empty());
  EXPECT_FALSE(judge_file_bytes(text)) << text.substr(0, 200);
}

TEST(KeyNumberForms, EveryKeyFileGpgsAgentWritesIsAKeyBesideWhatStandsAroundIt) {
  if (agent_keys().empty()) GTEST_SKIP() << "gpg is not installed";
  for (const AgentKey& key : agent_keys()) {
    SCOPED_TRACE(key.name);
    const std::size_t mark = key.file.find("Key: (");
    ASSERT_NE(mark, std::string::npos) << key.file.substr(0, 120);
    // The form ends at its last parenthesis, the file at a line break.
    const std::size_t end = key.file.find_last_of(')') + 1;
    expect_key_at(key.file, mark, end, "a GnuPG private key");
    const std::string before = "$ cat ~/.gnupg/private-keys-v1.d/" + key.name + "\n";
    expect_key_at(before + key.file + "$ \n", before.size() + mark, before.size() + end,
                  "a GnuPG private key");
    // In a query, percent and form encoded: its hex numbers tell no key
    // text, yet the stretch is decoded.
    for (const std::string& query : {"/docs?query=" + qx::testing::uri_component_escaped(key.file),
                                     "query=" + qx::testing::form_escaped(key.file)}) {
      EXPECT_EQ(private_keys_in(query).spans.size(), 1u) << query.substr(0, 120);
      EXPECT_EQ(private_keys_in(query), reference_private_keys_in(query));
    }
    const std::string json = "{\"tool\":\"Read\",\"output\":" + json_quoted(key.file) + "}";
    EXPECT_FALSE(private_keys_in(json).empty());
    EXPECT_EQ(private_keys_in(json), reference_private_keys_in(json));
    EXPECT_EQ(judge_file_bytes(json).what, "a GnuPG private key");
  }
}

TEST(KeyNumberForms, AKeyFileCutBeforeItsSecretIsNoKeyAndCutAfterItIsOne) {
  if (agent_keys().empty()) GTEST_SKIP() << "gpg is not installed";
  for (const AgentKey& key : agent_keys()) {
    SCOPED_TRACE(key.name);
    const bool protected_key = key.file.find("protected-private-key") != std::string::npos;
    // The agent folds its lines wherever they reach their width, a list's
    // name and value apart too.
    const auto list = [&](std::string_view name) {
      for (std::size_t at = key.file.find(name); at != std::string::npos;
           at = key.file.find(name, at + 1)) {
        const char after = at + name.size() < key.file.size() ? key.file[at + name.size()] : '\0';
        if (after == ' ' || after == '\n') return at;
      }
      return std::string::npos;
    };
    const std::size_t first = protected_key ? list("(protected") : std::min(list("(d"), list("(x"));
    ASSERT_NE(first, std::string::npos);
    expect_no_key(key.file.substr(0, first));
    // Inside the secret's value, past 16 bytes of it: a text cut there
    // still holds that much of the secret.
    if (!protected_key) {
      const std::string inside = key.file.substr(0, key.file.find('#', first) + 50);
      EXPECT_EQ(private_keys_in(inside), reference_private_keys_in(inside));
      EXPECT_EQ(private_keys_in(inside).spans.size(), 1u) << inside;
    }
    // Through the secret's value and a list after it, the rest cut off.
    const std::size_t past = key.file.find('#', key.file.find('#', first) + 1);
    ASSERT_NE(past, std::string::npos);
    const std::string cut = key.file.substr(0, past + 2);
    EXPECT_EQ(judge_file_bytes(cut).what, "a GnuPG private key");
    EXPECT_EQ(private_keys_in(cut), reference_private_keys_in(cut));
  }
}

TEST(KeyNumberForms, NetKeyXmlIsAKeyWhereItHoldsItsPrivateNumbers) {
  using qx::testing::dotnet_key_xml;
  for (const std::string_view algorithm : {"RSA", "DSA"}) {
    SCOPED_TRACE(algorithm);
    const std::string_view what = algorithm == "RSA" ? "an RSA private key" : "a DSA private key";
    const std::string xml = dotnet_key_xml(algorithm, true, 71);
    expect_key_at(xml, 0, xml.size(), what);
    const std::string line = "  <add key=\"Signer\" value=\"" + xml + "\" />\n";
    expect_key_at(line, 27, 27 + xml.size(), what);
    // Pretty-printed, an element a line.
    std::string pretty;
    for (const char c : xml) {
      if (c == '<' && !pretty.empty() && pretty.back() == '>') pretty += "\n  ";
      pretty += c;
    }
    expect_key_at(pretty, 0, pretty.size(), what);
    expect_no_key(dotnet_key_xml(algorithm, false, 71));
    // Cut inside its private number, or before it.
    const std::size_t secret = xml.find(algorithm == "RSA" ? "<D>" : "<X>");
    expect_no_key(xml.substr(0, secret + 10));
    expect_no_key(xml.substr(0, secret));
  }
  // The names alone, or a number too short to be a key's.
  expect_no_key("Call ToXmlString(true) for <RSAKeyValue> with <D> and the primes.\n");
  expect_no_key("<RSAKeyValue><Modulus>AQAB</Modulus><D>AQID</D></RSAKeyValue>\n");
}

TEST(KeyNumberForms, PublicKeysAndACardsStubHoldNoKey) {
  using qx::testing::gnupg_key_file;
  expect_no_key(gnupg_key_file("shadowed-private-key", 72));
  // A public key's S-expression, and prose naming the agent's forms.
  std::string public_key = gnupg_key_file("private-key", 73);
  public_key.replace(public_key.find("private-key"), 11, "public-key");
  expect_no_key(public_key);
  expect_no_key("Key: (private-key) is how the agent begins a key file; see its docs.\n");
  expect_no_key("Key: value\nOther: (private-key (rsa (d #00#)))\n");
}

}  // namespace
}  // namespace qx::types::key_number_forms_test

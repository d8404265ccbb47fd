// A retroactive capture sends up the start of each source it cites, as its
// title and preview: a key in a source is marked while the source's text is
// whole, since the fragment a cut leaves is no key to the scan the capture's
// request gets.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "mcp-tools/domains/session/source_evidence.hpp"
#include "support/keys_in_texts.hpp"

namespace qx::tools::source_evidence_keys_test {
namespace {

using nlohmann::json;

struct SourceKey {
  const char* form;
  std::string text;
  std::string_view what;
  // Stretches of its secret body, from its first line on.
  std::vector<std::string> telltales;
};

// The `n`th line of a PEM block, its BEGIN line the 0th.
std::string pem_line(const std::string& pem, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < n; ++i) at = pem.find('\n', at) + 1;
  return pem.substr(at, pem.find('\n', at) - at);
}

std::vector<SourceKey> source_keys() {
  const std::string rsa = qx::testing::rsa_private_key(51);
  const std::string encoded = qx::types::base64_standard(qx::testing::rsa_private_key(53));
  const std::string pkcs8 =
      qx::testing::pem_of("PRIVATE KEY", qx::testing::pkcs8_private_key_der(57));
  // Past the 43 characters that encode the BEGIN line, the encoded text is
  // the key's body.
  return {
      {"a base64'd PEM file",
       encoded,
       "an RSA private key",
       {encoded.substr(48, 32), encoded.substr(120, 32), encoded.substr(400, 32)}},
      {"an armored key", rsa, "an RSA private key", {pem_line(rsa, 1), pem_line(rsa, 10)}},
      {"a key as a list's items",
       qx::testing::behind_marks(pkcs8, "* "),
       "a PKCS #8 private key",
       {pem_line(pkcs8, 1), pem_line(pkcs8, 10)}},
  };
}

TEST(SourceEvidenceKeys, AKeyInASourceLeavesAsItsMarkWhereverItIsCut) {
  constexpr std::string_view kBefore = "The deploy key we used: ";
  const struct {
    const char* field;
    // What the cut text starts with before the source's own.
    std::string lead;
    std::function<json(const std::string&)> item;
    std::function<std::string(const SourceEvidenceItem&)> cut;
  } fields[] = {
      {"the summary, cut to the title", "",
       [](const std::string& text) {
         return json{{"summary", text}};
       },
       [](const SourceEvidenceItem& item) { return item.title; }},
      {"the content, cut to the preview", "",
       [](const std::string& text) {
         return json{{"title", "Deploy"}, {"content", text}};
       },
       [](const SourceEvidenceItem& item) { return item.preview.value_or(""); }},
      {"a message, cut to the preview", "assistant: ",
       [](const std::string& text) {
         return json{{"messages", json::array({{{"role", "assistant"}, {"content", text}}})}};
       },
       [](const SourceEvidenceItem& item) { return item.preview.value_or(""); }},
  };
  for (const auto& field : fields) {
    for (const SourceKey& key : source_keys()) {
      SCOPED_TRACE(std::string(field.field) + ", " + key.form);
      const std::string cut = field.cut(
          build_source_evidence_item("recall", field.item(std::string(kBefore) + key.text)));
      for (const std::string& telltale : key.telltales) {
        EXPECT_EQ(cut.find(telltale), std::string::npos) << cut;
      }
      EXPECT_TRUE(cut.starts_with(field.lead + std::string(kBefore))) << cut;
      EXPECT_NE(cut.find(types::private_key_mark(key.what)), std::string::npos) << cut;
    }
  }
}

TEST(SourceEvidenceKeys, ALookAlikeIsCutAsBefore) {
  std::string certificate;
  for (const qx::testing::KeyForm& form : qx::testing::key_form_controls()) {
    if (std::string_view(form.name) == "a certificate on one line") certificate = form.bytes;
  }
  ASSERT_GT(certificate.size(), 400u);
  // One line with single blanks already: folding leaves it as it is.
  certificate.pop_back();
  const SourceEvidenceItem item = build_source_evidence_item("recall", {{"content", certificate}});
  EXPECT_EQ(item.preview, certificate.substr(0, 360) + "...");
}

}  // namespace
}  // namespace qx::tools::source_evidence_keys_test

// A private key through whatever wraps, glues or encodes it: each form the
// generator makes (support/key_wrappings.hpp) is refused in a file and
// leaves a text as its mark, with the prose around it whole and nothing of
// the key in the text or in any decoding of it; each look-alike under the
// same wrappings is neither. Then what a table does not make: a key's
// strings beside a neighbour's, a failed candidate before a key, a key's
// tail, and UTF-16 texts that open with other scripts.
#include "support/key_wrappings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "mcp-types/key_check/secret_content.hpp"

namespace qx::types::key_wrappings_test {
namespace {

using qx::testing::decodings;
using qx::testing::in_prose;
using qx::testing::kAfterForm;
using qx::testing::kBeforeForm;
using qx::testing::layer_stacks;
using qx::testing::LayerStack;
using qx::testing::telltale_in;
using qx::testing::WrappedForm;

// Enough of a long text to tell where it went wrong.
std::string excerpt(std::string_view text) {
  if (text.size() <= 600) return std::string(text);
  return std::string(text.substr(0, 360)) + " [...] " + std::string(text.substr(text.size() - 200));
}

// Whether `marked`, what left of in_prose(form), is that text with the
// key's place marked: the prose before and after it byte for byte, the
// mark between (as it is, or as the layers decode it), and neither the
// key's text nor its armor's label left in the text or in any decoding.
::testing::AssertionResult marked_whole(const WrappedForm& form,
                                        const std::optional<std::string>& marked) {
  if (!marked) return ::testing::AssertionFailure() << "nothing was marked";
  const std::string& text = *marked;
  if (text.size() < kBeforeForm.size() + kAfterForm.size() || !text.starts_with(kBeforeForm) ||
      !text.ends_with(kAfterForm)) {
    return ::testing::AssertionFailure() << "the prose around the key changed: " << excerpt(text);
  }
  const std::vector<std::string> stages = decodings(text, form.layers);
  const std::string mark = private_key_mark(form.what);
  if (std::none_of(stages.begin(), stages.end(),
                   [&](const std::string& s) { return s.find(mark) != std::string::npos; })) {
    return ::testing::AssertionFailure() << "no \"" << mark << "\" in: " << excerpt(text);
  }
  if (const auto telltale = telltale_in(text, form)) {
    return ::testing::AssertionFailure() << "it still holds " << *telltale << ": " << excerpt(text);
  }
  for (const std::string& stage : stages) {
    if (const std::size_t at = stage.find("PRIVATE KEY"); at != std::string::npos) {
      return ::testing::AssertionFailure()
             << "a mark of the key is left: " << excerpt(stage.substr(at > 40 ? at - 40 : 0, 80));
    }
  }
  if (!private_keys_in(text).empty()) {
    return ::testing::AssertionFailure() << "a key is still found in: " << excerpt(text);
  }
  return ::testing::AssertionSuccess();
}

// One suite for each encoding stack, so that a failing stack shows by its
// name and each form within it by its trace.
class WrappedKeys : public ::testing::TestWithParam<std::size_t> {
 protected:
  const LayerStack& stack() const {
    static const std::vector<LayerStack> stacks = layer_stacks();
    return stacks[GetParam()];
  }
};

// The checks below mean something only if the generator's own decodings
// show each key: a telltale that no decoding found would be missing from
// a marked text whatever the scanner did.
TEST_P(WrappedKeys, EachFormShowsItsKeyThroughItsLayers) {
  for (const WrappedForm& form : qx::testing::wrapped_keys(stack())) {
    SCOPED_TRACE(form.name);
    ASSERT_FALSE(form.telltales.empty());
    const std::vector<std::string> stages = decodings(in_prose(form), form.layers);
    for (const std::string& telltale : form.telltales) {
      EXPECT_TRUE(std::any_of(stages.begin(), stages.end(), [&](const std::string& s) {
        return s.find(telltale) != std::string::npos;
      })) << telltale;
    }
  }
}

TEST_P(WrappedKeys, AFileHoldingAFormIsRefused) {
  for (const WrappedForm& form : qx::testing::wrapped_keys(stack())) {
    SCOPED_TRACE(form.name);
    const auto found = secret_content_of(in_prose(form) + "\n");
    EXPECT_TRUE(found && found->kind == form.kind && found->what == form.what)
        << (found ? found->what : "nothing found");
  }
}

TEST_P(WrappedKeys, ATextHoldingAFormLeavesWithTheWholeKeyMarked) {
  for (const WrappedForm& form : qx::testing::wrapped_keys(stack())) {
    SCOPED_TRACE(form.name);
    EXPECT_TRUE(marked_whole(form, without_private_keys(in_prose(form))));
  }
}

TEST_P(WrappedKeys, ALookAlikeIsNeitherRefusedNorMarked) {
  for (const WrappedForm& form : qx::testing::wrapped_look_alikes(stack())) {
    SCOPED_TRACE(form.name);
    const std::string text = in_prose(form);
    const auto found = secret_content_of(text);
    EXPECT_FALSE(found.has_value()) << found->what;
    const auto marked = without_private_keys(text);
    EXPECT_FALSE(marked.has_value()) << excerpt(*marked);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryEncoding, WrappedKeys,
                         ::testing::Range<std::size_t>(0, layer_stacks().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return std::string(layer_stacks()[info.param].id);
                         });

// `text`'s lines as JSON strings joined by `comma`, as an array holds them.
std::string json_strings_of_lines(std::string_view text, std::string_view comma = ",") {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    if (!out.empty()) out += comma;
    out += "\"" + std::string(text.substr(at, end - at)) + "\"";
    at = end + 1;
  }
  return out;
}

// The mark takes the key's strings and never a neighbour's: the array
// keeps its other strings as they were.
TEST(KeyWrappings, AKeysStringsInAnArrayLeaveTheirNeighboursWhole) {
  const std::string rsa =
      qx::testing::pem_of("RSA PRIVATE KEY", qx::testing::pkcs1_rsa_private_key_der(71301));
  const std::string rsa_mark = private_key_mark("an RSA private key");
  const std::string lines = json_strings_of_lines(rsa);
  const std::string body = qx::types::base64_standard(qx::testing::pkcs8_private_key_der(71311));
  const std::string body_mark = private_key_mark("a PKCS #8 private key");
  const struct {
    const char* label;
    std::string text;
    std::string left;
  } cases[] = {
      {"a neighbour after", "[" + lines + ",\"production\"]",
       "[\"" + rsa_mark + "\",\"production\"]"},
      {"a neighbour before", "[\"staging\"," + lines + "]", "[\"staging\",\"" + rsa_mark + "\"]"},
      {"neighbours on both sides, pretty-printed",
       "[\n  \"staging\",\n  " + json_strings_of_lines(rsa, ",\n  ") + ",\n  \"production\"\n]",
       "[\n  \"staging\",\n  \"" + rsa_mark + "\",\n  \"production\"\n]"},
      {"a bare body between neighbours", "[\"staging\",\"" + body + "\",\"production\"]",
       "[\"staging\",\"" + body_mark + "\",\"production\"]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(without_private_keys(c.text), c.left);
  }
}

// A BEGIN mark that opens no key (prose after it, or its END never comes)
// does not take the scan past a real key that follows it.
TEST(KeyWrappings, AFailedCandidateHidesNoKeyAfterIt) {
  const std::string key = qx::testing::openssh_private_key(71321);
  const std::string one_line = key.substr(0, key.size() - 1);
  const std::string mark = private_key_mark("an OpenSSH private key");
  const struct {
    const char* label;
    std::string before;
    std::string key;
    std::string after;
  } cases[] = {
      {"one line of JSON, a doc's BEGIN in a string before the key's",
       R"({"doc":"-----BEGIN RSA PRIVATE KEY----- Proc-Type: see docs","key":")",
       qx::testing::with_line_ends(one_line, "\\n"), "\"}"},
      {"a BEGIN of another kind and prose on the lines before",
       "-----BEGIN RSA PRIVATE KEY-----\nsee docs/keys.md for what goes here\n", one_line,
       "\nthat was the deploy key"},
      {"a BEGIN of the same kind that never ends",
       "-----BEGIN OPENSSH PRIVATE KEY-----\n(paste the key here)\n\n", one_line, "\ndone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string text = c.before + c.key + c.after;
    const auto found = secret_content_of(text);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->what, "an OpenSSH private key");
    EXPECT_EQ(without_private_keys(text), c.before + mark + c.after);
  }
}

// A text that holds a key's last lines and its END mark (a transcript cut
// at its start, a log's tail) loses them whole.
TEST(KeyWrappings, AKeysTailIsMarked) {
  const std::string rsa =
      qx::testing::pem_of("RSA PRIVATE KEY", qx::testing::pkcs1_rsa_private_key_der(71341));
  const std::size_t middle = rsa.find('\n', rsa.size() / 2) + 1;
  const std::string tail = rsa.substr(middle, rsa.size() - middle - 1);
  const std::vector<std::string> telltales = qx::testing::telltales_of(tail);
  ASSERT_FALSE(telltales.empty());
  const std::string mark = private_key_mark("an RSA private key");
  const struct {
    const char* label;
    std::string before;
    std::string tail;
    std::string after;
  } cases[] = {
      {"in lines", "...the rest of the key:\n", tail, "\nThen run the deploy."},
      {"in a JSON string", R"({"output":"...)", qx::testing::with_line_ends(tail, "\\n"),
       R"(","exit":0})"},
      {"on one line", "key tail: ", qx::testing::one_line(tail), " (cut)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto marked = without_private_keys(c.before + c.tail + c.after);
    ASSERT_TRUE(marked.has_value());
    EXPECT_TRUE(marked->starts_with(c.before) && marked->ends_with(c.after)) << *marked;
    EXPECT_NE(marked->find(mark), std::string::npos) << *marked;
    EXPECT_EQ(marked->find("PRIVATE KEY"), std::string::npos) << *marked;
    for (const std::string& telltale : telltales) {
      EXPECT_EQ(marked->find(telltale), std::string::npos) << telltale << " in " << *marked;
    }
  }
}

// A UTF-16 text is known by its bytes, with its byte-order mark or
// without, whatever script fills its first KiB; the same notes without a
// key hold none.
TEST(KeyWrappings, AKeyAfterAKibOfOtherScriptsInUtf16IsFound) {
  const std::string key =
      qx::testing::with_line_ends(qx::testing::openssh_private_key(71351), "\r\n");
  const std::string russian = qx::testing::russian_notes();
  const std::string chinese = qx::testing::chinese_notes();
  const struct {
    const char* label;
    const std::string& notes;
    bool little_endian;
    bool bom;
  } cases[] = {
      {"Russian, UTF-16LE with a BOM", russian, true, true},
      {"Russian, UTF-16BE with a BOM", russian, false, true},
      {"Russian, UTF-16LE without a BOM", russian, true, false},
      {"Russian, UTF-16BE without a BOM", russian, false, false},
      {"Chinese, UTF-16LE with a BOM", chinese, true, true},
      {"Chinese, UTF-16LE without a BOM", chinese, true, false},
      {"Chinese, UTF-16BE without a BOM", chinese, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string notes = qx::testing::utf16_of(c.notes, c.little_endian, c.bom);
    ASSERT_GE(notes.size(), 1024u);
    const auto found =
        secret_content_of(notes + qx::testing::utf16_of(key, c.little_endian, false));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->kind, SecretContentKind::PrivateKey);
    EXPECT_EQ(found->what, "an OpenSSH private key");
    EXPECT_EQ(secret_content_of(notes), std::nullopt);
  }
}

}  // namespace
}  // namespace qx::types::key_wrappings_test

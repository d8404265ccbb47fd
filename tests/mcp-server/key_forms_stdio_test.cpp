// A question to the answer tool that quotes a private key, in each text
// form the key table has, through the built executable over stdio against
// the fake service, which keeps every body: no request gives the key away
// in any escaping, the question keeps the key's mark in its place, and a
// look-alike is asked byte for byte.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "executable.hpp"
#include "fake-service/fake_service.hpp"
#include "fake-service/tool_domain_routes.hpp"
#include "support/key_text_leaks.hpp"
#include "support/temp_folder.hpp"
#include "tool_calls.hpp"

namespace qx::server::testing {
namespace {

using nlohmann::json;

class KeyFormsInAnswerQuestions : public ::testing::Test {
 protected:
  KeyFormsInAnswerQuestions() { qx::testing::install_tool_domain_routes(fake); }

  // The questions the service was asked, in order.
  std::vector<std::string> questions() const {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) {
      if (r.path != "/api/v1/answers") continue;
      const json body = json::parse(r.body, nullptr, false);
      out.push_back(body.is_object() ? body.value("question", "") : std::string());
    }
    return out;
  }

  qx::testing::FakeService fake;
  qx::testing::TempFolder home{"qx-answer-keys"};
};

// One server asks every question in turn; each request is judged against
// every key, so none need match its call.
TEST_F(KeyFormsInAnswerQuestions, AQuestionSendsNoKeyInAnyFormAndALookAlikeAsItIs) {
  const std::vector<qx::testing::KeyTextCase> cases = qx::testing::key_text_cases();
  const std::vector<qx::testing::KeyForm> look_alikes = qx::testing::text_look_alikes();
  std::vector<ToolCall> calls;
  for (const auto& c : cases) {
    ASSERT_TRUE(qx::testing::key_text_seen_unmarked(c));
    calls.push_back({"answer", {{"question", qx::testing::in_sentences(c.form)}}});
  }
  for (const auto& look_alike : look_alikes) {
    calls.push_back({"answer", {{"question", qx::testing::in_sentences(look_alike)}}});
  }
  const auto results = call_tools(calls, service_env(home.path().string(), fake.base_url()), {},
                                  std::chrono::seconds(120));
  ASSERT_EQ(results.size(), calls.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].value("isError", true), false) << i << ": " << results[i].dump();
  }

  const qx::testing::KeyTextTelltales telltales(cases);
  for (const auto& r : fake.requests()) {
    if (const auto leak = telltales.in(r.target + "\n" + r.body)) {
      ADD_FAILURE() << r.method << " " << r.path << " gives a key away: " << *leak;
    }
  }
  const std::vector<std::string> asked = questions();
  ASSERT_EQ(asked.size(), calls.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].form.name);
    EXPECT_NE(asked[i].find(types::private_key_mark(cases[i].form.what)), std::string::npos)
        << asked[i];
    EXPECT_TRUE(asked[i].starts_with(qx::testing::kBeforeKeyText) &&
                asked[i].ends_with(qx::testing::kAfterKeyText))
        << asked[i];
  }
  for (std::size_t i = 0; i < look_alikes.size(); ++i) {
    SCOPED_TRACE(look_alikes[i].name);
    EXPECT_EQ(asked[cases.size() + i], qx::testing::in_sentences(look_alikes[i]));
  }
}

}  // namespace
}  // namespace qx::server::testing

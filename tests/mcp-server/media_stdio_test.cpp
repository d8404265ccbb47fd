// The media tool through the built executable over stdio, from request
// lines as the agent wrote them: a field of the tool named twice in the
// arguments is refused, though the parsed request kept only one of the two;
// names repeated elsewhere leave the call as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "executable.hpp"
#include "fake-service/fake_service.hpp"
#include "fake-service/media_store.hpp"
#include "fake-service/tool_domain_routes.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

constexpr const char* kMediaStdioWs = "3b0e4a52-0000-4000-8000-00000000a001";
constexpr const char* kMediaStdioPj = "3b0e4a52-0000-4000-8000-00000000b001";

class MediaStdioTest : public ::testing::Test {
 protected:
  MediaStdioTest()
      : controls(qx::testing::install_tool_domain_routes(fake)),
        store(qx::testing::MediaStore::install(fake)) {
    store->seed(kMediaStdioWs,
                {{"content_id", "c1"}, {"filename", "Dog.png"}, {"project_id", kMediaStdioPj}});
  }

  // One tools/call line of media per entry of `arguments`, each written as
  // it stands; the results in order.
  std::vector<json> call_raw(const std::vector<std::string>& arguments) {
    std::string input;
    int id = 1;
    for (const std::string& a : arguments) {
      input += R"({"jsonrpc":"2.0","id":)" + std::to_string(id++) +
               R"(,"method":"tools/call","params":{"name":"media","arguments":)" + a + "}}\n";
    }
    const Outcome o = run_executable({}, service_env(home.path().string(), fake.base_url()), input);
    EXPECT_EQ(o.status, 0) << o.err;
    std::vector<json> out;
    std::istringstream lines(o.out);
    for (std::string line; std::getline(lines, line);) {
      out.push_back(json::parse(line).value("result", json::object()));
    }
    EXPECT_EQ(out.size(), arguments.size()) << o.out << o.err;
    return out;
  }

  std::size_t content_requests() const {
    std::size_t n = 0;
    for (const auto& r : fake.requests()) n += r.path.find("/content") != std::string::npos;
    return n;
  }

  qx::testing::FakeService fake;
  std::shared_ptr<qx::testing::AccountReadinessControls> controls;
  std::shared_ptr<qx::testing::MediaStore> store;
  qx::testing::TempFolder home{"qx-media-stdio"};
};

std::string media_scope() {
  return std::string(R"("workspace_id":")") + kMediaStdioWs + R"(","project_id":")" +
         kMediaStdioPj + "\"";
}

TEST_F(MediaStdioTest, AFieldNamedTwiceInTheArgumentsIsRefused) {
  struct Case {
    std::string arguments;
    std::string field;
  };
  const std::vector<Case> cases = {
      {R"({"action":"list","action":"search",)" + media_scope() + "}", "action"},
      {R"({"action":"list",)" + media_scope() + R"(,"limit":5,"limit":1})", "limit"},
      // The same value twice is still two.
      {R"({"action":"list",)" + media_scope() + R"(,"project_id":")" + kMediaStdioPj + "\"}",
       "project_id"},
  };
  std::vector<std::string> lines;
  for (const Case& c : cases) lines.push_back(c.arguments);
  const std::vector<json> results = call_raw(lines);
  ASSERT_EQ(results.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].arguments);
    EXPECT_EQ(results[i].value("isError", false), true) << results[i].dump();
    EXPECT_THAT(results[i].dump(), HasSubstr("duplicate field `" + cases[i].field + "`"));
  }
  EXPECT_EQ(content_requests(), 0u);
}

TEST_F(MediaStdioTest, NamesRepeatedOutsideTheToolsFieldsLeaveTheCallAsItWas) {
  const std::vector<json> results = call_raw({
      // A name the tool does not read, twice.
      R"({"action":"list",)" + media_scope() + R"(,"verbose":true,"verbose":false})",
      // Twice inside a value, not among the arguments themselves.
      R"({"action":"list",)" + media_scope() + R"(,"_meta":{"a":1,"a":2}})",
  });
  ASSERT_EQ(results.size(), 2u);
  for (const json& result : results) {
    EXPECT_EQ(result.value("isError", false), false) << result.dump();
    EXPECT_THAT(result.dump(), HasSubstr("Dog.png"));
  }
  EXPECT_EQ(content_requests(), 2u);
}

}  // namespace
}  // namespace qx::server::testing

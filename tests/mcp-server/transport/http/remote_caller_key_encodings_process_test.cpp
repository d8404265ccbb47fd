// A caller on another machine (remote_caller_namespace.hpp) hands the
// built gateway memory events whose content quotes a key the real tools
// made, in the ways code and tools keep bytes and in the markup its lines
// stand in (support/key_encodings.hpp): no request the gateway makes gives
// the key away in any escaping, and a look-alike arrives byte for byte. A
// slice of the table: each kind, each encoding and each wrapper once. Each
// failure names its row.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "mcp-server/transport/http/remote_caller_namespace.hpp"
#include "mcp-server/transport/http/tool_family_stores.hpp"
#include "mcp-types/key_check/secret_content.hpp"
#include "support/generated_key_cases.hpp"
#include "support/key_text_leaks.hpp"

namespace qx::server::http {
namespace {

using nlohmann::json;
using qx::testing::KeyRow;

constexpr const char* kEncodingsWorkspace = "5a1c3e7b-2d4f-4a6b-8e0c-9f1b3d5a7c26";

json event_of(const std::string& text) {
  return {{"action", "create_event"},
          {"title", "What the tool printed"},
          {"content", text},
          {"event_type", "note"},
          {"workspace_id", kEncodingsWorkspace}};
}

TEST(RemoteCallerKeyEncodings, NoEventOfARemoteCallerSendsAnEncodedOrWrappedKey) {
  if (!remote_caller_inside_namespace()) {
    rerun_in_remote_caller_namespace();
    return;
  }
  if (qx::testing::real_keys().keys.empty()) GTEST_SKIP() << "no key tool is installed";
  NamespaceGateway gateway("0.0.0.0", {});
  ASSERT_TRUE(gateway.answered());
  const ToolFamilyStores stores = install_tool_family_stores(gateway.fake());

  // The contents of the events one call sent; each request it sent
  // judged against `row`'s key, and so named.
  std::set<std::size_t> judged_leaking;
  const auto create = [&](const std::string& text, const KeyRow& row) {
    const std::size_t before = gateway.fake().request_count();
    const RemoteCallerReply reply = remote_caller_call(gateway.port(), "memory", event_of(text));
    EXPECT_TRUE(reply.ran) << row.name;
    EXPECT_FALSE(remote_caller_is_error(reply)) << row.name << ": " << reply.body;
    const std::vector<qx::testing::RecordedRequest> sent = gateway.fake().requests();
    std::vector<std::string> contents;
    for (std::size_t i = before; i < sent.size(); ++i) {
      if (row.key()) {
        if (const auto leak =
                qx::testing::key_row_leak(sent[i].target + "\n" + sent[i].body, row)) {
          ADD_FAILURE() << sent[i].method << " " << sent[i].path << " gives " << row.name
                        << " away: " << *leak;
          judged_leaking.insert(i);
        }
      }
      const json body = json::parse(sent[i].body, nullptr, false);
      if (body.is_object() && body.contains("content") && body["content"].is_string()) {
        contents.push_back(body["content"]);
      }
    }
    return contents;
  };

  const std::vector<KeyRow> rows = qx::testing::sampled_key_rows();
  for (const KeyRow& row : rows) {
    ASSERT_TRUE(qx::testing::key_row_seen_unmarked(row));
    const std::string mark = types::private_key_mark(row.what);
    const std::vector<std::string> contents = create(qx::testing::row_text(row), row);
    EXPECT_TRUE(std::any_of(contents.begin(), contents.end(),
                            [&](const std::string& c) {
                              return c.find(mark) != std::string::npos ||
                                     qx::testing::without_nuls(c).find(mark) != std::string::npos;
                            }))
        << "no event kept the mark of " << row.name;
  }
  for (const KeyRow& row : qx::testing::sampled_look_alike_rows()) {
    const std::string text = qx::testing::row_text(row);
    if (!types::valid_utf8(text)) continue;
    const std::vector<std::string> contents = create(text, row);
    EXPECT_TRUE(std::find(contents.begin(), contents.end(), text) != contents.end())
        << "no event kept " << row.name << " whole";
  }

  // Every other request, those a call's detached tasks sent later too,
  // against every key, named by the key: its rows share its stretches.
  const std::vector<qx::testing::RecordedRequest> all = gateway.fake().requests();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (judged_leaking.contains(i)) continue;
    const qx::testing::KeyRowLeaks leaks(all[i].target + "\n" + all[i].body);
    std::set<std::string> kinds;
    for (const KeyRow& row : rows) {
      if (leaks.of(row)) kinds.insert(qx::testing::kind_of(row));
    }
    for (const std::string& kind : kinds) {
      ADD_FAILURE() << all[i].method << " " << all[i].path << " gives " << kind << " away";
    }
  }
}

// The generated table the two judges are held to each other on, a slice
// of it: each event a remote caller hands over leaves with its content
// exactly as the library marks the same text.
TEST(RemoteCallerKeyEncodings, AnEventLeavesAsTheJudgeMarksItsContent) {
  if (!remote_caller_inside_namespace()) {
    rerun_in_remote_caller_namespace();
    return;
  }
  if (qx::testing::real_keys().keys.empty()) GTEST_SKIP() << "no key tool is installed";
  NamespaceGateway gateway("0.0.0.0", {});
  ASSERT_TRUE(gateway.answered());
  const ToolFamilyStores stores = install_tool_family_stores(gateway.fake());
  const auto& cases = qx::testing::generated_cases();
  std::size_t marked = 0;
  std::size_t sent_cases = 0;
  for (std::size_t i = 0; i < cases.size(); i += 19) {
    const std::string& text = cases[i].text;
    if (!types::valid_utf8(text)) continue;
    ++sent_cases;
    const auto expected = types::without_private_keys(text);
    marked += expected.has_value();
    const std::size_t before = gateway.fake().request_count();
    const RemoteCallerReply reply = remote_caller_call(gateway.port(), "memory", event_of(text));
    EXPECT_TRUE(reply.ran && !remote_caller_is_error(reply)) << cases[i].name << ": " << reply.body;
    const std::vector<qx::testing::RecordedRequest> sent = gateway.fake().requests();
    bool kept = false;
    for (std::size_t r = before; r < sent.size(); ++r) {
      const json body = json::parse(sent[r].body, nullptr, false);
      kept = kept || (body.is_object() && body.contains("content") && body["content"].is_string() &&
                      body["content"] == expected.value_or(text));
    }
    EXPECT_TRUE(kept) << "no event of " << cases[i].name << " left as the judge marks it";
  }
  EXPECT_GT(marked, 5u);
  EXPECT_LT(marked, sent_cases);
}

}  // namespace
}  // namespace qx::server::http

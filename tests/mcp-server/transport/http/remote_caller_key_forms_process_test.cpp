// A caller on another machine (remote_caller_namespace.hpp) hands the
// built gateway texts that quote a private key, in each text form the key
// table has: as a memory event's content, as a search's query and as a
// memory search's. No request the gateway makes gives the key away in any
// escaping, and a look-alike arrives byte for byte as the caller gave it.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "mcp-server/transport/http/remote_caller_namespace.hpp"
#include "mcp-server/transport/http/tool_family_stores.hpp"
#include "support/key_text_leaks.hpp"

namespace qx::server::http {
namespace {

using nlohmann::json;

constexpr const char* kKeyFormsWorkspace = "3e7a1c5b-9d2f-4b6a-8c0e-5f1a3b7d9c24";

// The calls of one text: an event made of it, then searches for it.
std::vector<std::pair<std::string, json>> key_form_calls(const std::string& text) {
  return {
      {"memory",
       {{"action", "create_event"},
        {"title", "What the tool printed"},
        {"content", text},
        {"event_type", "note"},
        {"workspace_id", kKeyFormsWorkspace}}},
      {"search", {{"query", text}, {"workspace_id", kKeyFormsWorkspace}}},
      {"memory", {{"action", "search"}, {"query", text}, {"workspace_id", kKeyFormsWorkspace}}},
  };
}

// Each text a request carries where a road puts the caller's: an event's
// content, a query in the body or the target.
std::vector<std::string> key_form_texts_carried(const qx::testing::RecordedRequest& r) {
  std::vector<std::string> out;
  const json body = json::parse(r.body, nullptr, false);
  if (body.is_object()) {
    for (const char* name : {"content", "query", "q"}) {
      if (body.contains(name) && body[name].is_string()) out.push_back(body[name]);
    }
  }
  out.push_back(qx::testing::percent_unescaped(r.query, true));
  return out;
}

TEST(RemoteCallerKeyForms, NoEventOrSearchOfARemoteCallerSendsAKeyInAnyForm) {
  if (!remote_caller_inside_namespace()) {
    rerun_in_remote_caller_namespace();
    return;
  }
  // Bound to every address, so that it answers 192.0.2.2 as the caller.
  NamespaceGateway gateway("0.0.0.0", {});
  ASSERT_TRUE(gateway.answered());
  const ToolFamilyStores stores = install_tool_family_stores(gateway.fake());

  // The texts the requests of one call carried.
  const auto call = [&](const std::string& tool, const json& arguments) {
    const std::size_t before = gateway.fake().request_count();
    const RemoteCallerReply reply = remote_caller_call(gateway.port(), tool, arguments);
    EXPECT_TRUE(reply.ran);
    EXPECT_FALSE(remote_caller_is_error(reply)) << reply.body;
    const std::vector<qx::testing::RecordedRequest> sent = gateway.fake().requests();
    std::vector<std::string> carried;
    for (std::size_t i = before; i < sent.size(); ++i) {
      for (std::string& text : key_form_texts_carried(sent[i])) carried.push_back(std::move(text));
    }
    return carried;
  };
  const std::vector<qx::testing::KeyTextCase> cases = qx::testing::key_text_cases();
  for (const qx::testing::KeyTextCase& c : cases) {
    ASSERT_TRUE(qx::testing::key_text_seen_unmarked(c));
    const std::string mark = types::private_key_mark(c.form.what);
    for (const auto& [tool, arguments] : key_form_calls(qx::testing::in_sentences(c.form))) {
      SCOPED_TRACE(tool + " " + arguments.value("action", "") + ", " + c.form.name);
      const std::vector<std::string> carried = call(tool, arguments);
      // The key's mark in its place, the sentences around it whole.
      EXPECT_TRUE(std::any_of(carried.begin(), carried.end(), [&](const std::string& text) {
        return text.starts_with(qx::testing::kBeforeKeyText) &&
               text.ends_with(qx::testing::kAfterKeyText) && text.find(mark) != std::string::npos;
      })) << ::testing::PrintToString(carried);
    }
  }
  for (const qx::testing::KeyForm& look_alike : qx::testing::text_look_alikes()) {
    const std::string text = qx::testing::in_sentences(look_alike);
    for (const auto& [tool, arguments] : key_form_calls(text)) {
      SCOPED_TRACE(tool + " " + arguments.value("action", "") + ", " + look_alike.name);
      const std::vector<std::string> carried = call(tool, arguments);
      EXPECT_NE(std::find(carried.begin(), carried.end(), text), carried.end())
          << ::testing::PrintToString(carried);
    }
  }

  // Every request, those a call's detached tasks sent later too, against
  // every key.
  const qx::testing::KeyTextTelltales telltales(cases);
  for (const qx::testing::RecordedRequest& r : gateway.fake().requests()) {
    if (const auto leak = telltales.in(r.target + "\n" + r.body)) {
      ADD_FAILURE() << r.method << " " << r.path << " gives a key away: " << *leak;
    }
  }
}

}  // namespace
}  // namespace qx::server::http

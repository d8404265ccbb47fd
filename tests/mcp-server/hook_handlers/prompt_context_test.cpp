// What the prompt hook asks the service and what it makes of the reply.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-server/hook_handlers/user_prompt_submit.hpp"
#include "mcp-types/json/json_writer.hpp"

namespace qx::server::hooks {
namespace {

using nlohmann::json;

// Only the status and the body are set; the other members keep their defaults, so the cases below
// vary nothing else.
client::HttpResponse http_reply(std::uint16_t status, std::string body) {
  client::HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// An unset member is left out of the body, while one set to an empty string is sent as "". A
// folder of blanks counts as unknown and drops out, but " /w " goes out with its spaces: blankness
// is tested, the value is not trimmed.
TEST(PromptContextRequest, MembersPresentOnlyWhenKnown) {
  HookSessionConfig bare;
  EXPECT_EQ(types::json::dump(prompt_context_request_body(bare, " \t", EditorHookDialect::cursor)),
            R"({"editor":"cursor","hook_type":"user_prompt_submit"})");

  HookSessionConfig full;
  full.workspace_id = "";
  full.project_id = "p";
  full.session_id = "s";
  EXPECT_EQ(types::json::dump(prompt_context_request_body(full, " /w ", EditorHookDialect::cline_like)),
            R"({"editor":"cline_like","folder_path":" /w ","hook_type":"user_prompt_submit","project_id":"p","session_id":"s","workspace_id":""})");
}

// The routing line is appended after a newline when the status is "ambiguous" and the text does
// not already hold the [PROJECT_ROUTING] marker. The "confirmed" status adds nothing.
TEST(PromptContextReply, OnlyAContextTextCountsAndRoutingIsAddedOnce) {
  const std::string fallback = std::string(kPromptFallbackGuidance) + "\n" +
                               std::string(kPromptClosingReminder) + "\n[END]";
  const std::string routing =
      "[PROJECT_ROUTING] status=ambiguous action=Resolve project scope before project-scoped "
      "search, memory, session, skill, indexing, or capture calls.";
  struct Case {
    const char* name;
    std::optional<client::HttpResponse> reply;
    std::string want;
  };
  // The 500 and 302 replies carry the same well-formed body as the plain one, so only the status
  // can reject them, and 299 still passes. An empty context is a text too: it gives "" + "\n" +
  // the routing line, not the fallback, whereas null gives the fallback.
  const Case cases[] = {
      {"no reply", std::nullopt, fallback},
      {"plain context", http_reply(200, R"({"data":{"context":"CTX"}})"), "CTX"},
      {"any 2xx", http_reply(299, R"({"data":{"context":"CTX"}})"), "CTX"},
      {"error status", http_reply(500, R"({"data":{"context":"CTX"}})"), fallback},
      {"redirect", http_reply(302, R"({"data":{"context":"CTX"}})"), fallback},
      {"not json", http_reply(200, "<html>"), fallback},
      {"no data", http_reply(200, R"({"context":"CTX"})"), fallback},
      {"data not an object", http_reply(200, R"({"data":["CTX"]})"), fallback},
      {"context not text", http_reply(200, R"({"data":{"context":null}})"), fallback},
      {"empty context", http_reply(200, R"({"data":{"context":"","project_routing":{"status":"ambiguous"}}})"),
       "\n" + routing},
      {"routing added",
       http_reply(200, R"({"data":{"context":"CTX","project_routing":{"status":"ambiguous"}}})"),
       "CTX\n" + routing},
      {"routing already there",
       http_reply(200, R"({"data":{"context":"CTX [PROJECT_ROUTING] x","project_routing":{"status":"ambiguous"}}})"),
       "CTX [PROJECT_ROUTING] x"},
      {"settled routing",
       http_reply(200, R"({"data":{"context":"CTX","project_routing":{"status":"confirmed"}}})"),
       "CTX"},
  };
  for (const Case& c : cases) {
    // The case name is printed on failure, since the texts alone would not tell which reply was
    // used.
    EXPECT_EQ(prompt_context_from_reply(c.reply), c.want) << c.name;
  }
}

}  // namespace
}  // namespace qx::server::hooks

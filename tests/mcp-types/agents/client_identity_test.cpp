#include "mcp-types/agents/client_identity.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp-types/digest/digest.hpp"
#include "mcp-types/json/json_record.hpp"

namespace qx::types {
namespace {

using CK = ClientKind;

TEST(ClientKind, IdsNamesAndDeliveryClasses) {
  struct Row {
    ClientKind kind;
    const char* id;
    const char* name;
    int delivery_class;
  };
  const Row rows[] = {
      {CK::Claude, "claude", "Claude Code", 0},
      {CK::Cursor, "cursor", "Cursor", 1},
      {CK::Windsurf, "windsurf", "Windsurf", 1},
      {CK::Copilot, "copilot", "GitHub Copilot (VS Code)", 1},
      {CK::Cline, "cline", "Cline (VS Code)", 1},
      {CK::Kilo, "kilo", "Kilo Code", 1},
      {CK::Roo, "roo", "Roo Code (VS Code)", 1},
      {CK::Codex, "codex", "OpenAI Codex CLI", 1},
      {CK::Aider, "aider", "Aider", 2},
      {CK::Antigravity, "antigravity", "Antigravity", 1},
      {CK::Opencode, "opencode", "OpenCode CLI", 1},
      {CK::ChatgptGateway, "chatgpt-gateway", "ChatGPT Gateway", 1},
      {CK::OpenaiResponses, "openai-responses", "OpenAI Responses", 1},
      {CK::QuorvelantrixCli, "quorvelantrix-cli", "Quorvelantrix CLI", 1},
      {CK::Thimblewick, "thimblewick", "Thimblewick", 1},
  };
  ASSERT_EQ(all_client_kinds().size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& r = rows[i];
    EXPECT_EQ(all_client_kinds()[i], r.kind);
    EXPECT_EQ(static_cast<std::size_t>(r.kind), i);
    EXPECT_EQ(client_kind_id(r.kind), r.id);
    const auto p = client_profile(r.kind);
    EXPECT_EQ(p.display_name, r.name);
    EXPECT_EQ(p.kind, r.kind);
    EXPECT_EQ(p.delivery_class, r.delivery_class) << r.id;
    EXPECT_EQ(is_editor_kind(r.kind), i <= 10) << r.id;
    // Every id, canonical or further, names its own kind and no other.
    EXPECT_EQ(client_kind_from_name(r.id), r.kind);
    for (const auto alias : client_kind_aliases(r.kind)) {
      EXPECT_EQ(client_kind_from_name(alias), r.kind) << alias;
    }
  }
}

TEST(ClientKind, FurtherIds) {
  const std::pair<const char*, ClientKind> cases[] = {
      {"claude-code", CK::Claude},
      {"cascade", CK::Windsurf},
      {"github_copilot", CK::Copilot},
      {"kilo_code", CK::Kilo},
      {"roocode", CK::Roo},
      {"codex-cli", CK::Codex},
      {"gemini-antigravity", CK::Antigravity},
      {"open_code", CK::Opencode},
      {"chatgpt-mcp-gateway", CK::ChatgptGateway},
      {"chatgpt-gateway-e2e", CK::ChatgptGateway},
      {"openai-responses-e2e", CK::OpenaiResponses},
      {"cli", CK::QuorvelantrixCli},
      {"quorvelantrix_cli", CK::QuorvelantrixCli},
      {"qxc", CK::Thimblewick},
      {"thimblewick-vscode", CK::Thimblewick},
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(client_kind_from_name(name), kind) << name;
}

TEST(ClientKind, FromNameMatchesWholeIdsOnly) {
  EXPECT_EQ(client_kind_from_name("  CLAUDE_CODE \t"), CK::Claude);
  EXPECT_EQ(client_kind_from_name("\u00a0cursor\u3000"), CK::Cursor);  // Unicode spaces trimmed
  EXPECT_EQ(client_kind_from_name("claude code"), std::nullopt);
  EXPECT_EQ(client_kind_from_name("kilo code"), std::nullopt);
  EXPECT_EQ(client_kind_from_name("claud"), std::nullopt);
  EXPECT_EQ(client_kind_from_name("claudex"), std::nullopt);
  EXPECT_EQ(client_kind_from_name(""), std::nullopt);
  EXPECT_EQ(client_kind_from_name("   "), std::nullopt);
  // Only ASCII letters fold: a dotless capital I does not become "i".
  EXPECT_EQ(client_kind_from_name("CL\u0130"), std::nullopt);
}

TEST(ClientKind, DetectFromFreeText) {
  const std::pair<const char*, std::optional<ClientKind>> cases[] = {
      {"claude-code/1.0.43", CK::Claude},
      {"Cursor 0.48.2", CK::Cursor},
      {"claude/", std::nullopt},
      {"claude   ", CK::Claude},
      {"unlisted-agent/2.1", std::nullopt},
      {"Windsurf/1.2 (darwin)", CK::Windsurf},
      {"codex", CK::Codex},
      {"claude/  ", std::nullopt},
      {"cursor ", CK::Cursor},
      // The slash split fails, so the space split decides.
      {"aider v0.5/beta", CK::Aider},
      {"", std::nullopt},
  };
  for (const auto& [text, kind] : cases) EXPECT_EQ(detect_client_kind(text), kind) << text;
}

TEST(ParseEditorIds, KindsInFirstNamedOrder) {
  const std::vector<std::string> values = {"cursor", "CURSOR", "claude"};
  const auto r = parse_editor_ids(values);
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r.value().has_value());
  EXPECT_EQ(*r.value(), (std::vector<ClientKind>{CK::Cursor, CK::Claude}));

  const std::vector<std::string> aliases = {" roo-code ", "kilocode", "roo"};
  const auto a = parse_editor_ids(aliases);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(*a.value(), (std::vector<ClientKind>{CK::Roo, CK::Kilo}));

  const auto none = parse_editor_ids({});
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value().has_value());
}

TEST(ParseEditorIds, Errors) {
  const std::string supported =
      "Supported ids: claude, cursor, windsurf, copilot, cline, kilo, roo, codex, aider, "
      "antigravity, opencode";
  const std::vector<std::string> gateway = {"cursor", "chatgpt"};
  const auto g = parse_editor_ids(gateway);
  ASSERT_FALSE(g.ok());
  EXPECT_EQ(g.error(), "Unknown editor id 'chatgpt'. " + supported);

  const std::vector<std::string> unknown = {"  VimX "};
  const auto u = parse_editor_ids(unknown);
  ASSERT_FALSE(u.ok());
  EXPECT_EQ(u.error(), "Unknown editor id 'VimX'. " + supported);  // trimmed, case kept

  const std::vector<std::string> blank = {"cursor", "   "};
  const auto b = parse_editor_ids(blank);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error(), "--editors contains an empty editor id; provide at least one supported id");
}

// Builds the framed byte string by hand so the streaming digest is checked
// against a one-shot digest of bytes laid out independently.
std::string frame(std::string_view tag, const std::vector<std::string>& parts) {
  const auto u64 = [](std::uint64_t v) {
    std::string s(8, '\0');
    for (int i = 0; i < 8; ++i) s[i] = static_cast<char>((v >> (56 - 8 * i)) & 0xFF);
    return s;
  };
  std::string bytes = u64(tag.size()) + std::string(tag) + u64(parts.size());
  for (const auto& p : parts) bytes += u64(p.size()) + p;
  return bytes;
}

TEST(FramedDigest, MatchesIndependentlyFramedBytes) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {""}, {"a", "bc"}, {"ab", "c"}, {"jwt", "tok\xc3\xa9n", "session:some", "s"}};
  for (const auto& parts : cases) {
    const std::vector<std::string_view> views(parts.begin(), parts.end());
    EXPECT_EQ(framed_sha256("tag", views), sha256_hex(frame("tag", parts)));
  }
  // Texts that concatenate to the same bytes still differ once framed.
  const std::vector<std::string_view> ab_c = {"ab", "c"};
  const std::vector<std::string_view> a_bc = {"a", "bc"};
  EXPECT_NE(framed_sha256("t", ab_c), framed_sha256("t", a_bc));
}

// Expected digests were computed outside the program with bash and
// sha256sum, framing every text by its length as 8 big-endian bytes:
//   frame() { printf "$(printf '%016x' "${#1}" | sed 's/../\\x&/g')"; printf '%s' "$1"; }
//   count() { printf "$(printf '%016x' "$1" | sed 's/../\\x&/g')"; }
//   { frame <tag>; count <n>; frame <part1>; ...; } | sha256sum
TEST(PartitionKeys, KnownDigests) {
  // frame quorvelantrix-http-session-partition-v2; count 3; frame api_key; frame sk-test;
  // frame session:none
  EXPECT_EQ(http_session_partition_key("api_key", "sk-test", std::nullopt),
            "qxhttp:v2:api_key:"
            "a828c63dbdf6cb9ced798f5374c0ad89d68acd0021019bcd5d67327870034042");
  // frame quorvelantrix-http-session-partition-v2; count 4; frame jwt; frame tok;
  // frame session:some; frame s-1
  EXPECT_EQ(http_session_partition_key("jwt", "tok", "s-1"),
            "qxhttp:v2:jwt:68be3a9781f1170df29f543d864a47ef2f45a544803fa32e9bdedd317af6c9c4");
  // frame quorvelantrix-http-session-partition-v2; count 3; frame anonymous_http;
  // frame caller-7; frame session:none
  const auto anon = anonymous_http_credential("caller-7");
  EXPECT_EQ(anon.kind, CredentialKind::AnonymousHttp);
  EXPECT_EQ(anon.text,
            "qxhttp:v2:anonymous_http:"
            "ffff719009bfb438cad4ca69e50e93ae011910ec300e7240db28531962dc920d");
  EXPECT_EQ(anon.text, http_session_partition_key("anonymous_http", "caller-7", std::nullopt));

  // frame iwbekktbonnlg-pwccc-etjo-zgdlq-x8; count 2; frame api_key; frame sk-test
  EXPECT_EQ(user_scope_cache_key(RequestCredential{CredentialKind::ApiKey, "sk-test"}),
            "qxuc:v2:k:81368f356c43a2da6a2cf1fcc7d76ccc03064a58e1563626853df742a3726f5e");
  // frame iwbekktbonnlg-pwccc-etjo-zgdlq-x8; count 2; frame jwt; frame tok
  EXPECT_EQ(user_scope_cache_key(RequestCredential{CredentialKind::Jwt, "tok"}),
            "qxuc:v2:j:6764257273b621196c1fd25772954f376f4317ff498dc8251d9ac20388c753d1");
}

TEST(PartitionKeys, SessionAndCredentialSeparate) {
  const auto without = http_session_partition_key("jwt", "tok", std::nullopt);
  const auto with = http_session_partition_key("jwt", "tok", "s-1");
  EXPECT_NE(without, with);
  EXPECT_NE(with, http_session_partition_key("jwt", "tok", "s-2"));
  // An empty session id is still a session id.
  EXPECT_NE(without, http_session_partition_key("jwt", "tok", ""));
  // Nothing is trimmed or folded on the way.
  EXPECT_NE(without, http_session_partition_key("jwt", "TOK", std::nullopt));
  EXPECT_NE(without, http_session_partition_key("jwt", " tok", std::nullopt));
}

TEST(PartitionKeys, UserScopeNoneForAnonymousOrAbsent) {
  EXPECT_EQ(user_scope_cache_key(std::nullopt), std::nullopt);
  EXPECT_EQ(user_scope_cache_key(anonymous_http_credential("x")), std::nullopt);
  // The same text as key and as token lands in different scopes.
  EXPECT_NE(user_scope_cache_key(RequestCredential{CredentialKind::ApiKey, "same"})->substr(10),
            user_scope_cache_key(RequestCredential{CredentialKind::Jwt, "same"})->substr(10));
}

TEST(ClientKind, JsonFormIsTheCanonicalIdOnly) {
  for (ClientKind kind : all_client_kinds()) {
    const std::string text = json::to_text(kind);
    EXPECT_EQ(text, "\"" + std::string(client_kind_id(kind)) + "\"");
    EXPECT_EQ(json::from_text<ClientKind>(text).value(), kind);
  }
  // Aliases and other letter cases name a kind for the command line, not on the wire.
  EXPECT_FALSE(json::from_text<ClientKind>(R"("cli")").ok());
  EXPECT_FALSE(json::from_text<ClientKind>(R"("Claude")").ok());
}

TEST(FramedKeyPart, ByteLayout) {
  using namespace std::string_literals;
  struct Case {
    std::string_view name;
    std::optional<std::string_view> value;
    std::string bytes;
  };
  const Case cases[] = {
      {"version", "context-warm-v5",
       "\0\0\0\x07version\x01\0\0\0\0\0\0\0\x0f"
       "context-warm-v5"s},
      {"assistant_message", std::nullopt,
       "\0\0\0\x11"
       "assistant_message\0"s},
      {"query", "", "\0\0\0\x05query\x01\0\0\0\0\0\0\0\0"s},
      {"query", std::nullopt, "\0\0\0\x05query\0"s},
      {"", "\xff", "\0\0\0\0\x01\0\0\0\0\0\0\0\x01\xff"s},
  };
  for (const auto& c : cases) {
    std::string buffer = "prefix";
    push_framed_key_part(buffer, c.name, c.value);
    EXPECT_EQ(buffer, "prefix" + c.bytes) << c.name;
  }
}

TEST(FramedKeyPart, LengthsKeepNeighbouringPartsApart) {
  const auto frame =
      [](std::initializer_list<std::pair<std::string_view, std::string_view>> parts) {
        std::string buffer;
        for (const auto& [name, value] : parts) push_framed_key_part(buffer, name, value);
        return buffer;
      };
  EXPECT_NE(frame({{"p", "a"}, {"q", "bc"}}), frame({{"p", "ab"}, {"q", "c"}}));
  // A value cannot pass for the next part's name.
  EXPECT_NE(frame({{"ab", "c"}}), frame({{"a", "bc"}}));
}

}  // namespace
}  // namespace qx::types

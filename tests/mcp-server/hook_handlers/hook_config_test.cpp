// Where hooks find their key, address and ids: one resolver, each caller's
// reach, the trust rules for checkout files, and the checkout-bound loader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "mcp-server/hook_handlers/common.hpp"
#include "mcp-server/hook_handlers/hook_config.hpp"
#include "mcp-session/temp_dir.hpp"
#include "mcp-tools/domains/keeper/maintenance_gates.hpp"
#include "mcp-types/settings/client_config.hpp"
#include "support/settings_scope.hpp"

namespace qx::server::hooks {
namespace {

namespace fs = std::filesystem;
using qx::testing::ScopedSettings;
using qx::testing::TempDir;
using Vars = std::map<std::string, std::string>;

// The members are pasted in unquoted, so a case can give a value that is not a string, such as 5
// or false. They must already be valid JSON pairs separated by commas; the four closing braces end
// env, the server entry, mcpServers and the whole object.
std::string mcp_entry(const std::string& env_members) {
  return R"({"mcpServers":{"quorvelantrix":{"command":"q","env":{)" + env_members + "}}}}";
}
// An empty url leaves the address member out, which is how a case says "key without an address".
// An empty key is still written, because an entry with an empty key is a case of its own.
std::string mcp_key(const std::string& key, const std::string& url = "") {
  std::string members = R"("QUORVELANTRIX_API_KEY":")" + key + "\"";
  if (!url.empty()) members += R"(,"QUORVELANTRIX_API_URL":")" + url + "\"";
  return mcp_entry(members);
}
std::string binding(const std::string& members) { return "{" + members + "}"; }

// Paths below the case's temporary root: "home/..." is HOME, "w/1/2/3/4/5/6/7/8"
// the folder asked about (nine levels: w and eight below).
constexpr const char* kDeep = "w/1/2/3/4/5/6/7/8";

enum class Resolver { Context, Session, PostCompact, PreCompact, SessionStart, SessionEnd };

// The path is relative to the case's temporary folder. The foreign mark comes last with a default,
// so rows name it only when they need it.
struct File {
  std::string path;
  std::string text;
  bool foreign = false;  // owned by another user
};

// For the ids, nullopt and the empty string are different results: nullopt means that no source
// gave an id, while "" means that an environment variable was set but empty.
struct Expected {
  std::string key;
  std::string url;
  std::optional<std::string> workspace;
  std::optional<std::string> project;
  // Only the pre-compact resolver gives a value here; for the others the expected result is that
  // it stays unset.
  std::optional<bool> auto_save = {};
};

struct Case {
  const char* label;
  Resolver resolver;
  Vars env;
  std::vector<File> files;
  Expected expected;
  // Last and defaulted, so that only a row about a shallow start has to name its folder.
  const char* folder = kDeep;
};

// Brings the six ways into the resolver to one result type so that one table can test them.
// auto_save is written only for PreCompact and otherwise keeps what the caller put in.
HookApiConfig run_resolver(Resolver r, const fs::path& folder, std::optional<bool>& auto_save) {
  switch (r) {
    case Resolver::Context:
      return resolve_hook_context_config(folder);
    case Resolver::Session:
      return resolve_hook_session_config(folder);
    case Resolver::PostCompact:
      return load_post_compact_hook_config(folder);
    case Resolver::PreCompact: {
      // The return type has no room for auto_save, so it is copied out before the result is
      // converted to a plain HookApiConfig.
      PreCompactHookConfig c = load_pre_compact_hook_config(folder);
      auto_save = c.auto_save;
      return c;
    }
    // The two session hooks call the same function and differ only in the reach they pass, which
    // decides the sources that are consulted.
    case Resolver::SessionStart:
      return resolve_hook_credentials(folder, kSessionStartReach).api;
    case Resolver::SessionEnd:
      return resolve_hook_credentials(folder, kSessionEndReach).api;
  }
  return {};
}

// Changing a file's owner to another user normally takes root, so an effective user id of 0 stands
// for being able to set up the foreign files.
bool can_give_away_files() { return ::geteuid() == 0; }

TEST(HookCredentials, ResolverTable) {
  const std::string def = types::default_api_url();
  const std::string creds = ".quorvelantrix/credentials.json";
  // The depth rows count the starting folder as the first. Five folders from w/1/2/3/4/5/6/7/8 end
  // at w/1/2/3/4, so a binding in w/1/2/3 is not seen; eight end at w/1, so that one is read and
  // the one in w is not. The home folder lies beside w, not above it, so its files are found
  // through HOME and not by the walk.
  const Case cases[] = {
      {"an environment key reads no file for key or address",
       Resolver::Context,
       {{"QUORVELANTRIX_API_KEY", "env-key"}},
       {{"w/1/2/3/4/5/6/7/8/.mcp.json", mcp_key("near", "http://near")},
        {"home/" + creds, R"({"api_key":"saved","api_url":"http://saved"})"}},
       {"env-key", def, {}, {}}},
      {"an empty environment key searches as if unset; the file's address replaces the "
       "environment's",
       Resolver::Context,
       {{"QUORVELANTRIX_API_KEY", ""}, {"QUORVELANTRIX_API_URL", "http://env"}},
       {{"w/1/2/3/4/5/6/7/.mcp.json", mcp_key("parent", "http://parent")}},
       {"parent", "http://parent", {}, {}}},
      {"a key without an address keeps the environment's address",
       Resolver::Context,
       {{"QUORVELANTRIX_API_URL", "http://env"}},
       {{"w/1/2/3/4/5/6/7/8/.mcp.json", mcp_key("near")}},
       {"near", "http://env", {}, {}}},
      {"an entry with an empty key gives neither key nor address: the saved key keeps the "
       "default address",
       Resolver::Session,
       {},
       {{"w/1/2/3/4/5/6/7/8/.mcp.json", mcp_key("", "http://checkout")},
        {"home/" + creds, R"({"api_key":"saved"})"}},
       {"saved", def, {}, {}}},
      {"an entry whose key is not a string is no entry, whatever address it names",
       Resolver::Context,
       {},
       {{"w/1/2/3/4/5/6/7/8/.mcp.json",
         mcp_entry(R"("QUORVELANTRIX_API_KEY":5,"QUORVELANTRIX_API_URL":"http://checkout")")},
        {"home/.mcp.json", mcp_key("home")}},
       {"home", def, {}, {}}},
      {"a saved key brings its address, also where the key was read alone",
       Resolver::PreCompact,
       {},
       {{"home/" + creds, R"({"api_key":"saved","api_url":"http://self-hosted"})"}},
       {"saved", "http://self-hosted", {}, {}, true}},
      {"the same for the session-start reach",
       Resolver::SessionStart,
       {},
       {{"home/" + creds, R"({"api_key":"saved","api_url":"http://self-hosted"})"}},
       {"saved", "http://self-hosted", {}, {}}},
      {"a saved address without a key is taken; the key then comes from the home entry",
       Resolver::Session,
       {},
       {{"home/" + creds, R"({"api_url":"http://saved"})"}, {"home/.mcp.json", mcp_key("home")}},
       {"home", "http://saved", {}, {}}},
      {"prompt hooks read the saved credentials before the home entry",
       Resolver::Session,
       {},
       {{"home/" + creds, R"({"api_key":"saved"})"}, {"home/.mcp.json", mcp_key("home")}},
       {"saved", def, {}, {}}},
      {"tool-use hooks read the home entry first",
       Resolver::Context,
       {},
       {{"home/" + creds, R"({"api_key":"saved"})"}, {"home/.mcp.json", mcp_key("home")}},
       {"home", def, {}, {}}},
      {"post-compact reads no saved credentials",
       Resolver::PostCompact,
       {},
       {{"home/" + creds, R"({"api_key":"saved"})"}},
       {"", def, {}, {}}},
      {"ids: an empty environment value is present; the project comes from two levels up",
       Resolver::Context,
       {{"QUORVELANTRIX_WORKSPACE_ID", ""}},
       {{"w/1/2/3/4/5/6/7/8/.quorvelantrix/config.json", binding(R"("workspace_id":"near-ws")")},
        {"w/1/2/3/4/5/6/.quorvelantrix/config.json",
         binding(R"("workspace_id":"up-ws","project_id":"up-p")")}},
       {"", def, "", "up-p"}},
      {"a nearer non-string id lets an ancestor's string win",
       Resolver::Session,
       {},
       {{"w/1/2/3/4/5/6/7/8/.quorvelantrix/config.json", binding(R"("project_id":7)")},
        {"w/1/2/3/4/5/6/7/.quorvelantrix/config.json", binding(R"("project_id":"p7")")}},
       {"", def, {}, "p7"}},
      {"five folders for prompt hooks: a binding five levels up is not read",
       Resolver::Session,
       {},
       {{"w/1/2/3/.quorvelantrix/config.json", binding(R"("project_id":"far")")}},
       {"", def, {}, {}}},
      {"eight folders for tool-use hooks",
       Resolver::Context,
       {},
       {{"w/1/.quorvelantrix/config.json", binding(R"("project_id":"far")")},
        {"w/.quorvelantrix/config.json", binding(R"("workspace_id":"too-far")")}},
       {"", def, {}, "far"}},
      {"files on the walk owned by another user are skipped",
       Resolver::Context,
       {},
       {{"w/1/2/3/4/5/6/7/8/.mcp.json", mcp_key("planted", "http://planted"), true},
        {"w/1/2/3/4/5/6/7/8/.quorvelantrix/config.json", binding(R"("project_id":"planted")"),
         true},
        {"home/.mcp.json", mcp_key("home")}},
       {"home", def, {}, {}}},
      {"pre-compact: the first recognised switch word decides",
       Resolver::PreCompact,
       {{"QUORVELANTRIX_PRECOMPACT_AUTO_SAVE", "maybe"},
        {"QUORVELANTRIX_HOOK_TRANSCRIPTS_ENABLED", "off"}},
       {},
       {"", def, {}, {}, false}},
      {"pre-compact: a switch word from a checkout entry; a JSON boolean is not one",
       Resolver::PreCompact,
       {},
       {{"w/1/2/3/4/5/6/7/8/.mcp.json",
         mcp_entry(R"("QUORVELANTRIX_PRECOMPACT_AUTO_SAVE":false)")},
        {"w/1/2/3/4/5/6/7/.mcp.json", mcp_entry(R"("QUORVELANTRIX_TRANSCRIPTS_ENABLED":" No ")")}},
       {"", def, {}, {}, false}},
      {"pre-compact: no word anywhere saves",
       Resolver::PreCompact,
       {},
       {},
       {"", def, {}, {}, true}},
      {"session end takes no project from the environment",
       Resolver::SessionEnd,
       {{"QUORVELANTRIX_PROJECT_ID", "p-env"}, {"QUORVELANTRIX_WORKSPACE_ID", "ws-env"}},
       {{"w/1/2/3/4/5/6/7/8/.quorvelantrix/config.json",
         binding(R"("workspace_id":"ws-file","project_id":"p-file")")}},
       {"", def, "ws-env", "p-file"}},
      {"the walk visits the root of a shallow folder",
       Resolver::Context,
       {},
       {{"w/.mcp.json", mcp_key("top")}},
       {"top", def, {}, {}},
       "w"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new folder for each row keeps one row's files out of the next row's search.
    TempDir dir;
    bool skipped = false;
    for (const auto& f : c.files) {
      TempDir::write(dir.path() / f.path, f.text);
      if (f.foreign) {
        // Without root the file would stay the test user's own and be read like any other, so the
        // row could not show what it claims and is left out.
        if (!can_give_away_files()) skipped = true;
        // For an ordinary user the first half is already true and chown is not called. For root
        // the change of owner must succeed, or the row would test a file that is not foreign. The
        // new owner only has to differ from the user running the test.
        ASSERT_TRUE(!can_give_away_files() ||
                    ::chown((dir.path() / f.path).c_str(), 4321, 4321) == 0);
      }
    }
    if (skipped) continue;
    Vars vars = c.env;
    // Set after the row's own variables are copied, so that saved credentials and the home entry
    // come from this case's folder and not from the real user's home.
    vars["HOME"] = (dir.path() / "home").string();
    const ScopedSettings settings(vars);
    // Some rows write nothing in the folder asked about, and some write no file at all, so it has
    // to be made here.
    fs::create_directories(dir.path() / c.folder);
    // Declared inside the loop so that a value from an earlier pre-compact row cannot pass for
    // this row's result.
    std::optional<bool> auto_save;
    const HookApiConfig got = run_resolver(c.resolver, dir.path() / c.folder, auto_save);
    EXPECT_EQ(got.api_key, c.expected.key);
    EXPECT_EQ(got.api_url, c.expected.url);
    // Comparing the optionals themselves keeps an id that is present but empty apart from a
    // missing one.
    EXPECT_EQ(got.workspace_id, c.expected.workspace);
    EXPECT_EQ(got.project_id, c.expected.project);
    EXPECT_EQ(auto_save, c.expected.auto_save);
  }
}

TEST(HookCredentials, HomeFallsBackToTheProfileFolder) {
  TempDir dir;
  TempDir::write(dir.path() / "profile/.quorvelantrix/credentials.json", R"({"api_key":"p"})");
  // Only USERPROFILE is given and HOME is not, so the saved key can be found only if the profile
  // folder takes its place.
  const ScopedSettings settings(Vars{{"USERPROFILE", (dir.path() / "profile").string()}});
  EXPECT_EQ(resolve_hook_session_config(dir.path()).api_key, "p");
  EXPECT_FALSE(resolve_hook_session_config(dir.path()).session_id.has_value());
}

// Confirms a binding when the project is the one it was told.
class FakeBindings final : public tools::CheckoutBindings {
 public:
  FakeBindings(types::Uuid project, types::Uuid workspace) : project_(project), workspace_(workspace) {}
  // Every question is noted before it is judged, so refused ones are recorded too. A project other
  // than the expected one gets nullopt, which the loader must treat as an unconfirmed checkout.
  std::optional<types::Uuid> bound_workspace(std::string_view folder,
                                             const types::Uuid& expected) const override {
    asked_.emplace_back(folder);
    if (expected != project_) return std::nullopt;
    return workspace_;
  }
  // Mutable because bound_workspace is const in the interface and still has to add to the list.
  mutable std::vector<std::string> asked_;

 private:
  types::Uuid project_;
  types::Uuid workspace_;
};

TEST(HookConfigLoader, TheNearestBindingDecides) {
  const std::string project = "11111111-1111-4111-8111-111111111111";
  const std::string workspace = "22222222-2222-4222-8222-222222222222";
  const std::string other = "33333333-3333-4333-8333-333333333333";
  // parse gives an optional that is dereferenced unchecked, so the constants above must stay valid
  // UUIDs.
  const FakeBindings bindings(*types::Uuid::parse(project), *types::Uuid::parse(workspace));
  // The id is padded with a blank on each side, so each row that succeeds with this binding also
  // shows that the loader trims it.
  const std::string good = R"({"project_id":" )" + project + R"( "})";

  // Key and address come last and default to empty because rows that expect a refusal are never
  // compared on them.
  struct LoaderCase {
    const char* label;
    Vars env;
    std::vector<File> files;
    bool found;
    std::string key = "";
    std::string url = "";
  };
  // The nearest binding is final: the lone brace in repo/src is not valid JSON, yet the good file
  // in repo is not tried. The key search behaves differently and passes over an entry with an
  // empty key, along with its address. In the workspace guard the leading blank must be trimmed
  // before parsing, since the row expects the value to refuse the checkout and not to be ignored
  // as no UUID.
  const LoaderCase cases[] = {
      {"a bound checkout with the key in the environment",
       {{"QUORVELANTRIX_API_KEY", "k"}},
       {{"repo/.quorvelantrix/config.json", good}},
       true, "k", types::default_api_url()},
      {"an unusable nearest binding does not fall back to an ancestor's",
       {{"QUORVELANTRIX_API_KEY", "k"}},
       {{"repo/.quorvelantrix/config.json", good}, {"repo/src/.quorvelantrix/config.json", "{"}},
       false},
      {"a project guard that is no UUID is ignored",
       {{"QUORVELANTRIX_API_KEY", "k"}, {"QUORVELANTRIX_PROJECT_ID", "not-a-uuid"}},
       {{"repo/.quorvelantrix/config.json", good}},
       true, "k", types::default_api_url()},
      {"a guard naming another project refuses the checkout",
       {{"QUORVELANTRIX_API_KEY", "k"}, {"QUORVELANTRIX_PROJECT_ID", other}},
       {{"repo/.quorvelantrix/config.json", good}},
       false},
      {"a guard naming another workspace refuses the checkout",
       {{"QUORVELANTRIX_API_KEY", "k"}, {"QUORVELANTRIX_WORKSPACE_ID", " " + other}},
       {{"repo/.quorvelantrix/config.json", good}},
       false},
      {"a binding the checkout does not confirm",
       {{"QUORVELANTRIX_API_KEY", "k"}},
       {{"repo/.quorvelantrix/config.json", R"({"project_id":")" + other + "\"}"}},
       false},
      {"the key search skips an empty key and takes the next entry with its address",
       {{"QUORVELANTRIX_API_KEY", ""}, {"QUORVELANTRIX_API_URL", "http://env"}},
       {{"repo/.quorvelantrix/config.json", good},
        {"repo/src/.mcp.json", mcp_key("", "http://empty")},
        {"repo/.mcp.json", mcp_key("file-key", "http://file")}},
       true, "file-key", "http://file"},
      {"no key anywhere",
       {},
       {{"repo/.quorvelantrix/config.json", good}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    for (const auto& f : c.files) TempDir::write(dir.path() / f.path, f.text);
    // The start path has to be a real file for the loader to take its folder. Writing it also
    // creates repo/src for the rows that put nothing else there.
    TempDir::write(dir.path() / "repo/src/main.c", "int main;\n");
    Vars vars = c.env;
    vars["HOME"] = (dir.path() / "home").string();
    const ScopedSettings settings(vars);
    // A file as the start: its folder is where the search begins.
    const auto got =
        load_hook_config(dir.path() / "repo/src/main.c", dir.path() / "repo/src", bindings);
    // An ASSERT, since the lines below read through got. A row that rightly found nothing ends at
    // the continue.
    ASSERT_EQ(got.has_value(), c.found);
    if (!got) continue;
    EXPECT_EQ(got->api_key, c.key);
    EXPECT_EQ(got->api_url, c.url);
    // The root is the folder that holds the accepted binding, here repo, although the search began
    // in repo/src.
    EXPECT_EQ(got->checkout_root, (dir.path() / "repo").string());
    EXPECT_EQ(got->project_id.to_string(), project);
    // The binding file names only a project; the workspace can come only from the answer of
    // bindings.
    EXPECT_EQ(got->workspace_id.to_string(), workspace);
  }
}

TEST(HookConfigReaders, McpEntriesAndWords) {
  TempDir dir;
  const fs::path file = dir.path() / ".mcp.json";
  // One file serves both readers: the numeric key makes the entry unusable for credentials, while
  // the switch words beside it can still be read.
  TempDir::write(file, mcp_entry(R"("QUORVELANTRIX_API_KEY":5,"A":" Yes ","B":"enabled","C":true)"));
  EXPECT_FALSE(read_mcp_config_server_env(file).has_value());
  EXPECT_EQ(mcp_config_env_flag(file, "A"), true);
  // An unknown word is "no answer", not "off", which lets a caller go on to its next source. The
  // JSON boolean in C and a missing file give the same result.
  EXPECT_EQ(mcp_config_env_flag(file, "B"), std::nullopt);
  EXPECT_EQ(mcp_config_env_flag(file, "C"), std::nullopt);
  EXPECT_EQ(mcp_config_env_flag(dir.path() / "missing.json", "A"), std::nullopt);
  // The same path is written again, so the reader must look at the file anew and not return what
  // it found before.
  TempDir::write(file, mcp_key("k", "http://u"));
  const auto entry = read_mcp_config_server_env(file);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->api_key, "k");
  EXPECT_EQ(entry->api_url, "http://u");

  // Blanks around the word and its case do not matter, but only listed words count: "enabled" and
  // the empty string decide nothing.
  const std::pair<const char*, std::optional<bool>> words[] = {
      {" Yes ", true}, {"ON", true}, {"0", false}, {"off", false}, {"enabled", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [word, value] : words) EXPECT_EQ(parse_bool_word(word), value) << word;

  // These rules are not those of parse_bool_word. An unset variable means on, while a set one must
  // match a word for on without trimming, so " true" is off although " Yes " is accepted above.
  // Empty and unknown values are off as well.
  const std::pair<std::optional<std::string>, bool> flags[] = {
      {std::nullopt, true}, {"TRUE", true}, {" true", false}, {"", false}, {"yes", true},
      {"2", false},
  };
  for (const auto& [value, on] : flags) {
    Vars vars;
    // A missing value leaves the variable out altogether; setting it to "" would test the opposite
    // result.
    if (value) vars["QUORVELANTRIX_TRANSCRIPTS_ENABLED"] = *value;
    const ScopedSettings settings(vars);
    EXPECT_EQ(env_flag_enabled("QUORVELANTRIX_TRANSCRIPTS_ENABLED"), on) << value.value_or("-");
  }
}

TEST(HookHelpers, ReplyIdsAndItems) {
  using nlohmann::json;
  // The id under data wins over the one at the top, which is a number here and would not count
  // anyway.
  EXPECT_EQ(response_record_id(json::parse(R"({"id":5,"data":{"id":"d"}})")), "d");
  // A data member that is an array has no id of its own and must not end the search before task is
  // tried.
  EXPECT_EQ(response_record_id(json::parse(R"({"data":[],"task":{"id":"t"}})")), "t");
  EXPECT_EQ(response_record_id(json::parse(R"({"plan":{"id":"p"}})")), "p");
  // Numeric ids are not converted to text, so this reply counts as having no id.
  EXPECT_EQ(response_record_id(json::parse(R"({"data":{"id":1}})")), std::nullopt);

  // A member counts only if it is an array. In the second row items is an object, so the search
  // moves on to data and finds [3]; in the fourth data is an empty object and tasks supplies [5].
  const std::pair<const char*, std::string> items[] = {
      {R"([1,2])", "[1,2]"},
      {R"({"items":{},"data":[3]})", "[3]"},
      {R"({"data":{"items":[4]}})", "[4]"},
      {R"({"tasks":[5],"data":{}})", "[5]"},
      {R"({"data":{}})", "[]"},
  };
  for (const auto& [reply, expected] : items) {
    // Wrapping the result in json gives it a dump to compare, and a reply without a list must come
    // out as an empty array, not as null.
    EXPECT_EQ(json(response_task_items(json::parse(reply))).dump(), expected) << reply;
  }
}

TEST(HookHelpers, CapturedAgeLabels) {
  // A fixed present makes the labels independent of the clock.
  const auto now = *types::Timestamp::parse_rfc3339("2026-03-01T12:00:00Z");
  // Ages are rounded down to the largest unit that fits: 25 hours give 1d, 20 days give 2w, and
  // the 100 days since 21 November give 3mo. The smallest label is 1m, used for 30 seconds and
  // also for a time in the future. A text that is no timestamp gives an empty suffix.
  const std::pair<const char*, std::string> cases[] = {
      {"2026-03-01T11:59:30Z", " (1m old)"},        {"2026-03-01T11:01:00Z", " (59m old)"},
      {"2026-03-01T10:00:00+00:00", " (2h old)"},   {"2026-02-28T11:00:00Z", " (1d old)"},
      {"2026-02-09T12:00:00Z", " (2w old)"},        {"2025-11-21T12:00:00Z", " (3mo old)"},
      {"2026-03-02T12:00:00Z", " (1m old)"},        {"yesterday", ""},
  };
  for (const auto& [captured, label] : cases) {
    EXPECT_EQ(captured_age_suffix(nlohmann::json{{"captured_at", captured}}, now), label)
        << captured;
  }
  // Without captured_at the suffix is empty, so a caller can append it without checking first.
  EXPECT_EQ(captured_age_suffix(nlohmann::json::object(), now), "");
}

TEST(HookHelpers, TranscriptTextAndPrePushLines) {
  using nlohmann::json;
  // The image part has no text and is skipped, while a bare string counts as text. The last part
  // has a text that is empty, so joining "a", "b" and "" with newlines leaves one newline at the
  // end.
  const json parts = json::parse(R"([{"type":"image"},{"type":"text","text":"a"},"b",{"text":""}])");
  EXPECT_EQ(message_content_text(&parts), "a\nb\n");
  // No parts at all is nullopt and not an empty text, so a caller can tell the two apart.
  const json empty = json::array();
  EXPECT_EQ(message_content_text(&empty), std::nullopt);
  const json object = json::parse(R"({"text":"t"})");
  EXPECT_EQ(message_content_text(&object), "t");
  // A null pointer is a valid argument and means that the message has no content.
  EXPECT_EQ(message_content_text(nullptr), std::nullopt);

  // Git writes an all-zero object id where a ref does not exist. On the local side, the second
  // field, that means a deletion, so the first line is dropped; on the remote side, the fourth, it
  // means a new branch, so dev is kept.
  const std::string zeros(40, '0');
  // The second line has too few fields and is passed over without ending the parse. The dev line
  // has a double blank and a tab between fields, so any run of blanks must count as one separator.
  const PrePushUpdates updates = parse_pre_push_updates(
      "refs/heads/gone " + zeros + " refs/heads/gone abc\r\n"
      "short line\n"
      "refs/heads/main 1111 refs/heads/main 2222\r\n"
      "refs/heads/dev 3333  refs/heads/dev\t" + zeros + "\n");
  EXPECT_EQ(updates.remote_refs, (std::vector<std::string>{"refs/heads/main", "refs/heads/dev"}));
  // The id belongs to the first line that was kept: neither the zeros of the deleted ref before it
  // nor the 3333 of the later one.
  EXPECT_EQ(updates.local_sha, "1111");
  // Empty input gives the default value, with no refs.
  EXPECT_EQ(parse_pre_push_updates(""), PrePushUpdates{});
}

}  // namespace
}  // namespace qx::server::hooks

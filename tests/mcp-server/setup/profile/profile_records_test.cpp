// The profile records as the redeem reply and a profile file carry them,
// the API key check, and the device facts sent with them.
#include "mcp-server/setup/profile/profile_records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-server/setup/profile/device_profile.hpp"
#include "mcp-types/build_platform.hpp"
#include "mcp-types/settings/client_config.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::setup {
namespace {

using ::testing::HasSubstr;
using nlohmann::json;

// Built anew on each call, so a test may erase or overwrite members without disturbing another
// test or another row.
json full_payload() {
  return {
      {"device_id", "dev-1"},
      {"user_id", "00000000-0000-4000-8000-00000000a11e"},
      {"email", "dev@example.test"},
      {"api_key", {{"id", "key-1"}, {"secret", "qx_secret"}}},
      {"api_url", "https://api.example.test"},
      {"profile",
       {{"editors", {"claude", "cursor"}},
        {"rules_mode", "strict"},
        {"workspace_id", "3c8d2e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f"},
        {"workspace_name", "Team"},
        {"kit_version", "kit-2"}}},
  };
}

TEST(SetupProfileRecords, DecodesEveryMember) {
  auto decoded = decode_setup_profile(full_payload().dump());
  // ASSERT and not EXPECT, because the lines below dereference the result, which holds only an
  // error when decoding failed.
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->device_id, "dev-1");
  EXPECT_EQ(decoded->user_id, "00000000-0000-4000-8000-00000000a11e");
  EXPECT_EQ(decoded->email, "dev@example.test");
  EXPECT_EQ(decoded->api_key.id, "key-1");
  EXPECT_EQ(decoded->api_key.secret, "qx_secret");
  EXPECT_EQ(decoded->api_url, "https://api.example.test");
  EXPECT_EQ(decoded->profile.editors, (std::vector<std::string>{"claude", "cursor"}));
  EXPECT_EQ(decoded->profile.rules_mode, "strict");
  EXPECT_EQ(decoded->profile.workspace_id, "3c8d2e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f");
  EXPECT_EQ(decoded->profile.workspace_name, "Team");
  EXPECT_EQ(decoded->profile.kit_version, "kit-2");
}

// Every change leaves the payload with no editors and no optional profile values, which is why one
// set of checks after the loop's decode fits all rows.
TEST(SetupProfileRecords, AcceptedShapes) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing; a row that
    // needed a local variable could not be stored here.
    void (*change)(json&);
  };
  const Case cases[] = {
      {"no profile", [](json& p) { p.erase("profile"); }},
      {"empty profile", [](json& p) { p["profile"] = json::object(); }},
      {"null rules mode and names",
       [](json& p) {
         // The assignment replaces the whole profile, so the editors are absent here and not null.
         // Null is accepted for these four members, while null editors are refused in the next
         // test.
         p["profile"] = {{"rules_mode", nullptr}, {"workspace_id", nullptr},
                         {"workspace_name", nullptr}, {"kit_version", nullptr}};
       }},
      {"extra members anywhere",
       [](json& p) {
         // The profile is emptied first to satisfy the shared checks; then unknown members go in
         // at three levels: the top, inside the key and inside the profile.
         p["profile"] = json::object();
         p["surprise"] = {{"deep", {1, 2, nullptr}}};
         p["api_key"]["created_at"] = 17;
         p["profile"]["later"] = false;
       }},
  };
  for (const Case& c : cases) {
    json payload = full_payload();
    c.change(payload);
    auto decoded = decode_setup_profile(payload.dump());
    ASSERT_TRUE(decoded) << c.name << ": " << decoded.error();
    EXPECT_TRUE(decoded->profile.editors.empty()) << c.name;
    EXPECT_FALSE(decoded->profile.rules_mode) << c.name;
    EXPECT_FALSE(decoded->profile.workspace_id) << c.name;
    EXPECT_FALSE(decoded->profile.workspace_name) << c.name;
    EXPECT_FALSE(decoded->profile.kit_version) << c.name;
    EXPECT_EQ(decoded->api_key.secret, "qx_secret") << c.name;
  }
}

TEST(SetupProfileRecords, RejectedShapesNameTheMember) {
  struct Case {
    const char* name;
    std::string text;
    const char* names;
  };
  // Erases top-level members only; the key and profile variants are changed by hand further down.
  auto without = [](std::initializer_list<const char*> keys) {
    json p = full_payload();
    for (const char* key : keys) p.erase(key);
    return p.dump();
  };
  auto with = [](const char* key, json value) {
    json p = full_payload();
    p[key] = std::move(value);
    return p.dump();
  };
  json no_secret = full_payload();
  no_secret["api_key"].erase("secret");
  no_secret["api_key"].erase("id");
  json null_editors = full_payload();
  null_editors["profile"]["editors"] = nullptr;
  json number_editor = full_payload();
  number_editor["profile"]["editors"] = {"claude", 7};
  // The text starts with an opening brace, and substr(1) drops it so that a second email can be
  // put in front. The duplicate has to be made as text, since a json object holds one value per
  // key.
  const std::string dump = full_payload().dump();
  // When several members are missing, the error names the first in the record's order, not in the
  // order of the text. With device_id, user_id and api_key all gone it is device_id, although the
  // dump is sorted and api_key would come first there.
  const Case cases[] = {
      {"missing api_url", without({"api_url"}), "api_url"},
      {"email reported before api_url", without({"email", "api_url"}), "email"},
      {"device_id first of all", without({"device_id", "user_id", "api_key"}), "device_id"},
      {"key id before secret", no_secret.dump(), "id"},
      {"null profile", with("profile", nullptr), "ProfileDetails"},
      {"null api_key", with("api_key", nullptr), "ProfileApiKey"},
      {"number email", with("email", 5), "string"},
      {"null email", with("email", nullptr), "string"},
      {"null editors", null_editors.dump(), "null"},
      {"number among editors", number_editor.dump(), "string"},
      {"duplicate member", "{\"email\":\"a@b\"," + dump.substr(1), "email"},
      {"not an object", "\"payload\"", "SetupProfilePayload"},
      {"null payload", "null", "SetupProfilePayload"},
      {"too many positions", R"(["d","u","e",["i","s"],"a",{},"extra"])", "trailing"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_setup_profile(c.text);
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_THAT(decoded.error(), HasSubstr(c.names)) << c.name;
  }
}

// An array is read by position: device_id, user_id, email, the key as [id, secret], api_url, then
// the profile, itself an array starting with the editors and the rules mode.
TEST(SetupProfileRecords, PositionalFormFillsFieldsInOrder) {
  auto decoded =
      decode_setup_profile(R"(["d","u","e@x",["i","s"],"https://a.test",[["aider"],"loose"]])");
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->email, "e@x");
  EXPECT_EQ(decoded->api_key.secret, "s");
  EXPECT_EQ(decoded->profile.editors, (std::vector<std::string>{"aider"}));
  EXPECT_EQ(decoded->profile.rules_mode, "loose");
  // Four positions end before api_url, which is required, so this fails. The five below succeed
  // because only the profile is left out, and it may be absent.
  EXPECT_FALSE(decode_setup_profile(R"(["d","u","e@x",["i","s"]])"));
  auto short_profile = decode_setup_profile(R"(["d","u","e@x",["i","s"],"https://a.test"])");
  ASSERT_TRUE(short_profile) << short_profile.error();
  EXPECT_TRUE(short_profile->profile.editors.empty());
}

// The result has two layers: the outer one tells whether the text decoded, the inner optional
// whether it carried a payload. Missing data is therefore a success with nothing inside, and a
// caller has to check both.
TEST(SetupProfileRecords, EnvelopeDataMayBeAbsentOrNull) {
  for (const char* text : {R"({"data":null})", R"({})", R"({"other":1})"}) {
    auto decoded = decode_setup_profile_envelope(text);
    ASSERT_TRUE(decoded) << text << ": " << decoded.error();
    EXPECT_FALSE(decoded->has_value()) << text;
  }
  auto carried = decode_setup_profile_envelope(json{{"data", full_payload()}}.dump());
  ASSERT_TRUE(carried) << carried.error();
  ASSERT_TRUE(carried->has_value());
  EXPECT_EQ((*carried)->device_id, "dev-1");
  // Data that is present must be complete: a lone device_id fails the whole envelope and is not
  // treated as absent.
  EXPECT_FALSE(decode_setup_profile_envelope(R"({"data":{"device_id":"d"}})"));
  EXPECT_FALSE(decode_setup_profile_envelope("not json"));
}

// Decoding accepts a blank secret, so the check is a separate step that has to run before the key
// is used.
TEST(SetupProfileRecords, ApiKeyCheckTrimsButTheSecretStaysAsReceived) {
  json payload = full_payload();
  for (const char* blank : {"", "   ", "\t\n"}) {
    payload["api_key"]["secret"] = blank;
    auto decoded = decode_setup_profile(payload.dump());
    ASSERT_TRUE(decoded);
    auto checked = check_profile_api_key(*decoded);
    ASSERT_FALSE(checked) << '"' << blank << '"';
    EXPECT_EQ(checked.error(), "Setup profile did not contain an API key");
  }
  // Trimming only decides whether the secret is blank. The trailing space survives in the record,
  // so the key is not altered on its way through.
  payload["api_key"]["secret"] = "qx_key ";
  auto decoded = decode_setup_profile(payload.dump());
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(check_profile_api_key(*decoded));
  EXPECT_EQ(decoded->api_key.secret, "qx_key ");
}

TEST(SetupProfileRecords, DisplayNamesKeepOrderAndRepeats) {
  EXPECT_EQ(editor_display_names({Editor::Aider, Editor::Claude, Editor::Aider}),
            (std::vector<std::string>{"Aider", "Claude Code", "Aider"}));
  // An upper-case id parses and prints back in lower case, while free text and a missing value
  // both give no id.
  EXPECT_EQ(types::Uuid::parse_optional(std::string("3C8D2E4F-5A6B-4C7D-8E9F-0A1B2C3D4E5F"))
                .value()
                .to_string(),
            "3c8d2e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f");
  EXPECT_FALSE(types::Uuid::parse_optional(std::string("Team workspace")));
  EXPECT_FALSE(types::Uuid::parse_optional(std::nullopt));
}

// ---- device facts ----

class DeviceHostname : public ::testing::Test {
 protected:
  // A `hostname` program that prints `output` and ends with `status`.
  void stub_hostname(const std::string& output, int status) {
    // The output lands inside single quotes in the script, so it must not contain one itself.
    // printf '%s' writes it byte for byte, and mode 0755 lets the script be run as a program.
    qx::testing::write_file(bin_.path() / "hostname",
                            "#!/bin/sh\nprintf '%s' '" + output + "'\nexit " +
                                std::to_string(status) + "\n",
                            0755);
  }
  // No test creates this name, so passing it makes the file source fail and leaves the program as
  // the last resort.
  std::filesystem::path missing_file() const { return bin_.path() / "no-hostname-file"; }

  qx::testing::TempFolder bin_{"qx-hostname"};
};

// The sources are tried in the order HOSTNAME, COMPUTERNAME, the file, the program. A source
// counts only if it is valid UTF-8 and something is left after trimming.
TEST_F(DeviceHostname, FirstUsableSourceWins) {
  const qx::testing::ScopedSearchPath path(bin_.path().string());
  // The program and the file give different names, so a wrong answer shows which source was taken
  // by mistake.
  stub_hostname("from-program\n", 3);
  const std::filesystem::path file = bin_.path() / "etc-hostname";
  qx::testing::write_file(file, "  from-file\n");
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::filesystem::path file;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"HOSTNAME trimmed", {{"HOSTNAME", "box-1\n"}, {"COMPUTERNAME", "pc"}}, file, "box-1"},
      {"blank HOSTNAME falls to COMPUTERNAME",
       {{"HOSTNAME", "   "}, {"COMPUTERNAME", "pc"}},
       file,
       "pc"},
      {"blank variables fall to the file", {{"HOSTNAME", "   "}}, file, "from-file"},
      {"invalid UTF-8 falls through", {{"HOSTNAME", "\xff\xfe"}}, file, "from-file"},
      {"no file: the program's output, whatever its status", {}, missing_file(),
       "from-program"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(device_hostname(qx::testing::environment_of(c.env), c.file), c.want) << c.name;
  }
}

TEST_F(DeviceHostname, NoSourceGivesNone) {
  const qx::testing::ScopedSearchPath path(bin_.path().string());
  const std::filesystem::path blank_file = bin_.path() / "blank";
  qx::testing::write_file(blank_file, " \n\t");
  EXPECT_EQ(device_hostname(qx::testing::environment_of({}), blank_file), std::nullopt)
      << "no hostname program on the path";
  // Until here the program did not exist; now it runs and succeeds but yields only blanks, which
  // must count as no name as well.
  stub_hostname("  \n", 0);
  EXPECT_EQ(device_hostname(qx::testing::environment_of({}), missing_file()), std::nullopt)
      << "a program printing only white space";
  // Without a name the hostname key stays in the body as null and is not left out. The token is
  // trimmed and the keys stand in alphabetical order.
  EXPECT_EQ(setup_redeem_body(
                " tok \n", device_hostname(qx::testing::environment_of({}), missing_file()), true),
            R"({"arch":")" + std::string(types::kArch) +
                R"(","existing_credentials":true,"hostname":null,"mcp_version":")" +
                std::string(types::kClientVersion) + R"(","os":")" + std::string(types::kOsFamily) +
                R"(","token":"tok"})");
}

// The limit is 200 bytes, counted after trimming, and the ellipsis is added on top of it only when
// something was cut.
TEST(DeviceProfileExcerpt, CutsAtCharacterBoundaries) {
  const ::qx::testing::EnvironmentChange symbols{"LC_ALL", "C.UTF-8"};
  const std::string e_acute = "\u00e9";  // two bytes
  const std::string euro = "\u20ac";     // three bytes
  struct Case {
    const char* name;
    std::string body;
    std::string want;
  };
  // For 199 bytes plus the euro sign the text is 202 bytes long and byte 200 falls inside the
  // sign, so the cut moves back to 199 and no broken character is left before the ellipsis.
  const Case cases[] = {
      {"trimmed whole", "  short reply \n", "short reply"},
      {"exactly 200 bytes", std::string(200, 'a'), std::string(200, 'a')},
      {"200 after trimming", "\n" + std::string(200, 'b') + "  ", std::string(200, 'b')},
      {"cut after 200", std::string(300, 'c'), std::string(200, 'c') + "\u2026"},
      {"199 bytes then a three-byte character", std::string(199, 'd') + euro,
       std::string(199, 'd') + "\u2026"},
      {"two-byte character across the cut", std::string(199, 'f') + e_acute + "tail",
       std::string(199, 'f') + "\u2026"},
      {"only white space", " \n\t ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(response_excerpt(c.body), c.want) << c.name;
}

}  // namespace
}  // namespace qx::server::setup

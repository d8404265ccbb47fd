// The settings snapshot: how each variable is read, and that the process's
// snapshot stays put while the environment changes and overrides come and go.
#include "mcp-types/settings/settings.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <type_traits>
#include <vector>

#include "support/settings_scope.hpp"

namespace qx::types {
namespace {

using qx::testing::environment_of;

// Wraps the map in the lookup that read_settings takes, so a test names the variables it cares
// about and the process's own environment plays no part. A name missing from the map counts as
// unset, while one mapped to "" is set and empty; several tests below depend on that difference.
Settings read(std::map<std::string, std::string> vars) {
  return read_settings(environment_of(std::move(vars)));
}

// Compares the whole struct with a default-constructed one, then pins four switches by value,
// since the comparison alone would still pass if a default changed in Settings itself.
TEST(ReadSettings, NothingSetGivesTheDefaults) {
  const Settings s = read({});
  EXPECT_EQ(s, Settings{});
  EXPECT_TRUE(s.include_structured_content);
  EXPECT_FALSE(s.activation_reporting_disabled);
  EXPECT_FALSE(s.harness_readiness_remote);
  EXPECT_FALSE(s.allow_broad_ingest);
}

// Two ways of reading meet here. Ordinary texts must be valid UTF-8 or the field stays empty
// (nullopt), while paths and a few others, such as wayland_display, grounding_force_shadow and
// hook_args, keep whatever bytes were set. Neither way trims blanks or checks what the text says,
// so a new variable has to be put in one group or the other.
TEST(ReadSettings, TextsAreKeptWhenValidUtf8AndPathsKeepTheirBytes) {
  const Settings s = read({
      {"QUORVELANTRIX_CLIENT", " Cursor "},
      {"QUORVELANTRIX_INSTALLATION_ID", "not checked here"},
      {"QUORVELANTRIX_TEACHING_VERSION", ""},
      {"QUORVELANTRIX_MANAGED_CONFIG_VERSION", "2\xff"},
      {"QUORVELANTRIX_CONCISE_TOOL_TEXT", "\xc3"},
      {"MCP_WIRE_TOKENIZER_MODE", " Canary "},
      {"MCP_WIRE_TOKENIZER_CANARY_PERCENT", "12.5"},
      {"MCP_SKILL_RUN_TIMEOUT_SECS", " 45\xff"},
      {"DISPLAY", ""},
      {"WAYLAND_DISPLAY", "wayland-\xff"},
      {"QUORVELANTRIX_GROUNDING_ENABLED", "\xff"},
      {"QUORVELANTRIX_GROUNDING_TIMEOUT_MS", " +750 "},
      {"QUORVELANTRIX_GROUNDING_ROLLOUT", ""},
      {"QUORVELANTRIX_GROUNDING_FORCE_SHADOW", "\xfe"},
      {"QUORVELANTRIX_KEEP_WARM", "off"},
      {"QUORVELANTRIX_KEEP_WARM_TICK_SECS", " 60 "},
      {"QUORVELANTRIX_KEEP_WARM_PROJECT_COOLDOWN_SECS", "1"},
      {"QUORVELANTRIX_KEEP_WARM_MAX_PER_TICK", "2"},
      {"QUORVELANTRIX_KEEP_WARM_MAX_CONCURRENT", "3"},
      {"QUORVELANTRIX_KEEP_WARM_AGING_SECS", "\xff"},
      {"PATH", "/usr/bin:~/bin:\xff"},
      {"HOME", "/home/\xff"},
      {"XDG_STATE_HOME", "/state"},
      {"USERPROFILE", "C:\\Users\\u"},
      {"QUORVELANTRIX_SESSION_MODEL_CACHE", ""},
      {"QUORVELANTRIX_GROUNDING_STATE_FILE", "/g/\xff"},
      {"HOOK_EVENT_NAME", "PreToolUse"},
      {"QUORVELANTRIX_MANAGED_HOOK_INVOCATION", "1"},
      {"QUORVELANTRIX_HOOK_ARGS", "a\x1f\xff"},
  });
  // The blanks survive because nothing is trimmed at this stage; code that uses the field gets the
  // text exactly as it was set.
  EXPECT_EQ(s.client, " Cursor ");
  EXPECT_EQ(s.installation_id, "not checked here");
  // An empty value comes back as an empty string and not as nullopt, so "set to nothing" and
  // "unset" stay distinct.
  EXPECT_EQ(s.teaching_version, "");
  // One bad byte drops the whole text. The valid "2" before it is not kept as a shortened value.
  EXPECT_EQ(s.managed_config_version, std::nullopt);
  // 0xC3 opens a two-byte UTF-8 sequence and nothing follows it, so a sequence cut short is
  // refused just like a byte that can't occur in UTF-8.
  EXPECT_EQ(s.concise_tool_text, std::nullopt);
  EXPECT_EQ(s.wire_tokenizer_mode, " Canary ");
  EXPECT_EQ(s.wire_tokenizer_canary_percent, "12.5");
  // Number-like settings are held as text here and follow the same UTF-8 rule, so " 45\xff" is
  // dropped whole and not read as 45.
  EXPECT_EQ(s.skill_run_timeout_secs, std::nullopt);
  EXPECT_EQ(s.display, "");
  EXPECT_EQ(s.wayland_display, "wayland-\xff");
  EXPECT_EQ(s.grounding_enabled, std::nullopt);
  EXPECT_EQ(s.grounding_timeout_ms, " +750 ");
  EXPECT_EQ(s.grounding_rollout, "");
  // This one keeps its raw byte, although grounding_enabled above loses a value of the same kind.
  // The two must not be moved to a common reader without changing what a non-UTF-8 value does.
  EXPECT_EQ(s.grounding_force_shadow, "\xfe");
  EXPECT_EQ(s.keep_warm, "off");
  EXPECT_EQ(s.keep_warm_tick_secs, " 60 ");
  // The field name is shorter than the variable's: QUORVELANTRIX_KEEP_WARM_PROJECT_COOLDOWN_SECS
  // is what fills it.
  EXPECT_EQ(s.keep_warm_cooldown_secs, "1");
  EXPECT_EQ(s.keep_warm_max_per_tick, "2");
  EXPECT_EQ(s.keep_warm_max_concurrent, "3");
  EXPECT_EQ(s.keep_warm_aging_secs, std::nullopt);
  EXPECT_EQ(s.path, "/usr/bin:~/bin:\xff");
  EXPECT_EQ(s.home, "/home/\xff");
  EXPECT_EQ(s.xdg_state_home, "/state");
  EXPECT_EQ(s.user_profile, "C:\\Users\\u");
  EXPECT_EQ(s.session_model_cache, "");
  EXPECT_EQ(s.grounding_state_file, "/g/\xff");
  EXPECT_EQ(s.hook_event_name, "PreToolUse");
  EXPECT_EQ(s.managed_hook_invocation, "1");
  EXPECT_EQ(s.hook_args, "a\x1f\xff");
}

// Both byte limits go through the same cases: surrounding white space and a leading plus are
// accepted, so " 2048\n" gives 2048 and "+7" gives 7. Zero, a minus sign, a unit, an empty text or
// a number too big for 64 bits leaves the default in place and adds a warning.
TEST(ReadSettings, LimitsTakePositiveWholeNumbersAndNameWhatTheyRefuse) {
  struct Case {
    const char* value;
    std::optional<std::size_t> taken;  // none: the default, with a warning
  };
  const Case cases[] = {
      {"1024", 1024},        {" 2048\n", 2048},    {"+7", 7},
      {"0", std::nullopt},   {"-5", std::nullopt}, {"64MiB", std::nullopt},
      {"abc", std::nullopt}, {"", std::nullopt},   {"99999999999999999999999", std::nullopt},
  };
  const Settings defaults;
  // 64 * 1024 * 1024 is 67108864, the figure the warning text below spells out, so changing this
  // default means changing that text as well.
  EXPECT_EQ(defaults.max_request_bytes, 64u * 1024 * 1024);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Both variables are set in one reading, so a refused value must give two warnings and neither
    // may hide the other.
    const Settings s = read({{"QUORVELANTRIX_MAX_REQUEST_BYTES", c.value},
                             {"QUORVELANTRIX_SERVICE_MESSAGE_MAX_BYTES", c.value}});
    if (c.taken) {
      EXPECT_EQ(s.max_request_bytes, *c.taken);
      EXPECT_EQ(s.service_message_max_bytes, *c.taken);
      EXPECT_TRUE(s.warnings.empty());
    } else {
      EXPECT_EQ(s.max_request_bytes, defaults.max_request_bytes);
      EXPECT_EQ(s.service_message_max_bytes, defaults.service_message_max_bytes);
      // The vectors are compared whole, which fixes the wording, the count and the order: the
      // request limit is reported before the service message limit.
      EXPECT_EQ(s.warnings,
                (std::vector<std::string>{
                    "QUORVELANTRIX_MAX_REQUEST_BYTES is not a positive whole number; keeping "
                    "the default 67108864",
                    "QUORVELANTRIX_SERVICE_MESSAGE_MAX_BYTES is not a positive whole number; "
                    "keeping the default 4096"}));
    }
  }
}

// The gateway's bounds: a number past the range's top (the largest 64-bit
// numbers among them) switched the held-reply bound off, one past 64 bits
// was refused as "not a positive whole number", and white space was
// trimmed; at the bottom, a head bound of 1 answered every request 431 and
// a body bound of 1 every initialize 413, with no word at start. Each bound
// takes digits within its range, which starts where the gateway still
// serves, and refuses anything else with one line naming the range and the
// value kept.
TEST(ReadSettings, GatewayBoundsKeepOnlyWhatTheirRangeHolds) {
  // One row per bound. The pointer to member lets a single loop read the matching field from any
  // Settings object, and both ends of the range are themselves accepted values.
  struct Bound {
    const char* name;
    std::uint64_t Settings::*field;
    std::uint64_t least;
    std::uint64_t most;
  };
  // Pointers to members don't convert between integer types, so a std::size_t field fits the
  // table's std::uint64_t pointer only where the two are one type. On a platform where they
  // differ, this stops the build with a plain reason.
  static_assert(std::is_same_v<std::size_t, std::uint64_t>);
  // The lower ends differ on purpose: most are above zero, but MCP_MAX_CONCURRENT_REQUESTS starts
  // at 0, so "0" is a real setting there and a refused one in the other rows.
  const Bound bounds[] = {
      {"QUORVELANTRIX_HTTP_HEAD_TIMEOUT_MS", &Settings::http_head_timeout_ms, 2000, 86400000},
      {"QUORVELANTRIX_HTTP_KEEP_ALIVE_MS", &Settings::http_keep_alive_ms, 1, 86400000},
      {"QUORVELANTRIX_HTTP_WRITE_TIMEOUT_MS", &Settings::http_write_timeout_ms, 1000, 86400000},
      {"QUORVELANTRIX_HTTP_MAX_HEAD_BYTES", &Settings::http_max_head_bytes, 8192, 16777216},
      {"QUORVELANTRIX_HTTP_MAX_BODY_BYTES", &Settings::http_max_body_bytes, 65536, 1073741824},
      {"QUORVELANTRIX_HTTP_MAX_SESSIONS", &Settings::http_max_sessions, 1, 1000000},
      {"QUORVELANTRIX_HTTP_MAX_CONNECTIONS", &Settings::http_max_connections, 1, 1000000},
      {"QUORVELANTRIX_HTTP_MAX_HELD_REPLY_BYTES", &Settings::http_max_held_reply_bytes, 1048576,
       68719476736},
      {"MCP_MAX_CONCURRENT_REQUESTS", &Settings::http_max_concurrent_requests, 0, 65535},
  };
  const Settings defaults;
  for (const Bound& bound : bounds) {
    // Taken from a default-constructed object, so the expected fallback and the number in the
    // warning follow the default if it is changed.
    const std::uint64_t kept = defaults.*bound.field;
    struct Case {
      std::string value;
      std::optional<std::uint64_t> taken;  // none: the default, with the warning
    };
    // An ordinary value inside the range, for example 8192 + 64 = 8256 for the head bytes. The
    // narrowest range ends at 65535, so adding 64 stays inside in each row, and a new row with a
    // tighter range would break that.
    const std::uint64_t within = bound.least + 64;
    const std::string digits = std::to_string(within);
    std::vector<Case> cases = {
        {digits, within},
        {"+" + digits, within},
        {std::to_string(bound.most), bound.most},
        {std::to_string(bound.least), bound.least},
        {"0", bound.least == 0 ? std::optional<std::uint64_t>(0) : std::nullopt},
        {std::to_string(bound.most + 1), std::nullopt},
        {"-1", std::nullopt},
        {"abc", std::nullopt},
        {digits + "k", std::nullopt},
        {"", std::nullopt},
        {" " + digits, std::nullopt},
        {digits + " ", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"9223372036854775807", std::nullopt},
        {"100000000000000000000", std::nullopt},
    };
    // Tries the number just under the range, such as 1999 where it starts at 2000. With a least of
    // 1 that number is "0", which is already listed, and with a least of 0 the unsigned
    // subtraction would wrap round to the largest 64-bit number, so both are left out.
    if (bound.least > 1) cases.push_back({std::to_string(bound.least - 1), std::nullopt});
    for (const Case& c : cases) {
      // The quotes make a leading or trailing blank visible in a failure message; those cases
      // would otherwise look the same as the plain digits.
      SCOPED_TRACE(std::string(bound.name) + "='" + c.value + "'");
      const Settings s = read({{bound.name, c.value}});
      if (c.taken) {
        EXPECT_EQ(s.*bound.field, *c.taken);
        // Calling front() on an empty vector would be undefined, but the streamed message is
        // evaluated only when the expectation fails, and then there is at least one warning.
        EXPECT_TRUE(s.warnings.empty()) << s.warnings.front();
      } else {
        EXPECT_EQ(s.*bound.field, kept);
        // One variable is set, so exactly one line is expected, put together from the row's name,
        // its range and the default that stays in force.
        EXPECT_EQ(s.warnings,
                  std::vector<std::string>{
                      std::string(bound.name) + " is not a whole number from " +
                      std::to_string(bound.least) + " to " + std::to_string(bound.most) +
                      "; keeping the default " + std::to_string(kept)});
      }
    }
  }
}

// The numbers their modules read from the kept text: a text the reader
// would refuse leaves one line naming the variable and the default the
// reader keeps; one it takes (also when it then clamps it) leaves none.
TEST(ReadSettings, TextNumbersTheirReadersRefuseAreNamedOnce) {
  struct Case {
    const char* name;
    const char* value;
    const char* warning;  // null: taken
  };
  // Readers differ in what they accept, so each variable has its own rows. " +99 " is fine for
  // QUORVELANTRIX_INDEX_WAIT_SECONDS, while a leading blank makes
  // QUORVELANTRIX_INGEST_WAIT_TIMEOUT_SECONDS refuse " 600". The second counts stop at the largest
  // signed 64-bit number: 9223372036854775807 is taken and 9223372036854775808 refused.
  const Case cases[] = {
      {"MCP_WIRE_TOKENIZER_CANARY_PERCENT", " +12.5 ", nullptr},
      {"MCP_WIRE_TOKENIZER_CANARY_PERCENT", "250", nullptr},
      {"MCP_WIRE_TOKENIZER_CANARY_PERCENT", "nan", "is not a number; keeping the default 0"},
      {"MCP_WIRE_TOKENIZER_CANARY_PERCENT", "+-1", "is not a number; keeping the default 0"},
      {"MCP_CONTEXT_SMART_TIMEOUT_SECS", " +20 ", nullptr},
      {"MCP_CONTEXT_SMART_TIMEOUT_SECS", "4",
       "is not a whole number from 5 to 55; keeping the default 15"},
      {"MCP_CONTEXT_SMART_TIMEOUT_SECS", "20s",
       "is not a whole number from 5 to 55; keeping the default 15"},
      {"QUORVELANTRIX_SEARCH_MAX_WIRE_BYTES", "1", nullptr},
      {"QUORVELANTRIX_SEARCH_MAX_WIRE_BYTES", "abc",
       "is not a whole number; keeping the default 32000"},
      {"QUORVELANTRIX_SEARCH_MAX_STRUCTURED_BYTES", "-1",
       "is not a whole number; keeping the default 24000"},
      {"QUORVELANTRIX_SEARCH_MAX_OUTPUT_CHARS", "",
       "is not a whole number; keeping the default 24000"},
      {"QUORVELANTRIX_GROUNDING_TIMEOUT_MS", " 99999999 ", nullptr},
      {"QUORVELANTRIX_GROUNDING_TIMEOUT_MS", "1.5",
       "is not a whole number; keeping the default 3000"},
      // The grounding numbers fall back to their defaults silently.
      {"QUORVELANTRIX_GROUNDING_MAX_HITS", "-3", nullptr},
      {"QUORVELANTRIX_GROUNDING_MAX_HITS", "+3", nullptr},
      {"QUORVELANTRIX_GROUNDING_MIN_SCORE", " 0.25 ", nullptr},
      {"QUORVELANTRIX_GROUNDING_MIN_SCORE", "inf", nullptr},
      {"QUORVELANTRIX_GROUNDING_MIN_SCORE", "word", nullptr},
      {"QUORVELANTRIX_GROUNDING_STALE_DAYS", "7d", nullptr},
      {"QUORVELANTRIX_KEEP_WARM_TICK_SECS", " 60 ", nullptr},
      {"QUORVELANTRIX_KEEP_WARM_TICK_SECS", "0",
       "is not a positive whole number; keeping the default 180"},
      {"QUORVELANTRIX_KEEP_WARM_PROJECT_COOLDOWN_SECS", "soon",
       "is not a positive whole number; keeping the default 1800"},
      {"QUORVELANTRIX_KEEP_WARM_MAX_PER_TICK", "x",
       "is not a positive whole number; keeping the default 6"},
      {"QUORVELANTRIX_KEEP_WARM_MAX_CONCURRENT", "-2",
       "is not a positive whole number; keeping the default 2"},
      {"QUORVELANTRIX_KEEP_WARM_AGING_SECS", "+300", nullptr},
      {"QUORVELANTRIX_KEEP_WARM_AGING_SECS", "-0",
       "is not a positive whole number; keeping the default 300"},
      {"QUORVELANTRIX_KEEP_WARM_AGING_SECS", "9223372036854775808",
       "is not a positive whole number; keeping the default 300"},
      {"QUORVELANTRIX_ACTIVE_INDEX_HOT_SECS", "9223372036854775807", nullptr},
      {"QUORVELANTRIX_ACTIVE_INDEX_HOT_SECS", "2m",
       "is not a positive whole number; keeping the default 120"},
      {"QUORVELANTRIX_INGEST_WAIT_TIMEOUT_SECONDS", "+5", nullptr},
      {"QUORVELANTRIX_INGEST_WAIT_TIMEOUT_SECONDS", " 600",
       "is not a whole number; keeping the default 600"},
      {"QUORVELANTRIX_INGEST_IDLE_TIMEOUT_SECONDS", "99999999999999999999",
       "is not a whole number; keeping the default 45"},
      {"QUORVELANTRIX_INGEST_SOFT_WAIT_SECONDS", "one",
       "is not a whole number; keeping the default 60"},
      {"QUORVELANTRIX_INDEX_WAIT_SECONDS", " +99 ", nullptr},
      {"QUORVELANTRIX_INDEX_WAIT_SECONDS", "abc", "is not a whole number; keeping the default 20"},
      // Held to 10..600 s by its reader: a number past either end is taken.
      {"MCP_SKILL_RUN_TIMEOUT_SECS", " +5 ", nullptr},
      {"MCP_SKILL_RUN_TIMEOUT_SECS", "99999", nullptr},
      {"MCP_SKILL_RUN_TIMEOUT_SECS", "abc", "is not a whole number; keeping the default 120"},
      {"MCP_SKILL_RUN_TIMEOUT_SECS", "2m", "is not a whole number; keeping the default 120"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    const Settings s = read({{c.name, c.value}});
    if (c.warning == nullptr) {
      EXPECT_TRUE(s.warnings.empty()) << s.warnings.front();
    } else {
      // The table holds the warning without the variable's name, which is put in front here.
      // Comparing with a one-element vector also fails if the same refusal is reported twice.
      EXPECT_EQ(s.warnings, std::vector<std::string>{std::string(c.name) + " " + c.warning});
    }
  }
  // Unset, or not UTF-8 (so never kept), says nothing.
  EXPECT_TRUE(read({{"QUORVELANTRIX_KEEP_WARM_AGING_SECS", "\xff"}}).warnings.empty());
}

TEST(ReadSettings, Switches) {
  struct Case {
    std::optional<std::string> value;
    bool opt_in;      // the off-by-default switches
    bool structured;  // QUORVELANTRIX_INCLUDE_STRUCTURED_CONTENT
  };
  // A word that isn't recognized leaves a switch at its default, which is why "2", "offf" and
  // "yes\xff" give false for the opt-in switches and true for structured content. Case and
  // surrounding white space don't matter, but a blank inside the word does.
  const Case cases[] = {
      {std::nullopt, false, true}, {"1", true, true},        {" Yes ", true, true},
      {"TRUE", true, true},        {"\ton\n", true, true},   {"", false, true},
      {"2", false, true},          {"enabled", false, true}, {"o n", false, true},
      {"yes\xff", false, true},    {"0", false, false},      {" Off ", false, false},
      {"FALSE", false, false},     {"no", false, false},     {"offf", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    std::map<std::string, std::string> vars;
    // An unset case leaves the map without these names, which is not the same input as setting
    // them to "".
    if (c.value) {
      for (const char* name :
           {"QUORVELANTRIX_HARNESS_READINESS_REMOTE_ENABLED",
            "QUORVELANTRIX_HARNESS_TEACHING_PROTOCOL_ENABLED", "QUORVELANTRIX_ALLOW_BROAD_INGEST",
            "QUORVELANTRIX_INCLUDE_STRUCTURED_CONTENT"}) {
        vars[name] = *c.value;
      }
    }
    const Settings s = read(vars);
    EXPECT_EQ(s.harness_readiness_remote, c.opt_in);
    EXPECT_EQ(s.harness_teaching_protocol, c.opt_in);
    EXPECT_EQ(s.allow_broad_ingest, c.opt_in);
    EXPECT_EQ(s.include_structured_content, c.structured);
  }
}

// Checks the parsing function directly. A null pointer stands for an unset variable and leaves the
// switch on; just the off words turn it off, so an empty or misspelled value keeps structured
// content.
TEST(ReadSettings, StructuredContentSwitchValues) {
  EXPECT_TRUE(structured_content_switch(nullptr));
  for (const char* off : {" Off ", "0", "no", "FALSE", "\toff\n"}) {
    EXPECT_FALSE(structured_content_switch(off)) << off;
  }
  for (const char* on : {"1", "yes", "", "offf", "o ff"}) {
    EXPECT_TRUE(structured_content_switch(on)) << on;
  }
}

TEST(ReadSettings, BridgeTokenPrefixTakesOnlyFourLowerCaseLettersAndAnUnderscore) {
  EXPECT_EQ(read({}).bridge_token_prefix, "qxbt_");
  EXPECT_EQ(read({{"QUORVELANTRIX_BRIDGE_TOKEN_PREFIX", "abcd_"}}).bridge_token_prefix, "abcd_");
  // Each value breaks the pattern in one way: length, an upper-case letter, the wrong last
  // character, a digit, a leading blank, or a byte that is no letter. A refused prefix is replaced
  // whole by the default and not repaired, so " abcd_" is not trimmed into "abcd_".
  for (const char* other :
       {"", "abc_", "abcde_", "Abcd_", "abcd-", "ab1d_", " abcd_", "abc\xff_"}) {
    EXPECT_EQ(read({{"QUORVELANTRIX_BRIDGE_TOKEN_PREFIX", other}}).bridge_token_prefix, "qxbt_")
        << other;
  }
}

// Unlike the other switches, "enabled" turns it on.
TEST(ReadSettings, SelfUpdateIsDisabledByTheLauncherWords) {
  for (const char* on : {"1", "on", " Yes", "TRUE", "ENABLED ", "\tenabled\n"}) {
    EXPECT_TRUE(read({{"QUORVELANTRIX_DISABLE_SELF_UPDATE", on}}).self_update_disabled) << on;
  }
  // "disabled" does not disable self-update: the accepted words are those that switch the variable
  // on. Trimming affects the ends alone, so "en abled" isn't recognized either.
  for (const char* off : {"", "0", "off", "2", "disabled", "en abled", "yes\xff"}) {
    EXPECT_FALSE(read({{"QUORVELANTRIX_DISABLE_SELF_UPDATE", off}}).self_update_disabled) << off;
  }
  EXPECT_FALSE(read({}).self_update_disabled);
}

// The match is on the trimmed text and not on a number, so " 0\n" counts as zero while "00" does
// not. Anything else, including "false" and an empty value, leaves reporting on.
TEST(ReadSettings, ActivationReportingIsOffOnlyForSchemaZero) {
  for (const char* zero : {"0", " 0\n"}) {
    EXPECT_TRUE(
        read({{"QUORVELANTRIX_ACTIVATION_SCHEMA_VERSION", zero}}).activation_reporting_disabled)
        << zero;
  }
  for (const char* other : {"", "1", "00", "0\xff", "false"}) {
    EXPECT_FALSE(
        read({{"QUORVELANTRIX_ACTIVATION_SCHEMA_VERSION", other}}).activation_reporting_disabled)
        << other;
  }
}

TEST(CurrentSettings, EnvironmentChangesAfterTheSnapshotAreNotSeen) {
  // Has to come before the two changes, because it makes sure the process's snapshot exists by
  // then, and it keeps a copy to compare with.
  const Settings before = current_settings();
  // Both changes are named objects, so they last until the end of the test and the comparison
  // below runs while they are in force.
  const qx::testing::EnvironmentChange client("QUORVELANTRIX_CLIENT", "changed-later");
  const qx::testing::EnvironmentChange home("HOME", "/changed/later");
  EXPECT_EQ(current_settings(), before);
}

TEST(CurrentSettings, OverridesNestRestoreAndLeaveReferencesValid) {
  // A copy and not a reference, so it holds the values from before any override and can show at
  // the end that they came back.
  const Settings outer = current_settings();
  const Settings* inner_seen = nullptr;
  {
    Settings a;
    a.client = "a";
    const SettingsOverride first(a);
    {
      Settings b;
      b.client = "b";
      const SettingsOverride second(b);
      // Keeps the address of the snapshot itself, not a copy, so that it can be read again after
      // the override that installed it has ended.
      inner_seen = &current_settings();
      EXPECT_EQ(current_settings().client, "b");
    }
    // Ending the inner override brings back the one around it, not the process's original
    // snapshot; overrides undo in reverse order of their creation.
    EXPECT_EQ(current_settings().client, "a");
  }
  EXPECT_EQ(current_settings(), outer);
  // A reader on another thread may still hold the replaced snapshot.
  EXPECT_EQ(inner_seen->client, "b");
}

// In both snapshots home is "/" followed by client. A reader that meets "a" with "/b", or the
// reverse, has seen a mix of two snapshots, and torn counts such readings.
TEST(CurrentSettings, ReadersDuringOverridesSeeWholeSnapshots) {
  Settings a;
  a.client = "a";
  a.home = "/a";
  Settings b;
  b.client = "b";
  b.home = "/b";
  // Must be in place before the reader starts. The process's own snapshot need not follow the "/"
  // + client pattern, and reading it would be counted as torn.
  const SettingsOverride base(a);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    do {
      // Both fields are read through one reference. Two calls to current_settings() could fairly
      // return different snapshots if a swap came between them, and the check would then fail for
      // no good reason.
      const Settings& s = current_settings();
      if (s.home != "/" + s.client.value_or("?")) torn.fetch_add(1);
      reads.fetch_add(1);
    } while (!stop.load());
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits until the reader has read at least once, so the swaps below overlap with its work. The
  // deadline keeps a thread that does not get going from hanging the test here.
  while (reads.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  for (int i = 0; i < 2000; ++i) {
    // Each override ends with its loop pass, so a pass both installs a snapshot and restores the
    // base: b over a when i is even, a over a when it is odd.
    const SettingsOverride swap(i % 2 == 0 ? b : a);
  }
  // The flag has to be set before the join, or the reader would loop on and join would not return.
  // The join in turn has to come before the locals the lambda captured by reference go away.
  stop.store(true);
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  // Without this, a reader that did no work would leave torn at 0 and the test would pass without
  // having checked anything.
  EXPECT_GT(reads.load(), 0);
}

}  // namespace
}  // namespace qx::types

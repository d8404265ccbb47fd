/*
 * Checks which version strings and release URLs are accepted, how a release payload is put
 * together, and the text report made from it. A payload is either built from the server version
 * alone or made by merging a service reply with it; a reply part that fails its check is replaced
 * on its own while the others stay. The payload then goes to version_report, which returns the
 * text and also writes further members into the object it was given. Tests that compare a complete
 * payload therefore depend on whether the report has run yet.
 */
#include "mcp-tools/domains/help/help_version.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qx::tools {
namespace {

using Json = nlohmann::json;
// Differs from the 1.2.0 offered by the sample reply, so a latest version that fell back to the
// server's own can be told from one that was kept.
constexpr std::string_view kServer = "1.0.5";

TEST(ReleaseVersion, PlainThreePartVersionsOnly) {
  // 0.0.0 shows that a lone zero is a valid part, while the 01 and 00 in the list below are
  // refused for their leading zero.
  for (const char* good : {"1.0.5", "0.0.0", "10.20.30", "2.0.10"}) {
    EXPECT_TRUE(is_plain_release_version(good)) << good;
  }
  for (const char* bad : {"1.0", "1.0.5.1", "01.0.5", "1.00.5", "v1.0.5", "1.0.5-beta", "1..5", "",
                          "1.0.", " 1.0.5", "1.0.x"}) {
    EXPECT_FALSE(is_plain_release_version(bad)) << bad;
  }
}

TEST(ReleaseUrl, HttpsWithHostExceptTheProductReleasesPage) {
  // The scheme may be in capitals and a host without a path is enough. The GitHub entries mark
  // where the refusal ends: another organisation's releases page, a repository without the
  // releases part, and a path where tags comes before releases.
  for (const char* good :
       {"https://downloads.example.net/mcp/1.2.3/notes.json", "HTTPS://example.net",
        "https://github.com/someone/repo/releases", "https://github.com/quorvelantrix/repo",
        "https://example.net:8443/x", "https://github.com/quorvelantrix/repo/tags/releases"}) {
    EXPECT_TRUE(is_accepted_release_url(good)) << good;
  }
  // An empty host fails with or without a path, and so does a blank inside the host. The product's
  // releases page is refused in mixed case, with a deeper path and with a query, so a plain
  // comparison with one string would not do.
  for (const char* bad :
       {"http://example.net/x", "https://", "https:///path", "ftp://example.net", "example.net",
        "https://github.com/quorvelantrix/mcp/releases",
        "https://GitHub.com/Quorvelantrix/mcp/Releases/tag/v1.0.6",
        "https://github.com/quorvelantrix/mcp/releases?x=1", "https://exa mple.net/"}) {
    EXPECT_FALSE(is_accepted_release_url(bad)) << bad;
  }
}

TEST(ReleasePayload, FallbackIsTheLocalRelease) {
  Json payload = fallback_release_payload(kServer);
  // Compared before version_report runs, because the report adds members and this equality allows
  // no extra ones.
  EXPECT_EQ(payload, (Json{{"name", "quorvelantrix-mcp"},
                           {"version", "1.0.5"},
                           {"latest_version", "1.0.5"},
                           {"release_url", RELEASE_METADATA_URL},
                           {"release_metadata_source", "local_fallback"}}));
  const std::string text = version_report(payload);
  EXPECT_NE(text.find("\nServer version: 1.0.5. Latest available: 1.0.5."), std::string::npos);
  EXPECT_NE(text.find("\nMachine-readable release metadata: " + std::string(RELEASE_METADATA_URL)),
            std::string::npos);
  EXPECT_TRUE(
      text.ends_with("\nRelease notes: not published in the release metadata for this build."));
  // This member and the next two were absent from the comparison above; version_report has put
  // them into the payload.
  EXPECT_EQ(payload.at("release_notes_available"), false);
  EXPECT_EQ(payload.at("release_metadata_format"), "json");
  EXPECT_EQ(payload.at("runtime_type"), RELEASE_RUNTIME_TYPE);
  EXPECT_TRUE(RELEASE_METADATA_URL.ends_with("/mcp/latest/version.json"));
}

// A reply with nothing to reject, although both versions have blanks around them and the name is
// foreign. Tests change a member of a new copy to see what that change alone does.
Json accepted_reply() {
  return {{"version", " 1.0.5 "},
          {"latest_version", "  1.2.0 "},
          {"release_url", "https://cdn.example.org/mcp/1.2.0"},
          {"release_metadata_source", "service_catalog"},
          {"name", "something else"},
          {"channel", "stable"}};
}

TEST(ReleasePayload, AcceptedReplyKeepsItsValuesAndLabel) {
  const Json payload = normalize_release_payload(accepted_reply(), kServer);
  // Trimming is no rejection: "  1.2.0 " becomes "1.2.0" and the source label below is still the
  // one from the reply.
  EXPECT_EQ(payload.at("latest_version"), "1.2.0");
  EXPECT_EQ(payload.at("release_url"), "https://cdn.example.org/mcp/1.2.0");
  EXPECT_EQ(payload.at("release_metadata_source"), "service_catalog");
  EXPECT_EQ(payload.at("name"), "quorvelantrix-mcp");
  EXPECT_EQ(payload.at("version"), "1.0.5");
  EXPECT_EQ(payload.at("channel"), "stable");
}

TEST(ReleasePayload, AnyRejectedPartMakesTheSourceRemoteNormalized) {
  // Each row overwrites one member and gives the expected latest version and URL. With
  // latest_version "1.2" the version falls back to 1.0.5 but the reply's URL stays; with a bad URL
  // it is the other way round. A version of 1.0.4 is well formed but is not the server's, and that
  // too costs the reply its label.
  const struct {
    const char* key;
    Json value;
    const char* latest;
    std::string url;
  } cases[] = {
      {"latest_version", "1.2", "1.0.5", "https://cdn.example.org/mcp/1.2.0"},
      {"latest_version", "1.02.0", "1.0.5", "https://cdn.example.org/mcp/1.2.0"},
      {"latest_version", "v1.2.0", "1.0.5", "https://cdn.example.org/mcp/1.2.0"},
      {"latest_version", 120, "1.0.5", "https://cdn.example.org/mcp/1.2.0"},
      {"release_url", "http://cdn.example.org/x", "1.2.0", std::string(RELEASE_METADATA_URL)},
      {"release_url", "https://github.com/QUORVELANTRIX/mcp/RELEASES", "1.2.0",
       std::string(RELEASE_METADATA_URL)},
      {"version", "1.0.4", "1.2.0", "https://cdn.example.org/mcp/1.2.0"},
      {"release_metadata_source", "   ", "1.2.0", "https://cdn.example.org/mcp/1.2.0"},
  };
  for (const auto& c : cases) {
    Json reply = accepted_reply();
    reply[c.key] = c.value;
    const Json payload = normalize_release_payload(reply, kServer);
    EXPECT_EQ(payload.at("latest_version"), c.latest) << c.key << c.value;
    EXPECT_EQ(payload.at("release_url"), c.url) << c.key << c.value;
    EXPECT_EQ(payload.at("release_metadata_source"), "remote_normalized") << c.key << c.value;
    EXPECT_EQ(payload.at("version"), "1.0.5");
  }
}

TEST(ReleasePayload, CodeHostUrlOfAnotherOrganisationIsKept) {
  Json reply = accepted_reply();
  // Same repository name and path as the refused page, so the organisation alone makes the
  // difference.
  reply["release_url"] = "https://github.com/other/mcp/releases";
  const Json payload = normalize_release_payload(reply, kServer);
  EXPECT_EQ(payload.at("release_url"), "https://github.com/other/mcp/releases");
  EXPECT_EQ(payload.at("release_metadata_source"), "service_catalog");
}

TEST(ReleasePayload, ReplyThatIsNoObjectKeepsOnlyTheGuaranteedMembers) {
  // An array offers no members to take over, yet the label is remote_normalized and not
  // local_fallback, since a reply did arrive.
  Json payload = normalize_release_payload(Json::array({"1.2.0"}), kServer);
  // The text is dropped; the call is made for the three members it adds to the five from
  // normalisation.
  version_report(payload);
  EXPECT_EQ(payload, (Json{{"name", "quorvelantrix-mcp"},
                           {"version", "1.0.5"},
                           {"latest_version", "1.0.5"},
                           {"release_url", RELEASE_METADATA_URL},
                           {"release_metadata_source", "remote_normalized"},
                           {"runtime_type", RELEASE_RUNTIME_TYPE},
                           {"release_metadata_format", "json"},
                           {"release_notes_available", false}}));
}

TEST(ReleasePayload, NotesComeOnceEachInMemberOrder) {
  Json reply = accepted_reply();
  // " Fixed hooks " equals the release_notes text once trimmed, so the report lists it once.
  reply["changelog"] = Json::array({"Faster search", " Fixed hooks "});
  reply["release_notes"] = "Fixed hooks";
  // Notes may also be an object: the number 3 is skipped and the text under "z" is trimmed and
  // listed.
  reply["notes"] = Json{{"z", "  Smaller replies  "}, {"a", 3}};
  Json payload = normalize_release_payload(reply, kServer);
  const std::string text = version_report(payload);
  EXPECT_TRUE(
      text.ends_with("\nServer version: 1.0.5. Latest available: 1.2.0."
                     "\nMachine-readable release metadata: https://cdn.example.org/mcp/1.2.0"
                     "\nRelease notes:\n- Faster search\n- Fixed hooks\n- Smaller replies"))
      << text;
  EXPECT_EQ(text.find('\n'), text.find("\nServer version"));  // one fixed first line
  EXPECT_EQ(payload.at("release_notes_available"), true);
  EXPECT_EQ(payload.at("release_notes"), "Fixed hooks");  // passed through untouched
}

}  // namespace
}  // namespace qx::tools

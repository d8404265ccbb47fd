// The text of media records and lists, with the download-address lookups
// they make against the fake service.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "fake-service/media_store.hpp"
#include "mcp-client/client_fixture.hpp"
#include "mcp-tools/domains/media/render.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

constexpr const char* kRenderWs = "3a3a3a3a-0000-4000-8000-00000000000a";

// Pads the number to the twelve digits of a UUID's last group, so 3 ends in 000000000003 and the
// id parses. That matters because an id that is no UUID gets no address lookup. The 36 characters
// and the terminator fit the buffer.
std::string render_asset_id(int n) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "c0c0c0c0-0000-4000-8000-%012d", n);
  return buffer;
}

class MediaRenderTest : public qx::testing::ClientFixture {
 protected:
  // Initialised after the base fixture is constructed, so the fake service already exists when the
  // store is installed on it.
  std::shared_ptr<qx::testing::MediaStore> store = qx::testing::MediaStore::install(fake);
  std::optional<types::Uuid> ws = types::Uuid::parse(kRenderWs).value();

  // Counts from the start of the test, not since the last call; a test that checks single calls
  // has to subtract an earlier count.
  std::size_t download_requests() const {
    std::size_t n = 0;
    for (const auto& r : store->requests()) n += r.path.ends_with("/download-url") ? 1 : 0;
    return n;
  }
};

TEST(MediaRender, ItemGoldenTexts) {
  struct Case {
    const char* name;
    json record;
    std::optional<std::string> url;
    std::optional<std::uint64_t> expires;
    std::string text;
  };
  // Longer than a title may be: 130 characters are cut to 117 plus three dots, 120 in all.
  const std::string long_title(130, 't');
  // The first case pins the tag rules: texts are trimmed, blanks and the number 3 are dropped, and
  // only the first five left are shown, so f and g vanish. In the second, blank fields fall
  // through to the next key (content_id to id, filename to name), and a title equal to the name is
  // not repeated. The third shows that a score given as a string is ignored and that an unknown id
  // yields no status_call.
  const std::vector<Case> cases = {
      {"everything",
       {{"content_id", "abc"},
        {"filename", " shot.png "},
        {"content_type", "image"},
        {"status", "indexed"},
        {"score", 0.87654},
        {"project_id", "p1"},
        {"tags", json::array({"a", " b ", "", 3, "c", "d", "e", "f", "g"})},
        {"title", long_title},
        {"transcript", "  spoken words  "}},
       "https://x.test/a",
       600,
       "2. shot.png (content_id=abc, type=image, status=indexed, score=0.877, project_id=p1, "
       "tags=a,b,c,d,e)\n   title: " +
           std::string(117, 't') +
           "...\n   match: spoken words\n   use_url: https://x.test/a (expires_in_seconds=600)"
           "\n   status_call: media(action=\"status\", content_id=\"abc\")"},
      {"fallback keys, integer score, title equal to the name",
       {{"content_id", "  "},
        {"id", "abc"},
        {"filename", ""},
        {"name", "clip.mp4"},
        {"type", "video"},
        {"score", 1},
        {"title", "clip.mp4"},
        {"match_text", ""},
        {"text", "hit"}},
       "u",
       std::nullopt,
       "2. clip.mp4 (content_id=abc, type=video, score=1.000)\n   match: hit\n   use_url: u"
       "\n   status_call: media(action=\"status\", content_id=\"abc\")"},
      {"defaults, string score, tags without texts",
       {{"score", "0.5"}, {"tags", json::array({1, "", " "})}},
       std::nullopt,
       std::nullopt,
       "2. unnamed (content_id=unknown, type=unknown)"},
      {"not an object", json::array({1}), std::nullopt, std::nullopt,
       "2. unnamed (content_id=unknown, type=unknown)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render_media_item(2, c.record, c.url, c.expires), c.text) << c.name;
  }
}

TEST_F(MediaRenderTest, ListOfTwelveShowsEightAndLooksUpThreeAddresses) {
  // None of the records carries an address, so each shown item would need a lookup; the count of
  // three below therefore proves a cap on lookups, not a lack of need.
  json records = json::array();
  for (int i = 1; i <= 12; ++i) {
    records.push_back({{"content_id", render_asset_id(i)}, {"filename", "f" + std::to_string(i)}});
    // The store must know the same assets, or the lookups would answer 404 and no use_url would
    // appear.
    store->seed(kRenderWs, records.back());
  }
  const std::string text = render_media_list("media asset(s)", records, ws, make_client());
  EXPECT_EQ(download_requests(), 3u);
  EXPECT_TRUE(text.starts_with("Top 8 media asset(s):\n1. f1 (content_id=" + render_asset_id(1) +
                               ", type=unknown)\n   use_url: " +
                               std::string(qx::testing::kFakeMediaDownloadBase) +
                               render_asset_id(1) + " (expires_in_seconds=900)\n"))
      << text;
  // The border of the lookup cap: item 3 still has an address, item 4 is listed without one.
  EXPECT_NE(text.find("use_url: " + std::string(qx::testing::kFakeMediaDownloadBase) +
                      render_asset_id(3)),
            std::string::npos);
  EXPECT_EQ(text.find("use_url: " + std::string(qx::testing::kFakeMediaDownloadBase) +
                      render_asset_id(4)),
            std::string::npos);
  // The leading newline ties the match to the start of a line, so the number cannot be found
  // inside an id or an address.
  EXPECT_NE(text.find("\n8. f8 "), std::string::npos);
  EXPECT_EQ(text.find("\n9. "), std::string::npos);
  // Twelve records less the eight shown leave the four named in the closing note.
  EXPECT_TRUE(text.ends_with(
      "\n... 4 more not shown; rerun with a narrower query or lower limit.\nUse a `use_url` to "
      "download/copy the asset into the repo when the app needs a static image; use "
      "`content_id` for follow-up media status/details."))
      << text;
}

TEST_F(MediaRenderTest, UseUrlLookupsOnlyWhenNeededAndNeverFailing) {
  store->seed(kRenderWs, {{"content_id", render_asset_id(1)}});
  const auto client = make_client();
  struct Case {
    const char* name;
    json record;
    std::optional<std::string> workspace;
    std::optional<std::string> url;
    std::size_t requests;
  };
  // An address in the record is trimmed and used without a request, and a blank download_url is
  // passed over for preview_url. A lookup needs both a UUID and a workspace. The 404 case does
  // send its request, but ends as "no address" instead of an error, so one missing asset cannot
  // spoil a whole list.
  const std::vector<Case> cases = {
      {"own address", {{"content_id", render_asset_id(1)}, {"url", " https://own.test/x "}},
       kRenderWs, "https://own.test/x", 0},
      {"preview as the last resort", {{"preview_url", "p"}, {"download_url", " "}}, kRenderWs, "p", 0},
      {"looked up", {{"id", render_asset_id(1)}}, kRenderWs,
       std::string(qx::testing::kFakeMediaDownloadBase) + render_asset_id(1), 1},
      {"id that is no UUID", {{"content_id", "abc"}}, kRenderWs, std::nullopt, 0},
      {"unknown asset: 404 swallowed", {{"content_id", render_asset_id(2)}}, kRenderWs,
       std::nullopt, 1},
      {"no workspace anywhere", {{"content_id", render_asset_id(1)}}, std::nullopt, std::nullopt, 0},
      {"not an object", json("x"), kRenderWs, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    // The request count is cumulative, so each case is judged by the difference.
    const std::size_t before = download_requests();
    const auto workspace = c.workspace ? std::optional(types::Uuid::parse(*c.workspace).value())
                                       : std::optional<types::Uuid>();
    const auto use = resolve_media_use_url(c.record, workspace, client);
    EXPECT_EQ(use ? std::optional(use->url) : std::nullopt, c.url) << c.name;
    EXPECT_EQ(download_requests() - before, c.requests) << c.name;
  }
}

TEST_F(MediaRenderTest, DownloadReplyLifetimes) {
  const auto client = make_client();
  const std::string id = render_asset_id(7);
  // Only a whole, non-negative number is taken as a lifetime. With -1, 1.5 or no field the address
  // is still used, just without a stated expiry.
  const std::vector<std::pair<json, std::optional<std::uint64_t>>> cases = {
      {json{{"download_url", "d"}, {"expires_in_seconds", 60}}, 60},
      {json{{"download_url", "d"}}, std::nullopt},
      {json{{"download_url", "d"}, {"expires_in_seconds", -1}}, std::nullopt},
      {json{{"download_url", "d"}, {"expires_in_seconds", 1.5}}, std::nullopt},
  };
  for (const auto& [reply, lifetime] : cases) {
    // Registered anew on each turn; it has to take precedence over the store's own route and over
    // the reply of the turn before.
    fake.route("GET", "/api/v1/workspaces/:ws/content/:c/download-url", qx::testing::replies::json(reply.dump()));
    const auto use = resolve_media_use_url({{"content_id", id}}, ws, client);
    ASSERT_TRUE(use) << reply.dump();
    EXPECT_EQ(use->expires_in_seconds, lifetime) << reply.dump();
    // A missing lifetime must drop the whole parenthesis, not print an empty or zero value.
    EXPECT_EQ(render_media_item(1, {{"content_id", id}}, use->url, use->expires_in_seconds)
                  .find("(expires_in_seconds=") != std::string::npos,
              lifetime.has_value());
  }
  // A lookup reply must name its address download_url. The key "url" counts in a record but not
  // here.
  fake.route("GET", "/api/v1/workspaces/:ws/content/:c/download-url", qx::testing::replies::json(R"({"url":"d"})"));
  EXPECT_FALSE(resolve_media_use_url({{"content_id", id}}, ws, client));
}

TEST_F(MediaRenderTest, NothingToListIsAnEmptyText) {
  const auto client = make_client();
  // An empty array, an object without a list and a plain string all give an empty text, with no
  // "Top 0" heading, and send no lookup.
  for (const json& value : {json::array(), json::object(), json("x")}) {
    EXPECT_EQ(render_media_list("media result(s)", value, ws, client), "") << value.dump();
  }
  EXPECT_TRUE(store->requests().empty());
}

TEST(MediaRender, VideoTextExtractionSummary) {
  const auto summary = [](json record) {
    return video_text_extraction_summary(record).value_or("(none)");
  };
  // The presence of the video_text_extraction key decides whether there is a summary; its type
  // does not. An empty object and the number 5 both give the two unknown defaults.
  EXPECT_EQ(summary({{"metadata", {{"video_text_extraction", json::object()}}}}),
            "provider=unknown, status=unknown");
  EXPECT_EQ(summary({{"metadata", {{"video_text_extraction", 5}}}}),
            "provider=unknown, status=unknown");
  // Provider and status default only when absent, so an empty provider prints as empty. The
  // optional fields differ: an empty doc_id is dropped, while aws_profile keeps its spaces.
  EXPECT_EQ(summary({{"metadata",
                      {{"video_text_extraction",
                        {{"provider", ""},
                         {"status", "done"},
                         {"segments_count", 4},
                         {"job_id", "j"},
                         {"doc_id", ""},
                         {"aws_profile", " p "}}}}}}),
            "provider=, status=done, segments=4, job_id=j, aws_profile= p ");
  // A negative count is left out instead of being printed.
  EXPECT_EQ(summary({{"metadata", {{"video_text_extraction", {{"segments_count", -1}}}}}}),
            "provider=unknown, status=unknown");
  EXPECT_EQ(summary({{"metadata", json::object()}}), "(none)");
  EXPECT_EQ(summary({{"metadata", "x"}}), "(none)");
  EXPECT_EQ(summary(json::array()), "(none)");
}

TEST(MediaRender, ReductionsAndTexts) {
  const json a = {{"id", "a"}};
  EXPECT_EQ(extract_media_items(json::array({a})), json::array({a}));
  EXPECT_EQ(extract_media_items({{"items", json::array({a})}}), json::array({a}));
  EXPECT_EQ(extract_media_items({{"results", json::array({a})}}), json::array({a}));
  // An items field that is no array does not end the search; results is tried next.
  EXPECT_EQ(extract_media_items({{"items", 5}, {"results", json::array({a})}}), json::array({a}));
  const json odd = {{"items", "x"}};
  // With no list to be found the value comes back unchanged, so callers must still check that they
  // hold an array.
  EXPECT_EQ(extract_media_items(odd), odd);
  EXPECT_EQ(extract_media_items(json("s")), json("s"));

  // Trimming comes before counting: ten characters shrink to six and fit. One more letter and the
  // dots count towards the limit, so 6 leaves three letters and three dots.
  EXPECT_EQ(truncate_media_chars("  abcdef  ", 6), "abcdef");
  EXPECT_EQ(truncate_media_chars("abcdefg", 6), "abc...");
  // The limit counts characters, not bytes. Each letter here takes two bytes in UTF-8, and a limit
  // of 4 leaves one whole letter and the dots.
  EXPECT_EQ(truncate_media_chars("\u00e9\u00e9\u00e9\u00e9\u00e9", 4), "\u00e9...");

  EXPECT_EQ(json_text_or_serialize_error({{"a", 1}}), R"({"a":1})");
  // A lone 0xff byte is not valid UTF-8, so dumping the value throws; the helper turns that into a
  // fixed text.
  EXPECT_EQ(json_text_or_serialize_error(json("\xff")), "serialize_error");
}

}  // namespace
}  // namespace qx::tools

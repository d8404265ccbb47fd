/*
 * Checks how checkout snapshots, and lists of them, of UUIDs and of strings, are turned into JSON
 * values. A helper builds a snapshot with only its mandatory members, and the tests set further
 * members on copies of it to see what is left out and what is kept.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "mcp-client/records/checkout_snapshot.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/json/json_writer.hpp"

namespace qx::client {
namespace {


// Sets the seven members that are written in every case and leaves the optional ones unset. One
// UUID comes in upper case and one without hyphens, so the expected output also shows both being
// normalised.
CheckoutSnapshot bare_snapshot() {
  CheckoutSnapshot s;
  s.checkout_id = "c1";
  s.checkout_locator = "loc";
  // Upper case in, lower case out.
  s.project_id = types::Uuid::parse("67E55044-10B1-426F-9247-BB680E5FE0C8").value();
  s.workspace_id = types::Uuid::parse("0e0f4a7b5d434c3b9a8e3f2f0f2c9b11").value();
  s.repository_fingerprint = "fp";
  s.git_ref_kind = "branch";
  s.captured_at = "2024-05-01T08:00:00Z";
  return s;
}

TEST(CheckoutSnapshotValue, NoneLeftOutFalseKeptMembersByName) {
  CheckoutSnapshot s = bare_snapshot();
  // The keys come out sorted by name because the JSON object is an ordered map, whatever order the
  // members are set in.
  EXPECT_EQ(types::json::dump(checkout_snapshot_to_value(s)),
            R"({"captured_at":"2024-05-01T08:00:00Z","checkout_id":"c1","checkout_locator":"loc",)"
            R"("git_ref_kind":"branch","project_id":"67e55044-10b1-426f-9247-bb680e5fe0c8",)"
            R"("repository_fingerprint":"fp","workspace_id":"0e0f4a7b-5d43-4c3b-9a8e-3f2f0f2c9b11"})");

  // False and, further down, an empty string are set values and must be written; only an unset
  // optional is dropped.
  s.dirty = false;
  s.is_default_branch = true;
  s.repository_identity = "";
  s.git_branch = "main";
  s.git_commit_sha = "abc";
  s.git_commit_timestamp = "not checked";
  const nlohmann::json value = checkout_snapshot_to_value(s);
  // Seven mandatory members plus the six set above make 13.
  EXPECT_EQ(value.size(), 13u);
  EXPECT_EQ(value.at("dirty"), false);
  EXPECT_EQ(value.at("is_default_branch"), true);
  EXPECT_EQ(value.at("repository_identity"), "");
  EXPECT_EQ(value.at("git_commit_timestamp"), "not checked");
  std::vector<std::string> order;
  for (const auto& [key, member] : value.items()) order.push_back(key);
  EXPECT_EQ(order, (std::vector<std::string>{
                       "captured_at", "checkout_id", "checkout_locator", "dirty", "git_branch",
                       "git_commit_sha", "git_commit_timestamp", "git_ref_kind",
                       "is_default_branch", "project_id", "repository_fingerprint",
                       "repository_identity", "workspace_id"}));
}

TEST(CheckoutSnapshotValue, ListsInOrder) {
  // An empty list has to give [] and not the null that a default JSON value holds.
  EXPECT_EQ(checkout_records_to_json_array({}), nlohmann::json::array());
  std::vector<CheckoutSnapshot> list = {bare_snapshot(), bare_snapshot()};
  list[1].checkout_id = "c2";
  list[1].dirty = true;
  const nlohmann::json array = checkout_records_to_json_array(list);
  ASSERT_EQ(array.size(), 2u);
  EXPECT_EQ(array[0], checkout_snapshot_to_value(list[0]));
  EXPECT_EQ(array[1].at("checkout_id"), "c2");
  EXPECT_EQ(array[1].at("dirty"), true);

  const std::vector<types::Uuid> ids = {list[0].project_id, list[0].workspace_id};
  EXPECT_EQ(types::json::dump(types::uuid_slice_to_json_value(ids)),
            R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","0e0f4a7b-5d43-4c3b-9a8e-3f2f0f2c9b11"])");
  EXPECT_EQ(types::uuid_slice_to_json_value({}), nlohmann::json::array());
  const std::vector<std::string> texts = {"a", "", "b"};
  EXPECT_EQ(types::json::dump(types::json_array_of_strings(texts)), R"(["a","","b"])");
}

}  // namespace
}  // namespace qx::client

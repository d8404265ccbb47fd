#include "mcp-tools/o200k.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace qx::tools {
namespace {

const O200kEncoder& encoder() {
  static const auto enc = [] {
    auto built = O200kEncoder::from_embedded();
    if (!built) {
      ADD_FAILURE() << built.error();
      std::abort();
    }
    return std::move(built).value();
  }();
  return *enc;
}

struct Vector {
  std::string src;
  std::string text;
  std::vector<std::uint32_t> tokens;
};

std::vector<Vector> load_vectors(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << "cannot open " << path;
  std::vector<Vector> out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    const auto j = nlohmann::json::parse(line);
    out.push_back({j.value("src", ""), j.at("text").get<std::string>(),
                   j.at("tokens").get<std::vector<std::uint32_t>>()});
  }
  return out;
}

std::string describe(const std::vector<std::uint32_t>& ids) {
  std::ostringstream os;
  for (auto id : ids) os << id << ' ';
  return os.str();
}

// The published test cases of the reference encoders, Unicode 16 characters
// included: ids and counts must match exactly.
TEST(O200kEncoder, MatchesEveryReferenceVector) {
  const auto vectors = load_vectors(std::string(QX_SHARED_DATA_DIR) + "/o200k_vectors.jsonl");
  ASSERT_EQ(vectors.size(), 1245u);
  int failures = 0;
  for (const auto& v : vectors) {
    const auto ids = encoder().encode(v.text);
    if (ids != v.tokens && ++failures <= 20) {
      ADD_FAILURE() << "[" << v.src << "] " << nlohmann::json(v.text).dump()
                    << "\n  got:  " << describe(ids) << "\n  want: " << describe(v.tokens);
    }
    EXPECT_EQ(encoder().count(v.text), v.tokens.size()) << v.text;
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace qx::tools

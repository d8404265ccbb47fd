#include "mcp-types/agents/model_profiles.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qx::types {
namespace {

std::string resolved(std::string_view text) {
  const auto p = lookup_model_profile(text);
  return p ? std::string(p->model_id) : "<none>";
}

TEST(ModelProfiles, TableShape) {
  const auto profiles = model_profiles();
  ASSERT_EQ(profiles.size(), 60u);
  EXPECT_EQ(model_aliases().size(), 104u);
  EXPECT_EQ(profiles.front().model_id, "gpt-5.6-sol-none");
  EXPECT_EQ(profiles[18].display_name, "Claude Fable 5 (low)");
  EXPECT_EQ(profiles[43].model_id, "kimi-k2.5");
  EXPECT_EQ(profiles[43].vendor, ModelVendor::Moonshot);
  EXPECT_EQ(profiles.back().model_id, "windsurf");

  std::set<std::string_view> ids;
  for (const auto& p : profiles) {
    EXPECT_TRUE(ids.insert(p.model_id).second) << p.model_id;
    // Client entries have no version and "source" as base; models the reverse.
    const bool source = p.kind == ModelProfileKind::Source;
    EXPECT_EQ(p.base_model_id == "source", source) << p.model_id;
    EXPECT_EQ(p.version.empty(), source || p.model_id == "brackenfold") << p.model_id;
  }
  std::size_t sources = 0;
  for (const auto& p : profiles) sources += p.kind == ModelProfileKind::Source ? 1 : 0;
  EXPECT_EQ(sources, 13u);
}

TEST(ModelProfiles, EveryAliasReachesItsTarget) {
  for (const auto& a : model_aliases()) {
    EXPECT_EQ(resolved(a.alias), a.target) << a.alias;
  }
  for (const auto& p : model_profiles()) EXPECT_EQ(resolved(p.model_id), p.model_id);
  // Record ids and canonical aliases; repeated canonical forms add nothing.
  const auto index = build_model_profile_table();
  EXPECT_GE(index.size(), 60u);
  EXPECT_LT(index.size(), 60u + 104u);
}

TEST(ModelProfiles, Canonicalize) {
  const std::pair<const char*, const char*> cases[] = {
      {"  Claude Opus 4.8  ", "claude-opus-4.8"},
      {"Anthropic:Claude-Opus-4.8", "anthropic/claude-opus-4.8"},
      {"gpt  5", "gpt-5"},
      {"gpt_-_5", "gpt-5"},
      {"openai//gpt-5", "openai/gpt-5"},
      {"a:::b", "a/b"},
      {"x [1m context]", "x"},
      {"[beta]", ""},
      {"  ", ""},
      {"K\u00c9MI", "k\u00c9mi"},  // only ASCII letters fold
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(canonicalize_model_id(in), out) << in;
}

TEST(ModelProfiles, Lookup) {
  const std::pair<const char*, const char*> cases[] = {
      {"Claude Opus 4.8", "claude-opus-4.8-thinking-high"},
      {"anthropic:claude-opus-4.8", "claude-opus-4.8-thinking-high"},
      {"claude-opus-4.8-thinking-high [1m]", "claude-opus-4.8-thinking-high"},
      {"GPT-5.5-HIGH", "gpt-5.6-sol-high"},
      {"gpt-5.5-medium", "gpt-5.6-sol-medium"},
      {"gpt-5.5", "gpt-5.6-sol-medium"},
      {"openai//gpt-5", "gpt-5"},
      {"gpt  5", "gpt-5"},
      {"codex_cli", "codex-cli"},
      {"Claude Opus 4_7", "claude-opus-4.7-thinking-medium"},
      {"moonshotai.kimi-k2.5", "kimi-k2.5"},
      {"bracken-fold-cli", "brackenfold-cli"},
      {"quorvelantrix-cli", "quorvelantrix"},
      {"cascade", "windsurf"},
      {"[1m] claude", "<none>"},
      {"openai/", "<none>"},
      {"anthropic", "<none>"},
      {"", "<none>"},
      {"gpt-6", "<none>"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(resolved(in), out) << in;
}

TEST(ModelProfiles, ClientEntriesAndVendors) {
  for (const char* name : {"claude_code", "claude-code"}) {
    const auto p = lookup_model_profile(name);
    ASSERT_TRUE(p) << name;
    EXPECT_EQ(p->model_id, "claude");
    EXPECT_EQ(p->vendor, ModelVendor::Anthropic);
    EXPECT_EQ(p->kind, ModelProfileKind::Source);
  }
  const auto grok = lookup_model_profile("xai/grok-4-fast");
  ASSERT_TRUE(grok);
  EXPECT_EQ(grok->vendor, ModelVendor::XAI);
  EXPECT_EQ(grok->base_model_id, "grok-4");
  EXPECT_EQ(grok->display_name, "Grok 4 Fast");
}

TEST(ModelProfiles, ConcurrentFirstLookups) {
  std::vector<std::thread> threads;
  std::vector<std::string> got(8);
  for (std::size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&got, i] { got[i] = resolved("google/gemini-2.5-flash"); });
  }
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, "gemini-2.5-flash");
}

}  // namespace
}  // namespace qx::types

// Decoding a large reply (about 1 MB of nested records) straight from text,
// through a parsed value, and with nlohmann's parser alone for comparison.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_writer.hpp"

namespace bench {

using namespace qx::types;

// Nested inside each Item, so decoding a Reply goes three records deep.
struct Owner {
  Uuid id;
  std::string name;
  std::optional<std::string> email;
};
// The pointer parameter is unnamed and never read: its type alone picks the overload for a record.
const json::Record& describe(const Owner*) {
  // Static because the function returns a reference to `record`, which is built over this table;
  // both must outlive the call.
  static constexpr json::Field fields[] = {
      json::field<&Owner::id>("id"),
      json::field<&Owner::name>("name"),
      json::field<&Owner::email>("email"),
  };
  static constexpr json::Record record{"Owner", fields};
  return record;
}

struct Item {
  Uuid id;
  std::string title;
  std::string body;
  std::int64_t size = 0;
  double score = 0;
  bool active = false;
  std::vector<std::string> tags;
  Owner owner;
  std::optional<Timestamp> updated_at;
};
// Each key is tied to its member by pointer, so the order of this table need not follow the text.
// A new member needs a row here as well as in the struct.
const json::Record& describe(const Item*) {
  static constexpr json::Field fields[] = {
      json::field<&Item::id>("id"),
      json::field<&Item::title>("title"),
      json::field<&Item::body>("body"),
      json::field<&Item::size>("size"),
      json::field<&Item::score>("score"),
      json::field<&Item::active>("active"),
      json::defaulted<&Item::tags>("tags"),
      json::field<&Item::owner>("owner"),
      json::field<&Item::updated_at>("updated_at"),
  };
  static constexpr json::Record record{"Item", fields};
  return record;
}

// In the generated text `total` and `page` come before `items` and `next` after it, unlike the
// order here.
struct Reply {
  std::vector<Item> items;
  std::int64_t total = 0;
  std::int64_t page = 0;
  std::optional<std::string> next;
};
const json::Record& describe(const Reply*) {
  static constexpr json::Field fields[] = {
      json::field<&Reply::items>("items"),
      json::field<&Reply::total>("total"),
      json::field<&Reply::page>("page"),
      json::field<&Reply::next>("next"),
  };
  static constexpr json::Record record{"Reply", fields};
  return record;
}

// Built once, on the first call, and shared by all four benchmarks, so they measure the same
// bytes. Each takes it before its loop, which keeps the building out of the timings.
const std::string& reply_text() {
  static const std::string text = [] {
    // `unknown` here and `extra` in each owner have no row in the tables above, so decoding also
    // covers keys with no member to go to.
    std::string out = R"({"total":2600,"page":1,"unknown":{"skipped":[1,2,{"x":"y"}]},"items":[)";
    // The count is written out again as `total` in the text above; change both together.
    for (int i = 0; i < 2600; ++i) {
      if (i != 0) out += ',';
      const std::string n = std::to_string(i);
      // The index fills the last four digits of the id: 7 gives "000" + "7", ending in 0007, and
      // 2599 needs no zeros. From 10000 on, substr would cut digits and ids would repeat.
      out +=
          R"({"id":"67e55044-10b1-426f-9247-bb680e5f)" +
          std::string(4 - std::min<std::size_t>(4, n.size()), '0') + n.substr(0, 4) +
          R"(","title":"Item number )" + n +
          R"(","body":"Some longer text of a record body, with an escape \" and \u00e9 here and there to keep the string reader honest.",)"
          R"("size":)" +
          std::to_string(i * 1237) + R"(,"score":)" + std::to_string(i) +
          R"(.25,"active":true,)"
          R"("tags":["alpha","beta","gamma"],"owner":{"id":"00000000-0000-4000-8000-000000000001","name":"Owner )" +
          n + R"(","email":null,"extra":[1,2,3]},"updated_at":"2024-05-01T10:00:00.123+02:00"})";
    }
    out += R"(],"next":"cursor"})";
    return out;
  }();
  return text;
}

void BM_TextForm(benchmark::State& state) {
  const std::string& text = reply_text();
  for (auto _ : state) {
    auto r = json::from_text<Reply>(text);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    // Keeps the compiler from dropping a result nobody reads. The record is also destroyed inside
    // the loop, so freeing it is part of the time.
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["reply_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_TextForm)->Unit(benchmark::kMillisecond);

void BM_ValueForm(benchmark::State& state) {
  const std::string& text = reply_text();
  for (auto _ : state) {
    auto parsed = parse_json(text);
    // The parsed tree is handed over by move and not used again.
    auto r = json::from_value<Reply>(std::move(parsed).value());
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ValueForm)->Unit(benchmark::kMillisecond);

// The first half of BM_ValueForm by itself; the difference between the two is roughly the cost of
// turning the tree into records.
void BM_OurValueParseOnly(benchmark::State& state) {
  const std::string& text = reply_text();
  for (auto _ : state) {
    auto parsed = parse_json(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_OurValueParseOnly)->Unit(benchmark::kMillisecond);

// Builds a generic tree and no records, so its nearest counterpart is BM_OurValueParseOnly, not
// BM_TextForm.
void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = reply_text();
  for (auto _ : state) {
    nlohmann::json value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

}  // namespace bench

BENCHMARK_MAIN();

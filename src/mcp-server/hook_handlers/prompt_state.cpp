#include "mcp-server/hook_handlers/prompt_state.hpp"

#include "mcp-client/state_file.hpp"
#include "mcp-session/folder_lookup.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::server::hooks {

namespace fs = std::filesystem;

namespace {

// Optional timestamps are always written, as null when absent.
const types::json::Kind& nullable_text_kind() {
  static const types::json::Kind kind = [] {
    types::json::Kind k = types::json::kind_of<std::optional<std::string>>();
    k.absent = nullptr;
    return k;
  }();
  return kind;
}

template <auto M>
constexpr types::json::Field nullable(std::string_view name) {
  return types::json::Field{name,
                            {},
                            {},
                            types::json::Presence::optional,
                            &types::json::detail::slot<M>,
                            &nullable_text_kind};
}

}  // namespace

const types::json::Record& describe(const PromptStateEntry*) {
  static constexpr types::json::Field fields[] = {
      types::json::field<&PromptStateEntry::require_context>("require_context"),
      types::json::defaulted<&PromptStateEntry::require_init>("require_init"),
      nullable<&PromptStateEntry::last_context_at>("last_context_at"),
      nullable<&PromptStateEntry::last_state_change_at>("last_state_change_at"),
      nullable<&PromptStateEntry::index_wait_started_at>("index_wait_started_at"),
      nullable<&PromptStateEntry::index_wait_until>("index_wait_until"),
      types::json::field<&PromptStateEntry::updated_at>("updated_at"),
  };
  static constexpr types::json::Record record{"PromptStateEntry", fields};
  return record;
}

const types::json::Record& describe(const PromptStateFile*) {
  static constexpr types::json::Field fields[] = {
      types::json::field<&PromptStateFile::workspaces>("workspaces"),
  };
  static constexpr types::json::Record record{"PromptStateFile", fields};
  return record;
}

namespace {

constexpr std::string_view kLockRefusal = "Refusing a prompt state lock that is not a regular file: ";
constexpr client::BoundedReadMessages kReadMessages{
    "Refusing a prompt state file that is not a regular file: ",
    "Prompt state file is too large: ",
    "Refusing a prompt state file that is not a regular file or too large: ",
};
// Far above what pruning lets the file grow to; only keeps a file that is
// not ours out of memory.
constexpr std::size_t kPromptStateLimit = std::size_t{64} << 20;

struct Loaded {
  PromptStateFile state;
  // A file that exists but could not be read is left alone: rewriting it
  // from an empty state would drop its entries.
  bool replaceable = true;
};

Loaded load_from(const fs::path& file) {
  Loaded out;
  auto text = client::read_bounded_state_file(file, kReadMessages, client::Links::Follow,
                                              kPromptStateLimit);
  if (!text) {
    out.replaceable = false;
    return out;
  }
  if (!*text) return out;
  if (auto decoded = types::json::from_text<PromptStateFile>(**text)) out.state = std::move(*decoded);
  return out;
}

void write_to(const fs::path& file, const PromptStateFile& state) {
  (void)client::replace_state_file(file, client::pretty_json(types::json::to_text(state)));
}

bool usable_key(std::string_view key) {
  return !types::trim_white_space(key).empty() && types::valid_utf8(key);
}

std::string now_text() { return types::Timestamp::now_for_state_files(); }

std::optional<types::Timestamp> parse_time(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = types::Timestamp::parse_rfc3339(*text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

// Whole seconds from `from` to `to`, the fraction dropped toward zero. Kept
// in seconds: the file's times may lie centuries apart, and as nanoseconds
// that difference overflows.
PromptStateEntry fresh_entry() {
  PromptStateEntry entry;
  entry.updated_at = now_text();
  return entry;
}

enum class Target : std::uint8_t { ExactOrNew, Found };

// One read-change-write under the lock. `change` returns whether to write.
template <class Change>
void change_entry(std::string_view key, Target target, Change&& change) {
  if (!usable_key(key)) return;
  const auto file = prompt_state_path();
  if (!file) return;
  if (target == Target::Found) {
    // Most calls find nothing: they neither lock nor create anything.
    Loaded peek = load_from(*file);
    if (find_prompt_state_entry(peek.state, key) == nullptr) return;
  } else if (!client::create_folder(file->parent_path())) {
    return;
  }
  auto lock = client::lock_state_file(*file, kLockRefusal);
  if (!lock) return;
  Loaded loaded = load_from(*file);
  if (!loaded.replaceable) return;
  PromptStateEntry* entry = nullptr;
  if (target == Target::Found) {
    entry = find_prompt_state_entry(loaded.state, key);
    if (entry == nullptr) return;
  } else {
    auto [it, created] = loaded.state.workspaces.try_emplace(std::string(key));
    if (created) it->second = fresh_entry();
    entry = &it->second;
  }
  if (!change(*entry)) return;
  write_to(*file, loaded.state);
}

}  // namespace

std::optional<fs::path> prompt_state_path() {
  if (auto home = client::user_home_folder()) return *home / ".quorvelantrix" / "prompt-state.json";
  return std::nullopt;
}

PromptStateFile load_prompt_state() {
  const auto file = prompt_state_path();
  if (!file) return {};
  return load_from(*file).state;
}

void save_prompt_state(const PromptStateFile& state) {
  const auto file = prompt_state_path();
  if (!file || !client::create_folder(file->parent_path())) return;
  auto lock = client::lock_state_file(*file, kLockRefusal);
  if (!lock) return;
  write_to(*file, state);
}

PromptStateEntry* find_prompt_state_entry(PromptStateFile& state, std::string_view key) {
  const auto it = session::find_folder_entry(state.workspaces, key);
  return it == state.workspaces.end() ? nullptr : &it->second;
}

void update_prompt_state_entry(std::string_view key) {
  change_entry(key, Target::ExactOrNew, [](PromptStateEntry& e) {
    const std::string now = now_text();
    e.last_state_change_at = now;
    e.updated_at = now;
    return true;
  });
}

void require_prompt_context(std::string_view key) {
  change_entry(key, Target::ExactOrNew, [](PromptStateEntry& e) {
    e.require_context = true;
    e.updated_at = now_text();
    return true;
  });
}

void require_prompt_init(std::string_view key) {
  change_entry(key, Target::ExactOrNew, [](PromptStateEntry& e) {
    e.require_init = true;
    e.updated_at = now_text();
    return true;
  });
}

void clear_prompt_init(std::string_view key) {
  change_entry(key, Target::Found, [](PromptStateEntry& e) {
    if (!e.require_init) return false;
    e.require_init = false;
    e.updated_at = now_text();
    return true;
  });
}

void mark_prompt_context_loaded(std::string_view key) {
  change_entry(key, Target::Found, [](PromptStateEntry& e) {
    e.require_context = false;
    e.last_context_at = now_text();
    e.index_wait_started_at.reset();
    e.index_wait_until.reset();
    e.updated_at = now_text();
    return true;
  });
}

void clear_prompt_index_wait(std::string_view key) {
  change_entry(key, Target::Found, [](PromptStateEntry& e) {
    e.index_wait_started_at.reset();
    e.index_wait_until.reset();
    e.updated_at = now_text();
    return true;
  });
}

void start_prompt_index_wait(std::string_view key, std::uint32_t seconds) {
  change_entry(key, Target::ExactOrNew, [seconds](PromptStateEntry& e) {
    const types::Timestamp now = types::Timestamp::now();
    const auto until = parse_time(e.index_wait_until);
    if (!until || !(*until > now)) {
      e.index_wait_started_at =
          now.to_rfc3339(types::Rfc3339Offset::PlusZero, types::Rfc3339Fraction::Fewest);
      e.index_wait_until = types::Timestamp{now.seconds + seconds, now.nanos}.to_rfc3339(
          types::Rfc3339Offset::PlusZero, types::Rfc3339Fraction::Fewest);
    }
    e.updated_at = now.to_rfc3339(types::Rfc3339Offset::PlusZero, types::Rfc3339Fraction::Fewest);
    return true;
  });
}

std::optional<std::int64_t> prompt_index_wait_remaining(std::string_view key) {
  if (!usable_key(key)) return std::nullopt;
  PromptStateFile state = load_prompt_state();
  const PromptStateEntry* entry = find_prompt_state_entry(state, key);
  if (entry == nullptr) return std::nullopt;
  const auto until = parse_time(entry->index_wait_until);
  if (!until) return std::nullopt;
  const std::int64_t left = types::whole_seconds_between(types::Timestamp::now(), *until);
  if (left <= 0) return std::nullopt;
  return left;
}

namespace {

// Prunes; `peek` is what was read without the lock, and is the state still
// when nothing in it was old.
void prune_prompt_state_at(const fs::path& file, std::int64_t minutes, Loaded& peek) {
  const auto stale = [minutes](const types::Timestamp& now, const PromptStateEntry& e) {
    const auto updated = parse_time(e.updated_at);
    return !updated || types::whole_seconds_between(*updated, now) / 60 >= minutes;
  };
  {
    // Most prunes find nothing old: they take no lock.
    const types::Timestamp now = types::Timestamp::now();
    bool any = false;
    for (const auto& [key, entry] : peek.state.workspaces) any = any || stale(now, entry);
    if (!any) return;
  }
  const types::Timestamp now = types::Timestamp::now();
  const auto is_stale = [&](const auto& kv) { return stale(now, kv.second); };
  if (auto lock = client::lock_state_file(file, kLockRefusal)) {
    Loaded loaded = load_from(file);
    if (loaded.replaceable) {
      if (std::erase_if(loaded.state.workspaces, is_stale) > 0) write_to(file, loaded.state);
      peek = std::move(loaded);
      return;
    }
  }
  // Not written: old marks still do not count for this run.
  std::erase_if(peek.state.workspaces, is_stale);
}

}  // namespace

void prune_prompt_state(std::int64_t minutes) {
  const auto file = prompt_state_path();
  if (!file) return;
  Loaded peek = load_from(*file);
  prune_prompt_state_at(*file, minutes, peek);
}

PromptStateFile prune_and_load_prompt_state(std::int64_t minutes) {
  const auto file = prompt_state_path();
  if (!file) return {};
  Loaded state = load_from(*file);
  prune_prompt_state_at(*file, minutes, state);
  return std::move(state.state);
}

}  // namespace qx::server::hooks

/*
 * Judges an earlier JSON server entry and settles the form of the next one. Validation checks the
 * entry's shape first and then asks whether it is ours, which rests on a version marker, the
 * command line or the hosted address, in that order. The choice between remote and local follows
 * the caller's preference, then the earlier entry, then a setting for some editors, and ends at
 * remote. Recording readiness stands apart from these decisions and reports its failures to the
 * log.
 */
#include "mcp-server/setup/mcp_config/entry_policy.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "mcp-client/readiness/activation.hpp"
#include "mcp-client/readiness/harness_readiness.hpp"
#include "mcp-server/setup/mcp_config/entry_settings.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-server/shared/product_command.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;

namespace {

using nlohmann::json;

std::string policy_not_an_object(std::string_view label) {
  return "Refusing to modify " + std::string(label) +
         " because its existing value is not a JSON object.";
}

bool holds_managed_version(const json& entry, std::string_view object, std::string_view name) {
  const auto it = entry.find(object);
  if (it == entry.end() || !it->is_object()) return false;
  const auto member = it->find(name);
  if (member == it->end() || !member->is_string()) return false;
  const auto& text = member->get_ref<const std::string&>();
  // The marker must be a text: the number 1 does not count, nor does "3". A new marker version has
  // to be added here before entries carrying it are recognised by it.
  return text == "1" || text == "2";
}

struct EntryCommandLine {
  std::string command;
  std::vector<std::string> args;
};

// `command` as a text with its `args`, or as an array whose first element
// is the command; none when either is not made of texts.
std::optional<EntryCommandLine> entry_command_line(const json& entry) {
  const auto command = entry.find("command");
  if (command == entry.end()) return std::nullopt;
  if (command->is_string()) {
    std::vector<std::string> args;
    // A missing `args`, or one that is not an array, gives an empty list, while an array holding a
    // non-text makes the whole command line unreadable.
    if (const auto list = entry.find("args"); list != entry.end() && list->is_array()) {
      auto texts = json_string_list(list->get_ref<const json::array_t&>());
      if (!texts) return std::nullopt;
      args = std::move(*texts);
    }
    return EntryCommandLine{command->get<std::string>(), std::move(args)};
  }
  // In this form ["npx", "-y", "tool"] splits into the command npx and the arguments -y and tool,
  // and a separate `args` is not looked at. The test for an empty array is what makes front() and
  // begin() + 1 valid below.
  if (command->is_array() && !command->empty()) {
    auto texts = json_string_list(command->get_ref<const json::array_t&>());
    if (!texts) return std::nullopt;
    EntryCommandLine line{std::move(texts->front()), {}};
    line.args.assign(std::make_move_iterator(texts->begin() + 1),
                     std::make_move_iterator(texts->end()));
    return line;
  }
  return std::nullopt;
}

constexpr std::string_view kProductSettingNames[] = {
    "QUORVELANTRIX_API_URL", "QUORVELANTRIX_USER_AGENT", "QUORVELANTRIX_TOOLSET",
    "QUORVELANTRIX_CLIENT", "QUORVELANTRIX_API_KEY"};

bool names_product_setting(const json& entry) {
  const json* env = nullptr;
  if (const auto it = entry.find("env"); it != entry.end() && it->is_object()) {
    env = &*it;
  } else if (const auto alt = entry.find("environment"); alt != entry.end() && alt->is_object()) {
    // `environment` is consulted when `env` is missing or not an object; the two are not merged.
    env = &*alt;
  }
  if (env == nullptr) return false;
  for (std::string_view name : kProductSettingNames) {
    // The presence of the name is enough, whatever its value.
    if (env->contains(name)) return true;
  }
  return false;
}

bool hosted_address(const json& value) {
  // The type test comes first because get_ref throws on a value that is not a text.
  return value.is_string() && is_hosted_mcp_url(value.get_ref<const std::string&>());
}

std::string policy_ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::optional<std::vector<std::string>> json_string_list(std::span<const nlohmann::json> values) {
  std::vector<std::string> out;
  out.reserve(values.size());
  for (const json& value : values) {
    // One non-text discards the whole list instead of being skipped, which would shift the
    // arguments after it. An empty input gives an empty list, not none.
    if (!value.is_string()) return std::nullopt;
    out.push_back(value.get<std::string>());
  }
  return out;
}

bool is_managed_server_entry(const nlohmann::json& value) {
  if (!value.is_object()) return false;
  // The marker settles it before command or address is looked at, so a marked entry stays ours
  // even if its command was changed by hand.
  if (holds_managed_version(value, "env", "QUORVELANTRIX_MANAGED_CONFIG_VERSION") ||
      holds_managed_version(value, "environment", "QUORVELANTRIX_MANAGED_CONFIG_VERSION") ||
      holds_managed_version(value, "headers", "X-Quorvelantrix-Managed-Config-Version")) {
    return true;
  }
  if (const auto line = entry_command_line(value)) {
    // A launcher command line is proof by itself. A plain product command needs one of our
    // settings in its environment as well, because the command alone is weaker evidence.
    if (is_product_launcher(line->command, line->args)) return true;
    if (is_product_command(line->command, line->args) && names_product_setting(value)) return true;
  }
  // A `url` member decides alone: when it is not a hosted address the answer is no, and
  // `serverUrl` is not tried.
  if (const auto url = value.find("url"); url != value.end()) return hosted_address(*url);
  if (const auto url = value.find("serverUrl"); url != value.end()) return hosted_address(*url);
  return false;
}

Result<void, std::string> validate_existing_server_entry(const nlohmann::json* earlier,
                                                         std::string_view label) {
  if (earlier == nullptr) return {};
  // A null pointer means there is no entry and passes above, but a JSON null stored under the name
  // is a value and is refused here.
  if (!earlier->is_object()) return err(policy_not_an_object(label));
  // Shape comes before ownership, so even an entry with our marker is refused when, say, its
  // `headers` is an array. The message then names the member, as in label.headers.
  for (std::string_view member : {"env", "environment", "headers"}) {
    const auto it = earlier->find(member);
    if (it != earlier->end() && !it->is_object()) {
      return err(policy_not_an_object(std::string(label) + "." + std::string(member)));
    }
  }
  if (!is_managed_server_entry(*earlier)) {
    return err("Refusing to replace " + std::string(label) +
               " because the existing 'quorvelantrix' entry is not recognizably managed by "
               "Quorvelantrix. Rename or remove that entry explicitly before installing.");
  }
  return {};
}

LaunchCommand local_entry_command(TransportPreference transport) {
  if (transport != TransportPreference::Local) return managed_mcp_command();
  // When the managed path cannot be given as text, the bare executable name stands in for it.
  // Either way the entry has no arguments.
  return {executable_path_text(managed_binary_path()).value_or(std::string(kProductExecutable)),
          {}};
}

bool should_write_remote_entry(Editor editor, const nlohmann::json* earlier,
                               TransportPreference preference) {
  // Comes before the preference, so even an explicit Remote gives no remote entry for this editor.
  if (editor == Editor::Aider) return false;
  if (preference == TransportPreference::Remote) return true;
  if (preference == TransportPreference::Local) return false;
  if (earlier != nullptr && earlier->is_object()) {
    // The order matters for mixed entries: a type of http wins over a `command`, and a `url` wins
    // over a type of stdio. An unknown type falls through to the members, and with neither `url`
    // nor `command` the entry decides nothing.
    const auto type = earlier->find("type");
    const std::string kind = type != earlier->end() && type->is_string()
                                 ? policy_ascii_lower(type->get<std::string>())
                                 : "";
    if (kind == "remote" || kind == "http") return true;
    if (earlier->contains("url")) return true;
    if (kind == "stdio" || kind == "local") return false;
    if (earlier->contains("command")) return false;
  }
  // Reached when neither the preference nor the earlier entry settled the form. For these three
  // editors the setting can turn the default to local; any other word, or no setting, leaves it
  // remote.
  if (editor == Editor::Copilot || editor == Editor::Cline || editor == Editor::Roo) {
    const auto& mode = types::current_settings().vscode_mcp_mode;
    if (mode && types::env_parse::normalise_word(*mode) == "local") return false;
  }
  return true;
}

void record_mcp_config_readiness(Editor editor) {
  if (editor == Editor::Aider) return;
  client::HarnessReadinessEvidence evidence;
  evidence.harness_id = editor;
  evidence.stage = client::ReadinessStage::Configured;
  evidence.status = client::ReadinessStatus::Verified;
  evidence.source = client::ReadinessSource::ManagedMcpConfig;
  evidence.teaching_version = std::string(kTeachingVersion);
  evidence.managed_config_version = std::string(kManagedConfigVersion);
  if (is_dry_run()) {
    // A home where setup never ran gets this installation's id and the
    // ledger from the first entry written (migrate-remote, update-configs),
    // each under its lock: the plan names them as the run writes them.
    record_planned_readiness(evidence, "  (the evidence that " +
                                           std::string(editor_display_name(editor)) +
                                           " is configured)\n");
    return;
  }
  const auto warn = [&](const std::string& error) {
    spdlog::warn("could not update local harness readiness after MCP config write: {} harness={}",
                 error, editor_id(editor));
  };
  // The evidence is filed under the installation id, so without one there is nothing to record.
  // The config has been written by then, which is why a failure ends in a warning and not in an
  // error for the caller.
  auto id = client::load_or_create_installation_id();
  if (!id) return warn(id.error().message);
  auto recorded = client::record_harness_readiness_evidence(
      client::harness_readiness_path(), *id, std::move(evidence), types::Timestamp::now());
  if (!recorded) warn(recorded.error().message);
}

}  // namespace qx::server::setup

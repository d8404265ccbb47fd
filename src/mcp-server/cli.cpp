/*
 * Turns the process arguments into a typed command record, or into the text and status to end
 * with, in three stages that share one store of gathered values. The first reads the words left to
 * right against the grammar table, the second adds environment values and defaults and then checks
 * required options and relations, and the third builds the record. A stage that yields an exit
 * ends the parse. The position of a command in the grammar table, its place in the Commands
 * variant and its case number in the conversion must agree, so adding or moving a subcommand means
 * changing all three.
 */
#include "mcp-server/cli.hpp"

#include <cstdlib>
#include <map>

#include "mcp-server/cli_grammar.hpp"
#include "mcp-server/cli_help.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server {

using cli::CommandDef;
using cli::Form;
using cli::OptionDef;
using cli::ValueKind;

// The enum value is the array index, here and in the three overloads below. The words must stay in
// enumerator order, and a new enumerator needs a word of its own, or the lookup reads past the
// array.
std::string_view to_string(AccountModeArg v) {
  static constexpr std::string_view k[] = {"auto", "team", "personal"};
  return k[static_cast<int>(v)];
}
std::string_view to_string(ScopeArg v) {
  static constexpr std::string_view k[] = {"global", "project", "all"};
  return k[static_cast<int>(v)];
}
std::string_view to_string(OnOff v) {
  static constexpr std::string_view k[] = {"on", "off"};
  return k[static_cast<int>(v)];
}
std::string_view to_string(ExcludeAction v) {
  static constexpr std::string_view k[] = {"list", "add", "remove", "reset", "info"};
  return k[static_cast<int>(v)];
}

// The variant index doubles as the position in the grammar table: a parsed HttpArgs has index 3,
// so the name comes from commands.at(3). An index beyond the table throws.
std::string_view command_name(const Commands& command) {
  return cli::grammar().commands.at(command.index()).name;
}

namespace {

// Values gathered for one command line, keyed by option id.
struct Gathered {
  // Holds defaults and trailing words too, which are not counted in occurrences. An option can
  // therefore have a value here while present() says it was not given. The keys are views, so the
  // id text they point to has to outlive the map.
  std::map<std::string_view, std::vector<std::string>> values;
  std::map<std::string_view, int> occurrences;  // given on the command line or by env

  bool present(std::string_view id) const {
    auto it = occurrences.find(id);
    return it != occurrences.end() && it->second > 0;
  }
  bool flag(std::string_view id) const { return present(id); }
  // Gives the first value whether it was typed, came from the environment or is a default; none
  // only if nothing was gathered.
  std::optional<std::string> optional(std::string_view id) const {
    auto it = values.find(id);
    if (it == values.end() || it->second.empty()) return std::nullopt;
    return it->second.front();
  }
  // Missing and empty look the same here, so callers that must tell them apart use optional().
  std::string text(std::string_view id) const { return optional(id).value_or(std::string()); }
  std::vector<std::string> list(std::string_view id) const {
    auto it = values.find(id);
    return it == values.end() ? std::vector<std::string>{} : it->second;
  }
  // The position of the matching word becomes the enum value: for AccountModeArg, a match at
  // position 2 yields Personal. The words in the grammar must therefore follow the order of the
  // enumerators.
  template <class E>
  std::optional<E> word(std::string_view id, const OptionDef& def) const {
    auto v = optional(id);
    if (!v) return std::nullopt;
    for (std::size_t i = 0; i < def.words.size(); ++i) {
      if (def.words[i].text == *v) return static_cast<E>(i);
    }
    return std::nullopt;
  }
};

class Parser {
 public:
  Parser(std::span<const std::string> args, const types::Environment& env)
      : args_(args), env_(env) {}

  // The order matters: finish() needs the command that walk() selected, and convert() reads values
  // that may exist only because finish() filled in a default.
  std::variant<Cli, ParseExit> run() {
    if (auto exit = walk()) return std::move(*exit);
    if (auto exit = finish()) return std::move(*exit);
    return convert();
  }

 private:
  const cli::Grammar& g_ = cli::grammar();
  std::span<const std::string> args_;
  const types::Environment& env_;
  // Null until a subcommand is read. It points into the grammar's own command table, because
  // convert() works out the command's index from this address.
  const CommandDef* cmd_ = nullptr;
  // Index into positionals() of the next bare word's slot. It does not move for flags.
  std::size_t next_positional_ = 0;
  Gathered got_;

  ParseExit error(const std::string& message) const {
    return ParseExit{2, "", cli::render_error(cmd_, message)};
  }

  std::vector<const OptionDef*> positionals() const {
    std::vector<const OptionDef*> out;
    if (cmd_ == nullptr) return out;
    for (const auto& o : cmd_->options) {
      if (o.form != Form::Flag) out.push_back(&o);
    }
    return out;
  }

  // The command's options are searched before the globals, so a command may redefine a global
  // name. Before the subcommand is read only globals are found, which means a command's own flags
  // must follow its name.
  const OptionDef* find_long(std::string_view name) const {
    auto match = [&](const OptionDef& o) {
      return o.form == Form::Flag && !o.long_name.empty() &&
             (o.long_name == name || (!o.hidden_alias.empty() && o.hidden_alias == name));
    };
    if (cmd_ != nullptr) {
      for (const auto& o : cmd_->options) {
        if (match(o)) return &o;
      }
    }
    for (const auto& o : g_.globals) {
      if (match(o)) return &o;
    }
    return nullptr;
  }

  const OptionDef* find_short(char c) const {
    if (cmd_ != nullptr) {
      for (const auto& o : cmd_->options) {
        if (o.form == Form::Flag && o.short_name == c) return &o;
      }
    }
    for (const auto& o : g_.globals) {
      if (o.short_name == c) return &o;
    }
    return nullptr;
  }

  // Checks a value against its kind; an error message when refused.
  std::optional<std::string> check(const OptionDef& def, const std::string& value) const {
    if (def.kind == ValueKind::Words) {
      for (const auto& w : def.words) {
        if (w.text == value) return std::nullopt;
      }
      std::string msg = "invalid value '" + types::utf8_lossy(value) + "' for '" +
                        cli::option_usage(def) + "'\n  [possible values: ";
      for (std::size_t i = 0; i < def.words.size(); ++i) {
        if (i > 0) msg += ", ";
        msg += def.words[i].text;
      }
      return msg + "]";
    }
    if (def.kind == ValueKind::Port) {
      // The five-character limit and the digit test run before std::stoul, so it cannot throw or
      // overflow: the largest text it sees is 99999. "65535" passes, "65536" is refused.
      bool digits = !value.empty() && value.size() <= 5;
      for (char c : value) digits = digits && c >= '0' && c <= '9';
      if (!digits || std::stoul(value) > 65535) {
        return "invalid value '" + types::utf8_lossy(value) + "' for '" + cli::option_usage(def) +
               "': expected a port number from 0 to 65535";
      }
    }
    return std::nullopt;
  }

  // Takes flag values and environment values. A list option may be repeated and each use appends;
  // any other flag refuses a second value.
  std::optional<ParseExit> store(const OptionDef& def, const std::string& value) {
    if (auto msg = check(def, value)) return error(*msg);
    auto& slot = got_.values[def.id];
    if (def.kind == ValueKind::List) {
      std::size_t start = 0;
      for (;;) {
        auto comma = value.find(',', start);
        // For the last piece comma is npos, and the huge count is cut off at the end of the
        // string. "a,,b" gives three items with an empty middle one, and an empty value gives one
        // empty item.
        slot.push_back(value.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else {
      if (got_.present(def.id) && def.form == Form::Flag) {
        return error("the argument '" + cli::option_usage(def) + "' cannot be used multiple times");
      }
      slot.assign(1, value);
    }
    ++got_.occurrences[def.id];
    return std::nullopt;
  }

  // Starts at 1 to skip the program path. The first problem or help request from the left decides
  // the result, so a help flag wins over mistakes that come after it.
  std::optional<ParseExit> walk() {
    bool dashdash = false;
    const OptionDef* trailing = nullptr;
    for (std::size_t i = 1; i < args_.size(); ++i) {
      const std::string& a = args_[i];
      // Once a trailing argument has begun, all remaining words belong to it unchanged, even "--",
      // "-h" or names of known flags.
      if (trailing != nullptr) {
        got_.values[trailing->id].push_back(a);
        continue;
      }
      // Only the first "--" is dropped; a later one is an ordinary positional word.
      if (!dashdash && a == "--") {
        dashdash = true;
        continue;
      }
      // A lone "-" fails the size test and is treated as a positional word.
      if (!dashdash && a.size() > 1 && a[0] == '-') {
        if (a == "-h" || a == "--help") {
          return ParseExit{0, cli::render_help(cmd_, a == "--help"), ""};
        }
        // Recognised only ahead of a subcommand; after one, these words go through the normal
        // option lookup.
        if (cmd_ == nullptr && (a == "-V" || a == "--version")) {
          return ParseExit{0, std::string(kProgramName) + " " + std::string(kVersion) + "\n", ""};
        }
        const bool is_long = a.size() > 2 && a[1] == '-';
        const OptionDef* def = nullptr;
        std::optional<std::string> inline_value;
        if (is_long) {
          auto eq = a.find('=');
          // For "--port=80" the equals sign is at index 6, so four characters from index 2 give
          // "port" and the rest gives "80". With "--port=" the value is present but empty, which
          // differs from no value at all.
          std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
          if (eq != std::string::npos) inline_value = a.substr(eq + 1);
          def = find_long(name);
        } else if (a.size() == 2 || a[1] != '-') {
          // A cluster of switches such as -vq.
          bool all_known = true;
          // The whole cluster is checked before anything is counted, so one unknown letter, or one
          // that takes a value, leaves no switch of the cluster half applied.
          for (std::size_t k = 1; k < a.size(); ++k) {
            const OptionDef* s = find_short(a[k]);
            all_known = all_known && s != nullptr && s->kind == ValueKind::Switch;
          }
          if (all_known) {
            for (std::size_t k = 1; k < a.size(); ++k) ++got_.occurrences[find_short(a[k])->id];
            continue;
          }
        }
        if (def == nullptr) {
          auto pos = positionals();
          // Lets a trailing argument begin with a hyphenated word the grammar does not know. Known
          // flags were matched above, so they still act as flags until the trailing part begins.
          if (next_positional_ < pos.size() && pos[next_positional_]->form == Form::Trailing &&
              pos[next_positional_]->trailing_takes_hyphen_first) {
            trailing = pos[next_positional_];
            got_.values[trailing->id].push_back(a);
            continue;
          }
          return error("unexpected argument '" + types::utf8_lossy(a) + "' found");
        }
        if (def->kind == ValueKind::Switch) {
          if (inline_value) {
            return error("unexpected value '" + types::utf8_lossy(*inline_value) + "' for '--" +
                         std::string(def->long_name) + "' found; no more were expected");
          }
          // Repeating a switch is accepted and just raises the count.
          ++got_.occurrences[def->id];
          continue;
        }
        if (!inline_value) {
          // The next word is used as the value unless it begins with a hyphen, so such a value has
          // to be written as "--name=-x". An empty word is accepted. The increment keeps the loop
          // from reading the value again.
          if (i + 1 < args_.size() && (args_[i + 1].empty() || args_[i + 1][0] != '-')) {
            inline_value = args_[++i];
          } else {
            return error("a value is required for '" + cli::option_usage(*def) +
                         "' but none was supplied");
          }
        }
        if (auto exit = store(*def, *inline_value)) return exit;
        continue;
      }

      if (cmd_ == nullptr) {
        if (dashdash) return error("unexpected argument '" + types::utf8_lossy(a) + "' found");
        // Tested ahead of the command table, so "help" cannot serve as the name of an ordinary
        // subcommand.
        if (a == "help") return help_command(i + 1);
        for (const auto& c : g_.commands) {
          if (c.name == a) cmd_ = &c;
        }
        if (cmd_ == nullptr) return error("unrecognized subcommand '" + types::utf8_lossy(a) + "'");
        continue;
      }

      auto pos = positionals();
      if (next_positional_ >= pos.size()) {
        return error("unexpected argument '" + types::utf8_lossy(a) + "' found");
      }
      const OptionDef& def = *pos[next_positional_];
      if (def.form == Form::Trailing) {
        // The positional index stays put, since no later word can reach another slot.
        trailing = &def;
        got_.values[def.id].push_back(a);
        continue;
      }
      if (auto msg = check(def, a)) return error(*msg);
      // Bypasses store(), so a positional value is kept whole and not split at commas.
      got_.values[def.id].assign(1, a);
      ++got_.occurrences[def.id];
      ++next_positional_;
    }
    return std::nullopt;
  }

  // `help [COMMAND]` prints the long help of the named command.
  std::optional<ParseExit> help_command(std::size_t at) {
    if (at >= args_.size()) return ParseExit{0, cli::render_help(nullptr, true), ""};
    const std::string& named = args_[at];
    if (named == "help" || named == "-h" || named == "--help") {
      if (at + 1 < args_.size()) {
        return error("unexpected argument '" + types::utf8_lossy(args_[at + 1]) + "' found");
      }
      return ParseExit{0, cli::render_help_command_help(), ""};
    }
    for (const auto& c : g_.commands) {
      if (c.name == args_[at]) {
        if (at + 1 < args_.size()) {
          // Selects the command first so that the error is rendered for it and not for the program
          // as a whole.
          cmd_ = &c;
          return error("unexpected argument '" + types::utf8_lossy(args_[at + 1]) + "' found");
        }
        return ParseExit{0, cli::render_help(&c, true), ""};
      }
    }
    return error("unrecognized subcommand '" + types::utf8_lossy(args_[at]) + "'");
  }

  // Command options come first, which sets the order in which finish() reports problems and lets
  // find_by_id() prefer the command's option.
  std::vector<const OptionDef*> all_options() const {
    std::vector<const OptionDef*> out;
    if (cmd_ != nullptr) {
      for (const auto& o : cmd_->options) out.push_back(&o);
    }
    for (const auto& o : g_.globals) out.push_back(&o);
    return out;
  }

  // Environment fallbacks, defaults, required arguments and relations.
  std::optional<ParseExit> finish() {
    // Runs before the other checks because store() counts an environment value as given: it can
    // satisfy a required option, cause a conflict, and be refused as invalid just like a typed
    // one. A value from the command line takes precedence.
    for (const OptionDef* o : all_options()) {
      if (o->env.empty() || got_.present(o->id)) continue;
      auto v = env_(o->env);
      // An empty variable counts as unset.
      if (!v || v->empty()) continue;
      if (auto exit = store(*o, *v)) return exit;
    }
    for (const OptionDef* o : all_options()) {
      if (o->required && !got_.present(o->id)) {
        return error("the following required arguments were not provided:\n  " +
                     cli::option_usage(*o));
      }
      // Fills the value without counting it, so a default never triggers a conflict or meets
      // another option's need.
      if (o->default_value && got_.values[o->id].empty()) {
        got_.values[o->id].assign(1, std::string(*o->default_value));
      }
    }
    for (const OptionDef* o : all_options()) {
      if (!got_.present(o->id)) continue;
      for (auto other_id : o->conflicts) {
        if (got_.present(other_id)) {
          return error("the argument '" + cli::option_usage(*o) + "' cannot be used with '" +
                       cli::option_usage(*find_by_id(other_id)) + "'");
        }
      }
      for (auto needed : o->needs) {
        if (!got_.present(needed)) {
          return error("the following required arguments were not provided:\n  " +
                       cli::option_usage(*find_by_id(needed)));
        }
      }
    }
    return std::nullopt;
  }

  // Callers dereference the result, so ids listed under conflicts and needs must name an option of
  // the same command or a global one.
  const OptionDef* find_by_id(std::string_view id) const {
    for (const OptionDef* o : all_options()) {
      if (o->id == id) return o;
    }
    return nullptr;
  }

  // The id must exist for the selected command or among the globals; there is no null check.
  const OptionDef& def(std::string_view id) const { return *find_by_id(id); }

  std::variant<Cli, ParseExit> convert() const {
    Cli out;
    out.verbose = got_.flag("verbose");
    out.quiet = got_.flag("quiet");
    out.account_mode = got_.word<AccountModeArg>("account_mode", def("account_mode"));
    // No subcommand is a valid outcome: the command stays empty and the global flags are still
    // returned.
    if (cmd_ == nullptr) return out;
    const Gathered& v = got_;
    // The distance from the start of the table is the command's index, valid because cmd_ points
    // at an element of that same table.
    const auto index = static_cast<std::size_t>(cmd_ - g_.commands.data());
    switch (index) {
      case 0:
        // These records are filled by position, so the arguments must follow the field order of
        // the struct. Two swapped flags would still compile, as both are bool.
        out.command =
            SetupArgs{v.flag("yes"),     v.optional("profile"),      v.optional("profile_file"),
                      v.list("editors"), v.optional("project_path"), v.flag("account_only"),
                      v.flag("dry_run")};
        break;
      case 1:
        out.command = DoctorArgs{v.flag("json"),    v.flag("support"),         v.optional("scope"),
                                 v.list("editors"), v.flag("only_configured"), v.flag("repair"),
                                 v.flag("dry_run")};
        break;
      case 2:
        out.command = AboutArgs{};
        break;
      case 3:
        // Relies on the port text being digits up to 65535. Empty text would make std::stoul
        // throw, so the grammar has to guarantee a value by a default or by requiring one.
        out.command =
            HttpArgs{v.text("host"), static_cast<std::uint16_t>(std::stoul(v.text("port")))};
        break;
      case 4:
        out.command = VerifyKeyArgs{v.flag("json")};
        break;
      case 5:
        out.command = HookArgs{v.text("name"), v.list("args")};
        break;
      case 6:
        out.command = GitHooksArgs{v.optional("path"), v.flag("uninstall"),
                                   v.flag("allow_shared_hooks_path")};
        break;
      case 7:
        out.command = UpdateHooksArgs{v.text("scope"), v.list("editors"), v.flag("only_configured"),
                                      v.flag("dry_run")};
        break;
      case 8:
        out.command = UpdateRulesArgs{
            v.text("scope"),   v.optional("workspace_id"), v.optional("workspace_name"),
            v.list("editors"), v.flag("only_configured"),  v.flag("dry_run")};
        break;
      case 9:
        // The struct's last field, require_api_key, is not listed and so keeps its initial false.
        out.command = UpdateConfigsArgs{v.text("scope"), v.list("editors"),
                                        v.flag("only_configured"), v.flag("dry_run")};
        break;
      case 10:
        out.command = MigrateRemoteArgs{v.text("scope"), v.list("editors"),
                                        v.flag("only_configured"), v.flag("dry_run")};
        break;
      case 11:
        out.command = UninstallArgs{v.text("scope"), v.list("editors"), v.flag("git_hooks"),
                                    v.flag("dry_run")};
        break;
      case 12:
        out.command = InstallArgs{v.optional("path")};
        break;
      case 13:
        // The two transcript settings stay empty when not given, which keeps "leave unchanged"
        // distinct from on and off; the scope instead falls back to All.
        out.command = ConfigureArgs{v.flag("list_options"),
                                    v.word<OnOff>("transcripts", def("transcripts")),
                                    v.word<OnOff>("hook_transcripts", def("hook_transcripts")),
                                    v.word<ScopeArg>("scope", def("scope")).value_or(ScopeArg::All),
                                    v.list("editors"),
                                    v.flag("only_configured"),
                                    v.flag("dry_run")};
        break;
      case 14:
        out.command = IngestArgs{v.optional("path"), v.flag("force"), v.flag("include_media"),
                                 v.flag("background")};
        break;
      case 15:
        out.command = IndexArgs{v.optional("path"), v.flag("include_media"), v.flag("background")};
        break;
      case 16:
        out.command = ConnectArgs{v.optional("token"), v.optional("path")};
        break;
      case 17:
        out.command = WatchArgs{};
        break;
      case 18:
        out.command = UpdateArgs{v.flag("check"), v.flag("force"), v.flag("remote")};
        break;
      case 19:
        out.command = DetectEditorsArgs{v.text("format")};
        break;
      case 20:
        // Without an action word the command lists.
        out.command = ExcludeArgs{
            v.word<ExcludeAction>("action", def("action")).value_or(ExcludeAction::List),
            v.optional("path"), v.list("patterns")};
        break;
      case 21:
        out.command = GenerateConfigsArgs{v.text("transport"),      v.optional("editors"),
                                          v.optional("api_key"),    v.optional("workspace_id"),
                                          v.optional("project_id"), v.flag("preauth")};
        break;
      default:
        // The table and the variant disagree: a defect of the build.
        return ParseExit{2, "",
                         cli::render_error(cmd_,
                                           "the following required arguments were not "
                                           "provided:\n  " +
                                               std::string(cmd_->name))};
    }
    return out;
  }
};

}  // namespace

// The arguments and environment are only referred to while parsing; the returned record holds its
// own strings.
std::variant<Cli, ParseExit> parse_command_line(std::span<const std::string> args,
                                                const types::Environment& env) {
  return Parser(args, env).run();
}

}  // namespace qx::server

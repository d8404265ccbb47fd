#include "mcp-server/cli_help.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "mcp-server/shared/console.hpp"

namespace qx::server::cli {

namespace {

constexpr std::string_view kHelpAbout = "Print this message or the help of the given subcommand(s)";

std::string positional_usage(const OptionDef& o) {
  std::string name(o.value_name);
  if (o.form == Form::Trailing) return "[" + name + "]...";
  return o.required ? "<" + name + ">" : "[" + name + "]";
}

// Display width in characters (the texts are UTF-8).
std::size_t width(const std::string& s) {
  return static_cast<std::size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

struct Row {
  std::string left;
  std::string right;
  std::vector<std::string> below;  // extra lines under the row (long help)
};

void append_rows(std::string& out, const std::string& title, const std::vector<Row>& rows) {
  if (rows.empty()) return;
  std::size_t col = 0;
  for (const auto& r : rows) col = std::max(col, width(r.left));
  out += "\n" + title + ":\n";
  for (const auto& r : rows) {
    std::string line = "  " + r.left;
    if (!r.right.empty()) line += std::string(col - width(r.left) + 2, ' ') + r.right;
    out += line + "\n";
    for (const auto& b : r.below) out += std::string(col + 4, ' ') + b + "\n";
  }
}

bool has_long_form(const CommandDef& c) {
  if (!c.long_about.empty()) return true;
  return std::any_of(c.options.begin(), c.options.end(), [](const OptionDef& o) {
    return std::any_of(o.words.begin(), o.words.end(),
                       [](const Word& w) { return !w.help.empty(); });
  });
}

Row option_row(const OptionDef& o, bool long_help) {
  Row r;
  if (o.form != Form::Flag) {
    r.left = positional_usage(o);
  } else {
    r.left = o.short_name != 0 ? std::string("-") + o.short_name + ", " : "    ";
    r.left += option_usage(o);
  }
  r.right = std::string(o.help);
  // Environment fallbacks name the variable, never its value.
  if (!o.env.empty()) r.right += " [env: " + std::string(o.env) + "]";
  if (o.default_value) r.right += " [default: " + std::string(*o.default_value) + "]";
  const bool word_help =
      std::any_of(o.words.begin(), o.words.end(), [](const Word& w) { return !w.help.empty(); });
  if (!o.words.empty() && !(long_help && word_help)) {
    r.right += " [possible values: ";
    for (std::size_t i = 0; i < o.words.size(); ++i) {
      r.right += (i > 0 ? ", " : "") + std::string(o.words[i].text);
    }
    r.right += "]";
  }
  if (long_help && word_help) {
    r.below.push_back("Possible values:");
    for (const auto& w : o.words) {
      r.below.push_back("- " + std::string(w.text) + ": " + std::string(w.help));
    }
  }
  return r;
}

}  // namespace

std::string option_usage(const OptionDef& o) {
  if (o.form != Form::Flag) return positional_usage(o);
  std::string s = "--" + std::string(o.long_name);
  if (o.kind != ValueKind::Switch) s += " <" + std::string(o.value_name) + ">";
  return s;
}

std::string command_usage(const CommandDef* command) {
  const auto& g = grammar();
  if (command == nullptr) return std::string(g.root.name) + " [OPTIONS] [COMMAND]";
  std::string s = std::string(g.root.name) + " " + std::string(command->name) + " [OPTIONS]";
  for (const auto& o : command->options) {
    if (o.form != Form::Flag) s += " " + positional_usage(o);
  }
  return s;
}

std::string render_help(const CommandDef* command, bool long_help) {
  const auto& g = grammar();
  const CommandDef& c = command != nullptr ? *command : g.root;
  std::string out;
  out += std::string(long_help && !c.long_about.empty() ? c.long_about : c.about) + "\n";
  out += "\nUsage: " + command_usage(command) + "\n";

  if (command == nullptr) {
    std::vector<Row> rows;
    for (const auto& sub : g.commands) {
      if (!sub.hidden) rows.push_back({std::string(sub.name), std::string(sub.about), {}});
    }
    rows.push_back({"help", std::string(kHelpAbout), {}});
    append_rows(out, "Commands", rows);
  }

  std::vector<Row> args;
  std::vector<Row> options;
  for (const auto& o : c.options) {
    (o.form == Form::Flag ? options : args).push_back(option_row(o, long_help));
  }
  for (const auto& o : g.globals) options.push_back(option_row(o, long_help));
  const bool differs = command == nullptr || has_long_form(c);
  options.push_back({"-h, --help",
                     !differs    ? "Print help"
                     : long_help ? "Print help (see a summary with '-h')"
                                 : "Print help (see more with '--help')",
                     {}});
  if (command == nullptr) options.push_back({"-V, --version", "Print version", {}});
  append_rows(out, "Arguments", args);
  append_rows(out, "Options", options);

  if (command == nullptr) out += "\n" + std::string(g.after_help);
  // Every word of the help is ours; a symbol only ever ends a column.
  return console_text(out);
}

std::string render_help_command_help() {
  std::string out = std::string(kHelpAbout) + "\n";
  out += "\nUsage: " + std::string(grammar().root.name) + " help [COMMAND]\n";
  append_rows(out, "Arguments", {{"[COMMAND]", "The subcommand whose help to print", {}}});
  append_rows(out, "Options", {{"-h, --help", "Print help", {}}});
  return console_text(out);
}

std::string render_error(const CommandDef* command, const std::string& message) {
  return "error: " + message + "\n\nUsage: " + command_usage(command) +
         "\n\nFor more information, try '--help'.\n";
}

}  // namespace qx::server::cli

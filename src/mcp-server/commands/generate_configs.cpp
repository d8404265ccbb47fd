/*
 * Builds a JSON report of editor configurations from the command's arguments and writes it to
 * standard output, with notices kept on standard error so that the output stays parseable. The
 * editors come from the argument list or, without one, from detection; the key comes from the
 * argument or else the saved one. The document builder collects notices without printing them. The
 * runner prints them once the build has succeeded, so a failed build returns just its error.
 */
#include "mcp-server/commands/generate_configs.hpp"

#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "mcp-server/setup/maintenance/config_report.hpp"
#include "mcp-server/setup/project/project_config.hpp"
#include "mcp-types/files/fd_io.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server {

std::vector<setup::Editor> editors_from_list(std::string_view text) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    // Without a further comma, the count passed to substr is huge and clamps to the end of the
    // text. After a trailing comma, start equals the size, which substr accepts, giving an empty
    // field.
    const std::size_t comma = text.find(',', start);
    fields.push_back(types::trim_white_space(text.substr(start, comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  std::vector<setup::Editor> out;
  // Looping over the known editors on the outside fixes the order and drops duplicates: with known
  // ids a and b, "b, x,a,b" gives a, b. The unknown x is dropped without an error.
  for (setup::Editor editor : setup::all_editors()) {
    for (std::string_view field : fields) {
      if (field == setup::editor_id(editor)) {
        out.push_back(editor);
        break;
      }
    }
  }
  return out;
}

Result<nlohmann::json, CommandError> generate_configs_document(const GenerateConfigsArgs& args,
                                                               std::vector<std::string>& notices) {
  const std::optional<std::string> key =
      args.api_key ? args.api_key : setup::saved_api_key_or_none();
  const std::vector<setup::Editor> editors =
      args.editors ? editors_from_list(*args.editors) : setup::detect_installed_editors();

  setup::ConfigReportInputs in;
  if (args.preauth && key && !key->empty()) {
    in.api_key = key;
    in.header_api_key = key;
  }
  in.workspace_id = args.workspace_id;
  in.project_id = args.project_id;
  in.transport = args.transport;
  // A refused local request adds a notice and does not stop the build; the transport has already
  // been handed to the report inputs as typed.
  if (setup::asks_for_local_transport(args.transport) && !setup::local_transport_allowed()) {
    notices.emplace_back(kLocalGenerationRefused);
  }
  auto report = setup::build_editor_config_report(editors, in);
  if (!report) return err(CommandError{report.error().message, {report.error().cause}});
  return std::move(report).value();
}

Result<int, CommandError> run_generate_configs(const GenerateConfigsArgs& args) {
  std::vector<std::string> notices;
  auto document = generate_configs_document(args, notices);
  if (!document) return err(std::move(document).error());
  for (const std::string& line : notices) {
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
  // The replace handler substitutes invalid UTF-8, where the default handler would make dump
  // throw.
  const std::string out =
      document->dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // The document bypasses stdio, so anything still buffered there must go out first to keep the
  // order.
  std::fflush(stdout);
  if (!types::write_fully(STDOUT_FILENO, out)) {
    return err(CommandError{"Could not write the generated configuration", {}});
  }
  return 0;
}

}  // namespace qx::server

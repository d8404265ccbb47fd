// What the tests of `update` and of the steps after its install share:
// stand-ins for the installed executable and for the service's installer,
// both plain shell scripts that record how they were run.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qx::server::testing {

inline std::string shell_quoted(const std::filesystem::path& path) {
  std::string out = "'";
  for (char c : path.string()) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

// An executable that answers --version with "quorvelantrix-mcp {version}"
// and otherwise appends its arguments as one line to `record`, then exits
// with `status` (a status per first argument: "update-hooks=1").
inline std::string stub_executable(std::string_view version, const std::filesystem::path& record,
                                   std::string_view failing_command = "", int failing_status = 1) {
  std::string script = "#!/bin/sh\n";
  script += "if [ \"$1\" = --version ]; then echo 'quorvelantrix-mcp " + std::string(version) +
            "'; exit 0; fi\n";
  script += "printf '%s key=%s\\n' \"$*\" \"${QUORVELANTRIX_API_KEY-unset}\" >> " +
            shell_quoted(record) + "\n";
  if (!failing_command.empty()) {
    script += "[ \"$1\" = " + std::string(failing_command) + " ] && exit " +
              std::to_string(failing_status) + "\n";
  }
  script += "exit 0\n";
  return script;
}

// The service's installer as the tests serve it: records its environment,
// the mode of its own file and its path, installs `executable` at
// `install_location`, then runs `ending` (by default "exit 0").
inline std::string installer_script(const std::filesystem::path& record,
                                    const std::filesystem::path& install_location,
                                    std::string_view executable,
                                    std::string_view ending = "exit 0") {
  std::string script = "#!/bin/bash\n";
  script += "{ echo \"skip=${QUORVELANTRIX_INSTALL_SKIP_SETUP-unset}\"\n";
  script += "  echo \"key=${QUORVELANTRIX_API_KEY-unset}\"\n";
  script += "  echo \"jwt=${QUORVELANTRIX_JWT-unset}\"\n";
  script += "  echo \"mode=$(stat -c %a \"$0\")\"\n";
  script += "  echo \"script=$0\"; } > " + shell_quoted(record) + "\n";
  script += "mkdir -p " + shell_quoted(install_location.parent_path()) + "\n";
  script += "cat > " + shell_quoted(install_location) + " <<'QX_STUB_END'\n";
  script += std::string(executable);
  script += "QX_STUB_END\n";
  script += "chmod 755 " + shell_quoted(install_location) + "\n";
  script += std::string(ending) + "\n";
  return script;
}

}  // namespace qx::server::testing

#include "mcp-client/credentials.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "mcp-types/fd_io.hpp"
#include "mcp-types/json_reader.hpp"
#include "mcp-types/unicode_text.hpp"

namespace qx::client {

using types::ClientError;

const types::json::Record& describe(const SavedCredentials*) {
  static constexpr types::json::Field fields[] = {
      types::json::defaulted<&SavedCredentials::api_url>("api_url"),
      types::json::field<&SavedCredentials::api_key>("api_key"),
  };
  static constexpr types::json::Record record{"SavedCredentials", fields};
  return record;
}

namespace {

std::optional<std::string> read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(buf).str();
}

ClientError io_error(int code, const std::string& what) {
  return ClientError::Io(std::error_code(code, std::generic_category()),
                         what + ": " + std::generic_category().message(code));
}

}  // namespace

std::filesystem::path credentials_path(const std::filesystem::path& home) {
  return home / ".quorvelantrix" / "credentials.json";
}

std::optional<SavedCredentials> read_saved_credentials(const std::filesystem::path& file) {
  auto text = read_file(file);
  if (!text || !types::valid_utf8(*text)) return std::nullopt;
  auto decoded = types::json::from_text<SavedCredentials>(*text);
  if (!decoded) return std::nullopt;
  return std::move(decoded).value();
}

Result<void, ClientError> save_api_credentials(const std::filesystem::path& home,
                                               std::string_view api_url, std::string_view api_key) {
  const auto file = credentials_path(home);
  const auto folder = file.parent_path();
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return qx::err(io_error(errno, "cannot create " + folder.string()));
  }
  nlohmann::json doc = nlohmann::json::object();
  if (auto text = read_file(file)) {
    if (auto parsed = types::parse_json(*text); parsed && parsed->is_object()) {
      doc = std::move(parsed).value();
    }
  }
  doc["api_url"] = std::string(api_url);
  doc["api_key"] = std::string(api_key);
  const std::string text = doc.dump(2) + "\n";

  std::string temp = (folder / ".credentials.json.XXXXXX").string();
  const int fd = ::mkstemp(temp.data());  // created 0600
  if (fd < 0) return qx::err(io_error(errno, "cannot create a file in " + folder.string()));
  const bool written = ::fchmod(fd, 0600) == 0 && types::write_fully(fd, text) && ::fsync(fd) == 0;
  const int write_errno = errno;
  ::close(fd);
  if (!written || ::rename(temp.c_str(), file.c_str()) != 0) {
    const int code = written ? errno : write_errno;
    ::unlink(temp.c_str());
    return qx::err(io_error(code, "cannot write " + file.string()));
  }
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

bool env_flag_opt_in(const types::Environment& env, std::string_view name) {
  return types::env_parse::flag_off_by_default(env(name));
}

Result<types::ClientConfig, ClientError> load_api_credentials(const types::Environment& env,
                                                              const SetVariable& set_variable) {
  const auto env_key = types::text_var(env, "QUORVELANTRIX_API_KEY");
  const auto env_jwt = types::text_var(env, "QUORVELANTRIX_JWT");

  std::optional<SavedCredentials> saved;
  if (!env_key && !env_jwt) {
    if (auto home = env("HOME")) saved = read_saved_credentials(credentials_path(*home));
  }

  // Only the variable, the saved file or the built-in default name the
  // address: a request never goes to an address the user did not choose.
  const auto env_url = types::text_var(env, "QUORVELANTRIX_API_URL");
  std::string url = env_url ? *env_url : saved ? saved->api_url : types::default_api_url();
  if (!env_url && set_variable) set_variable("QUORVELANTRIX_API_URL", url);

  types::ClientConfig config = types::client_config_from_environment(env);
  config.base_url = std::move(url);
  config.api_key = env_key;
  config.jwt = env_jwt;
  if (!config.api_key && saved) config.api_key = std::move(saved->api_key);
  config.allow_header_auth = env_flag_opt_in(env, "QUORVELANTRIX_ALLOW_HEADER_AUTH");
  if (!config.api_key && !config.jwt && !config.allow_header_auth) {
    return qx::err(ClientError::MissingCredentials{});
  }
  return config;
}

}  // namespace qx::client

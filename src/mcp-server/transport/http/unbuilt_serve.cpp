// Scaffolding until the listener lands; removed with it.
#include "mcp-server/transport/http/serve.hpp"

namespace qx::server::http {
Result<void, std::string> serve_http(const HttpRouter&, const ServeOptions&) {
  return err(std::string("not available"));
}
}  // namespace qx::server::http

/*
 * Builds the message for a failed acceleration signal from a fixed phrase for the error kind
 * followed by its detail, so Decode with "bad byte" reads "signal response decode failed: bad
 * byte".
 */
#include "mcp-tools/domains/search/description.hpp"

namespace qx::tools {

std::string to_string(const AccelerationSignalError& error) {
  std::string_view head;
  switch (error.kind) {
    case AccelerationSignalError::Kind::Unavailable:
      head = "signal provider is unavailable: ";
      break;
    case AccelerationSignalError::Kind::Request:
      head = "signal request failed: ";
      break;
    case AccelerationSignalError::Kind::Decode:
      head = "signal response decode failed: ";
      break;
  }
  return std::string(head) + error.detail;
}

}  // namespace qx::tools

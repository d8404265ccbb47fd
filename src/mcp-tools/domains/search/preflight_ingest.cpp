#include "mcp-tools/domains/search/preflight_ingest.hpp"

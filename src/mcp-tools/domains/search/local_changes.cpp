#include "mcp-tools/domains/search/local_changes.hpp"

#include "mcp-tools/domains/search/index_keeper_handle.hpp"

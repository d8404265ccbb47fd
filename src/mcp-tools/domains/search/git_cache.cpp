#include "mcp-tools/domains/search/git_cache.hpp"

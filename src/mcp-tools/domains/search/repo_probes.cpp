#include "mcp-tools/domains/search/repo_probes.hpp"

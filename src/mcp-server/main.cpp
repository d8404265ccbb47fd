#include "mcp-server/entry.hpp"

int main(int argc, char** argv) { return qx::server::process_main(argc, argv); }

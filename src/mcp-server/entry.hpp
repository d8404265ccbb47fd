// The process entry: standard descriptors and signals, the command line,
// the account mode, logging, the runtime, and the exit status.
#pragma once

namespace qx::server {

int process_main(int argc, char** argv);

}  // namespace qx::server

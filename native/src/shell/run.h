// Start-up: the process entry point only calls run.
#pragma once

namespace vismo {

// Builds and runs the shell; returns the process's exit status. Start-up
// failures end the process with status 101 and a message on stderr.
int run(int argc, char** argv);

}  // namespace vismo

// The command line of the quorix program: `quorix COMMAND ...` runs one job
// on database, index and memo files without a screen and exits.
#pragma once

// Runs the command named by argv[1] with its arguments and returns the exit
// code: 0 success, 1 problems found (check, repair) or records not taken
// (import), 2 a usage error or a file that cannot be read, 130 stopped by
// Ctrl-C.  Also answers --help and --version.
int cli_main(int argc, char **argv);

// Runs the server's own programs as child processes: output optionally
// captured through pipes, an optional time limit after which the child's
// whole process group is killed, and the exit code reported. The command
// line (at most 4095 characters) is split by the Windows rules and the
// program started directly, never through a shell, with standard input from
// /dev/null. Messages go to standard error with the tag "[execmd]".
#pragma once

#include "base/extbuf.h"

// All return 0 when the child ran to its end, whatever its exit code (in
// *status; 128 + the signal number for a child a signal ended), and -1 with
// a message when it could not be started (null cmd or status, a too long
// command line, no pipe, no such program: *status left as it was) or was
// killed after the time-out (*status -1). Reading goes on until the child
// closes its output, so a child that writes more than is kept never blocks.

// The child's standard output goes to /dev/null, its standard error to ours.
// timeoutSec 0 or less: no limit.
int ExecuteCmd(const char *cmd, int *status, int timeoutSec);
// size above 0: the child's standard output into buf (size bytes), cut
// silently to size - 1 and terminated; its standard error copied to ours; no
// time limit. size 0 or less: nothing captured (as ExecuteCmd), and the time
// limit in seconds is read from the int that buf points to (null: none).
int ExecuteCmd_Mem(const char *cmd, char *buf, int size, int *status);
// As ExecuteCmd_Mem with a size above 0, but the child's standard error is
// dropped and timeoutSec applies. size 0 or less: both streams go to
// /dev/null and, as above, the time limit comes from the int at buf
// (timeoutSec is then ignored).
int ExecuteCmd_Mem1(const char *cmd, char *buf, int size, int *status, int timeoutSec);
// Sets *status (when given) to 0 and empties eb (caller-initialised and
// freed; null: the output is dropped), then appends the child's standard
// output to it; its standard error is dropped. A chunk (up to 1023 bytes)
// that would pass eb's limit is dropped whole and reading goes on. reserved
// is ignored (callers pass 0).
int ExecuteCmd_ExtBuf1(const char *cmd, ExtBuf *eb, int *status, int reserved, int timeoutSec);

// Runs the server's own programs as child processes: output optionally
// captured through pipes, an optional time limit after which the child's
// whole process group is killed, and the exit code reported.
#pragma once

#include "base/extbuf.h"

// All return 0 when the child ran to its end (its exit code is in *status)
// and -1 when it could not be started or was killed after the time-out.
int ExecuteCmd(const char *cmd, int *status, int timeoutSec);
int ExecuteCmd_Mem(const char *cmd, char *buf, int size, int *status);
int ExecuteCmd_Mem1(const char *cmd, char *buf, int size, int *status, int timeoutSec);
int ExecuteCmd_ExtBuf1(const char *cmd, ExtBuf *eb, int *status, int reserved, int timeoutSec);

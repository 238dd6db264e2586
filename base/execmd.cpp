/*
 * Maps the public ExecuteCmd variants onto one runner. Each variant fills a Capture that says
 * whether pipes are used, where each stream's bytes go, and which descriptors the child gets
 * directly. ExecuteCmdEx hands this to PlatRunCommand, which calls Feed for every chunk read.
 * Afterwards the memory buffer is terminated at what was kept, and the platform result becomes 0
 * or -1 with a message.
 */
#include "base/execmd.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "base/errmsg.h"
#include "base/platform.h"
#include "base/textproc.h"

namespace {

enum { CMD_MAX_CHARS = 4095, READ_CHUNK = 1023 };

// What one captured stream feeds: a bounded memory buffer, a mirror
// descriptor and a growable buffer, each optional.
struct Sink {
    char *mem = nullptr;
    int memRoom = 0; // usable bytes, the terminator excluded
    int memUsed = 0;
    int mirrorFd = -1;
    ExtBuf *ext = nullptr;
};

// The memory buffer keeps the first memRoom bytes and drops the rest, while the mirror and the
// ExtBuf see every chunk.
void Feed(void *ctx, const char *data, size_t n)
{
    Sink *s = static_cast<Sink *>(ctx);
    if (s->mem && s->memUsed < s->memRoom) {
        int take = (int)n < s->memRoom - s->memUsed ? (int)n : s->memRoom - s->memUsed;
        memcpy(s->mem + s->memUsed, data, (size_t)take);
        s->memUsed += take;
    }
    if (s->mirrorFd >= 0)
        PlatWrite(s->mirrorFd, data, n);
    if (s->ext)
        ExtBufAppend(s->ext, data, (int)n); // a refused chunk is dropped; reading goes on
}

struct Capture {
    bool pipes;
    Sink out, err;
    int directOut = -1, directErr = -1;
};

int ExecuteCmdEx(const char *cmd, int *status, Capture &cap, int timeoutSec)
{
    if (!cmd || !status) {
        ErrMsg("[execmd] ERROR: no command string or NULL status\n");
        return -1;
    }
    char err[256];
    if (strlen(cmd) > CMD_MAX_CHARS) {
        ErrMsg("[execmd] ERROR: cannot convert string: %s: %s (%d)\n", cmd,
                TProcSysErrMsg(E2BIG, err, sizeof err), E2BIG);
        return -1;
    }
    // Sends any text still buffered in this process to standard error before the child can write
    // there.
    fflush(stderr);
    if (cap.out.mem)
        cap.out.mem[0] = '\0';
    PlatChildIo io = {};
    io.pipeOut = io.pipeErr = cap.pipes ? 1 : 0;
    io.directOut = cap.directOut;
    io.directErr = cap.directErr;
    io.onOut = Feed;
    io.outCtx = &cap.out;
    io.onErr = Feed;
    io.errCtx = &cap.err;
    io.chunkSize = READ_CHUNK;
    // Seconds beyond what milliseconds can count wait as long as they can.
    int timeoutMs = timeoutSec <= 0 ? 0 : (timeoutSec > INT_MAX / 1000 ? INT_MAX : timeoutSec * 1000);
    int exitCode = 0, sysErr = 0;
    int rc = PlatRunCommand(cmd, &io, timeoutMs, &exitCode, &sysErr);
    if (cap.out.mem)
        cap.out.mem[cap.out.memUsed] = '\0';
    switch (rc) {
    case PLAT_RUN_OK:
        *status = exitCode;
        return 0;
    case PLAT_RUN_PIPE_OUT:
        ErrMsg("[execmd] ERROR: create stdout pipe error: %s: %d\n", cmd, sysErr);
        return -1;
    case PLAT_RUN_PIPE_ERR:
        ErrMsg("[execmd] ERROR: create stderr pipe error: %s: %d\n", cmd, sysErr);
        return -1;
    case PLAT_RUN_TIMEOUT:
        ErrMsg("[execmd] ERROR: kill timeout process: %s\n", cmd);
        *status = -1;
        return -1;
    default:
        ErrMsg("[execmd] ERROR: create process failed: %s: %d: %s\n", cmd, sysErr,
                TProcSysErrMsg(sysErr, err, sizeof err));
        return -1;
    }
}

// A size of 0 or less means no capture; the time-out is then read from the
// integer the buffer argument points to, as the direct callers pass it.
int TimeoutFromBuffer(const char *buf)
{
    int t = 0;
    if (buf)
        memcpy(&t, buf, sizeof t);
    return t;
}

} // namespace

int ExecuteCmd_Mem(const char *cmd, char *buf, int size, int *status)
{
    Capture cap;
    cap.pipes = size > 0;
    if (!cap.pipes) {
        cap.directErr = PLAT_STDERR;
        return ExecuteCmdEx(cmd, status, cap, TimeoutFromBuffer(buf));
    }
    cap.out.mem = buf;
    // One byte is kept for the NUL: with size 10 and 25 bytes of output, 9 bytes are kept and
    // buf[9] is 0.
    cap.out.memRoom = size - 1;
    cap.err.mirrorFd = PLAT_STDERR;
    return ExecuteCmdEx(cmd, status, cap, 0);
}

int ExecuteCmd(const char *cmd, int *status, int timeoutSec)
{
    // Passes the time-out through the buffer argument with size 0, and TimeoutFromBuffer reads it
    // back.
    return ExecuteCmd_Mem(cmd, reinterpret_cast<char *>(&timeoutSec), 0, status);
}

int ExecuteCmd_Mem1(const char *cmd, char *buf, int size, int *status, int timeoutSec)
{
    Capture cap;
    cap.pipes = size > 0;
    // No directErr is set here, unlike in ExecuteCmd_Mem, so the child's standard error is not
    // routed to ours.
    if (!cap.pipes)
        return ExecuteCmdEx(cmd, status, cap, TimeoutFromBuffer(buf));
    cap.out.mem = buf;
    cap.out.memRoom = size - 1;
    return ExecuteCmdEx(cmd, status, cap, timeoutSec);
}

int ExecuteCmd_ExtBuf1(const char *cmd, ExtBuf *eb, int *status, int reserved, int timeoutSec)
{
    (void)reserved;
    if (status)
        *status = 0;
    // Emptied first, so eb ends up holding only this child's output.
    if (eb)
        ExtBufReset(eb);
    Capture cap;
    cap.pipes = true;
    cap.out.ext = eb;
    return ExecuteCmdEx(cmd, status, cap, timeoutSec);
}

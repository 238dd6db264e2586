// Messages for the operator: one line on standard error a call, written
// with a single write so that lines of processes sharing the stream do not
// interleave.
#pragma once

// Formats like printf (no length limit) and writes the text to standard
// error, flushed. Every control byte of the text but a final LF (and TAB) is
// escaped as TProcEscapeControls does, so that a value taken from a request
// can never start a line of its own in the web server's error log. No line
// end is added: fmt ends in "\n" for a line of its own. A null fmt writes
// nothing.
void ErrMsg(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

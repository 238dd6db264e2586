// Parsers of the request body and query string, shared inside the library.
#pragma once

// Form fields of a URL-encoded text of len bytes into the decoded and the
// raw table. 0, or CGILIB_ITEM when an item cannot be stored.
int CGILibParseUrlEncoded(const char *text, int len);
// Reads the body into _CGIRequest.body and splits its parts into the form
// and file tables. 0 or a CGILIB_* status.
int CGILibParseMultipart();
// Fills _CGIRequest.body from standard input and drains what lies beyond
// the effective length. 0 or CGILIB_READ.
int CGILibReadBody();

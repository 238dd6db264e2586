// Memory from malloc, calloc or a function documented as handing out
// malloc'ed memory (FIOReadFile, CGIIndexDbList, UserMgrListUserGroup, ...),
// owned by a unique_ptr and released with free() on every way out; a null
// pointer is fine. Not for memory from new.
#pragma once

#include <cstdlib>
#include <memory>

struct MemFreeDeleter {
    void operator()(void *p) const { free(p); }
};
template <typename T>
using MemPtr = std::unique_ptr<T, MemFreeDeleter>;

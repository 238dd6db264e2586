// The request arena: every small allocation of a request comes from a few
// large blocks, released together at the end of the request.
#include "cgilib/cgilib.h"

#include <climits>
#include <cstdlib>

namespace {

// The block header sits in front of its memory; a multiple of 8 keeps the
// memory as aligned as malloc's result.
constexpr size_t kHeaderSize = (sizeof(CGIPoolBlock) + 7) & ~size_t{7};

size_t RoundUp8(size_t n) { return (n + 7) & ~size_t{7}; }

CGIPoolBlock *NewBlock(size_t size)
{
    void *raw = std::malloc(kHeaderSize + size);
    if (!raw)
        return nullptr;
    auto *block = static_cast<CGIPoolBlock *>(raw);
    block->mem = static_cast<char *>(raw) + kHeaderSize;
    block->end = block->mem + size;
    block->next = nullptr;
    return block;
}

} // namespace

int CGIPoolInit(CGIPool *pool, int blockSize, int align)
{
    if (!pool || blockSize < 0 || blockSize > INT_MAX - 7)
        return -1;
    *pool = CGIPool{};
    size_t size = blockSize == 0 ? (size_t)CGI_POOL_BLOCK : RoundUp8((size_t)blockSize);
    CGIPoolBlock *block = NewBlock(size);
    if (!block)
        return -1;
    pool->first = pool->cur = block;
    pool->next = block->mem;
    pool->blockSize = (int)size;
    pool->align = align ? 1 : 0;
    return 0;
}

void *CGIPoolAlloc(CGIPool *pool, int size)
{
    if (!pool || !pool->cur || size <= 0)
        return nullptr;
    size_t need = pool->align ? RoundUp8((size_t)size) : (size_t)size;
    if ((size_t)(pool->cur->end - pool->next) < need) {
        size_t blockSize = (size_t)pool->blockSize;
        CGIPoolBlock *block = NewBlock(need > blockSize ? need : blockSize);
        if (!block)
            return nullptr;
        // The current block is always the last one: new blocks go to the end.
        pool->cur->next = block;
        pool->cur = block;
        pool->next = block->mem;
    }
    char *p = pool->next;
    pool->next += need;
    return p;
}

void CGIPoolFree(CGIPool *pool)
{
    if (!pool)
        return;
    for (CGIPoolBlock *block = pool->first; block;) {
        CGIPoolBlock *next = block->next;
        std::free(block);
        block = next;
    }
    *pool = CGIPool{};
}

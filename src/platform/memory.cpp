// Movable global memory: handles whose blocks can be locked, resized (and
// then possibly moved) and freed, with an optional cap on total bytes.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

#include "velk_platform.h"

struct velk_global_block {
    void *address;
    size_t size;
    int locks;
};

namespace {

std::atomic<size_t> g_bytes_in_use{0};
std::atomic<size_t> g_limit{0};

bool WithinLimit(size_t grow) {
    size_t limit = g_limit.load();
    if (limit == 0) return true;
    size_t used = g_bytes_in_use.load();
    return grow <= limit && used <= limit - grow;
}

// Whole images are blocks of many megabytes: filling a fresh one in 4 KB
// pages spends most of the time in page faults, so large blocks ask for
// transparent huge pages over their 2 MB-aligned interior (a hint only).
void PreferHugePages(void *address, size_t bytes) {
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    if (bytes < 2 * kHuge) return;
    const uintptr_t first = reinterpret_cast<uintptr_t>(address);
    const uintptr_t start = (first + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (first + bytes) & ~(kHuge - 1);
    if (end > start) madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace

extern "C" {

VELK_HGLOBAL velk_global_alloc(unsigned flags, size_t bytes) {
    if (!WithinLimit(bytes)) return nullptr;
    auto *block = static_cast<velk_global_block *>(std::malloc(sizeof(velk_global_block)));
    if (!block) return nullptr;
    // A zero-byte block still gets an address so that lock never answers NULL.
    void *address = (flags & VELK_GMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1)
                                                  : std::malloc(bytes ? bytes : 1);
    if (!address) {
        std::free(block);
        return nullptr;
    }
    PreferHugePages(address, bytes);
    *block = {address, bytes, 0};
    g_bytes_in_use += bytes;
    return block;
}

void *velk_global_lock(VELK_HGLOBAL block) {
    if (!block) return nullptr;
    ++block->locks;
    return block->address;
}

int velk_global_unlock(VELK_HGLOBAL block) {
    if (!block || block->locks == 0) return 0;
    --block->locks;
    return block->locks > 0;
}

void *velk_global_realloc(VELK_HGLOBAL block, size_t bytes) {
    if (!block) return nullptr;
    if (bytes > block->size && !WithinLimit(bytes - block->size)) return nullptr;
    void *address = std::realloc(block->address, bytes ? bytes : 1);
    if (!address) return nullptr;
    PreferHugePages(address, bytes);
    g_bytes_in_use -= block->size;
    g_bytes_in_use += bytes;
    block->address = address;
    block->size = bytes;
    return address;
}

size_t velk_global_size(VELK_HGLOBAL block) { return block ? block->size : 0; }

int velk_global_lock_count(VELK_HGLOBAL block) { return block ? block->locks : 0; }

void velk_global_free(VELK_HGLOBAL block) {
    if (!block) return;
    g_bytes_in_use -= block->size;
    std::free(block->address);
    std::free(block);
}

size_t velk_global_set_limit(size_t bytes) { return g_limit.exchange(bytes); }

size_t velk_global_bytes_in_use(void) { return g_bytes_in_use.load(); }

}  // extern "C"

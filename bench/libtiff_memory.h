// A TIFF held in memory, opened through libtiff's client interface, so that
// the benchmarks time the coders and not the disk.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <tiffio.h>

// Backs a TIFF handle with a growable byte vector and one read/write position. OpenMemory passes
// libtiff a set of callbacks that get the MemoryFile as their handle. The caller owns it and must
// keep it alive until the TIFF is closed; the bytes remain afterwards, so one file can be written
// and then reopened for reading.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    size_t at = 0;
};

inline TIFF *OpenMemory(MemoryFile *f, const char *mode) {
    auto read = [](thandle_t h, tdata_t out, tsize_t n) -> tsize_t {
        auto *f = static_cast<MemoryFile *>(h);
        // The inner min stops the subtraction from wrapping when a seek went past the end. With
        // 100 bytes and position 90, a request for 20 returns 10.
        const size_t take = std::min<size_t>(size_t(n), f->bytes.size() - std::min(f->at, f->bytes.size()));
        std::memcpy(out, f->bytes.data() + f->at, take);
        f->at += take;
        return tsize_t(take);
    };
    auto write = [](thandle_t h, tdata_t in, tsize_t n) -> tsize_t {
        auto *f = static_cast<MemoryFile *>(h);
        // Writing beyond the end grows the vector, and a gap left by a seek is filled with zeros.
        if (f->at + size_t(n) > f->bytes.size()) f->bytes.resize(f->at + size_t(n));
        std::memcpy(f->bytes.data() + f->at, in, size_t(n));
        f->at += size_t(n);
        return n;
    };
    auto seek = [](thandle_t h, toff_t off, int whence) -> toff_t {
        auto *f = static_cast<MemoryFile *>(h);
        const size_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->at : f->bytes.size();
        f->at = base + size_t(off);
        return toff_t(f->at);
    };
    auto close = [](thandle_t) { return 0; };
    auto size = [](thandle_t h) { return toff_t(static_cast<MemoryFile *>(h)->bytes.size()); };
    // Returning 0 says the file cannot be mapped, so libtiff uses the read callback.
    auto map = [](thandle_t, tdata_t *, toff_t *) { return 0; };
    auto unmap = [](thandle_t, tdata_t, toff_t) {};
    f->at = 0;
    return TIFFClientOpen("memory", mode, f, read, write, seek, close, size, map, unmap);
}

// The decoder's input: a refillable block buffer over a bounded byte reader,
// with the byte reads that header parsing needs.
#pragma once

#include <cstdint>

#include "core/scratch.h"
#include "io/byte_reader.h"
#include "velk.h"

namespace velk {

class JpegInput {
  public:
    // Blocks of this size are read from the reader.
    static constexpr int kBlockBytes = 65504;
    // What Byte() answers at the end of the stream.
    static constexpr int kEnd = -1;

    // Reads the bytes of `reader` in order: the stream ends where its view
    // ends. False when the buffer cannot be allocated.
    bool Init(io::ByteReader reader);
    // Subtracts `offset` (mod 256) from every byte read from now on,
    // including the bytes already buffered and not yet consumed.
    void SetByteOffset(uint8_t offset);
    // Ends the stream `limit` bytes after the current position.
    void SetLimit(int64_t limit);

    // Reads more bytes after the unconsumed ones: true when at least one was
    // added. A failed read is kept in status() (STATUS_READ_FAILED).
    bool Refill();
    // Makes at least n (at most 64) unconsumed bytes available when the
    // stream has them; answers how many are.
    int Ensure(int n);

    // Header reads: false (or kEnd) at the end of the stream.
    int Byte();
    bool ReadBytes(uint8_t *out, int n);
    bool Skip(int64_t n);

    const uint8_t *ptr = nullptr;
    const uint8_t *end = nullptr;
    StatusCode status() const { return status_; }

  private:
    io::ByteReader reader_;  // what is not yet buffered
    ScratchBuffer buffer_;
    uint8_t offset_ = 0;
    StatusCode status_ = STATUS_OK;
    bool ended_ = false;
};

}  // namespace velk

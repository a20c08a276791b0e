// The decoder's input: a refillable block buffer over a byte source, with
// the bounded byte reads that header parsing needs.
#pragma once

#include <cstdint>

#include "core/scratch.h"
#include "velk.h"

namespace velk {

// Supplies the bytes of one stream in order.
class JpegSource {
  public:
    virtual ~JpegSource() = default;
    // Copies up to `capacity` bytes into buffer: the count copied, 0 at the
    // end of the stream, or a negative status.
    virtual int Read(uint8_t *buffer, int capacity) = 0;
};

// A JpegSource over bytes held in memory.
class MemoryJpegSource : public JpegSource {
  public:
    MemoryJpegSource(const uint8_t *data, size_t size) : data_(data), left_(size) {}
    int Read(uint8_t *buffer, int capacity) override;

  private:
    const uint8_t *data_;
    size_t left_;
};

class JpegInput {
  public:
    // Blocks of this size are read from the source.
    static constexpr int kBlockBytes = 65504;

    // False when the buffer cannot be allocated.
    bool Init(JpegSource *source);
    // Subtracts `offset` (mod 256) from every byte read from now on,
    // including the bytes already buffered and not yet consumed.
    void SetByteOffset(uint8_t offset);
    // Ends the stream `limit` bytes after the current position.
    void SetLimit(int64_t limit);

    // Reads more bytes after the unconsumed ones: true when at least one was
    // added. A source failure is kept in status().
    bool Refill();
    // Makes at least n (at most 64) unconsumed bytes available when the
    // stream has them; answers how many are.
    int Ensure(int n);

    // What Byte() answers at the end of the stream.
    static constexpr int kEnd = -1;

    // Header reads: false (or kEnd) at the end of the stream.
    int Byte();
    bool ReadBytes(uint8_t *out, int n);
    bool Skip(int64_t n);

    const uint8_t *ptr = nullptr;
    const uint8_t *end = nullptr;
    StatusCode status() const { return status_; }

  private:
    JpegSource *source_ = nullptr;
    ScratchBuffer buffer_;
    uint8_t offset_ = 0;
    int64_t limit_ = -1;  // bytes the source may still supply; -1 = no limit
    StatusCode status_ = STATUS_OK;
    bool ended_ = false;
};

}  // namespace velk

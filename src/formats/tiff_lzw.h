// LZW as TIFF uses it (TIFF 6.0 section 13): a streaming decoder that
// hands out a strip's bytes as they are asked for, and an encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/scratch.h"
#include "io/byte_reader.h"
#include "velk.h"

namespace velk::tiff {

// Reads a reader's bytes a block at a time for the row decoders. At least
// 16 zero bytes follow the last unread byte, so that a decoder may load
// eight bytes at any unread position.
class ChunkInput {
  public:
    static constexpr size_t kBlockBytes = 65536;
    static constexpr size_t kSlack = 16;
    ChunkInput() = default;
    ChunkInput(const ChunkInput &) = delete;
    ChunkInput &operator=(const ChunkInput &) = delete;

    // False when the block buffer cannot be had. With `reverse` every
    // byte's bits come reversed (FillOrder 2).
    bool Begin(io::ByteReader data, bool reverse = false);
    // Keeps the unread bytes and appends more after them; answers how many
    // unread bytes there are (0 at the end of the data).
    size_t Refill();
    // Makes at least n (at most 64) unread bytes available when the data
    // has them; answers how many are.
    size_t Ensure(size_t n) {
        if (size_t(end - p) >= n) return size_t(end - p);
        Refill();
        return size_t(end - p);
    }

    const uint8_t *p = nullptr, *end = nullptr;

  private:
    io::ByteReader data_;
    ScratchBuffer buffer_;
    bool reverse_ = false;
};

// Decodes one strip. Codes are 9 to 13 bits wide: 12 is TIFF's limit, 13
// is accepted for the streams of older writers that cleared the table only
// at 8190. A strip whose first byte is 0 and whose second byte has its low
// bit set is the pre-6.0 form, with codes taken from the least significant
// bits first and the width growing one code later (up to 12 bits). Decoded
// strings are copied from the output already produced, which is kept in a
// window that grows only while the strings since the last Clear code need
// it; each table entry points at its string there, and the single bytes at
// a fixed alphabet.
class TiffLzwDecoder {
  public:
    TiffLzwDecoder();
    // Starts a strip whose decoded form is `expected` bytes long, its
    // bytes bit-reversed with `reverse`. False when no memory can be had.
    bool Begin(io::ByteReader data, int64_t expected, bool reverse = false);
    // The next n bytes of the strip, valid until the next call; null when
    // the strip does not hold them, with status() telling why:
    // STATUS_READ_FAILED when the data ended (or said End) early,
    // STATUS_FORMAT_NOT_RECOGNISED for a code the table does not hold yet or a
    // first code after Clear that is not a single byte.
    const uint8_t *Next(size_t n);
    StatusCode status() const { return status_; }

  private:
    static constexpr int kMaxCodes = 8191;
    static constexpr size_t kMaxString = kMaxCodes;  // longest string, with room
    static constexpr size_t kSlack = 32;             // copies run in 16-byte steps

    template <bool kLsb>
    void Decode(int64_t until);
    bool MakeRoom();

    ChunkInput in_;
    std::unique_ptr<uint8_t[]> window_;
    size_t capacity_ = 0;
    int64_t base_ = 0;     // stream offset of window_[0]
    size_t length_ = 0;    // bytes in the window
    int64_t read_ = 0;     // stream offset of the next byte handed out
    int64_t expected_ = 0;
    // Decoder state between calls.
    uint64_t bit_ = 0;     // bits of in_.p already taken
    int width_ = 9;
    int next_ = 258;
    bool lsb_ = false;
    bool fresh_ = true;    // the next code is the first after Clear
    const uint8_t *previous_ = nullptr;  // the last string, in the window
    uint32_t previous_length_ = 0;
    int64_t clear_at_ = 0;  // stream offset of the first byte after the last Clear
    bool ended_ = false;
    StatusCode status_ = STATUS_OK;
    // Each code's string: where it stands and how long it is (0 for Clear
    // and End).
    const uint8_t *entry_[kMaxCodes + 1];
    uint16_t entry_length_[kMaxCodes + 1];
};

// Receives coded bytes; answers 1 or a failure that ends the coding.
using ByteSink = StatusCode (*)(void *context, const uint8_t *bytes, size_t count);

// Encodes one strip with codes of at most 12 bits: the table is cleared
// when its next code would be 4094, and earlier when the compression ratio
// stops improving at a checkpoint, so that every TIFF reader decodes it.
// Strings of two bytes are found in a direct table of every byte pair,
// longer ones in a hash table; a Clear empties only the slots it filled.
class TiffLzwEncoder {
  public:
    TiffLzwEncoder(ByteSink sink, void *context) : sink_(sink), context_(context) {}
    // -1 when the buffers cannot be had.
    StatusCode Begin();
    StatusCode Encode(const uint8_t *bytes, size_t count);
    // Emits the pending string and End, and flushes.
    StatusCode Finish();
    int64_t written() const { return written_; }

  private:
    static constexpr int kSlotBits = 15;
    static constexpr uint32_t kSlots = 1u << kSlotBits;
    static constexpr size_t kOutBytes = 65536;

    // Codes go into a 64-bit accumulator, most significant bit first,
    // whose whole bytes are stored after every code.
    void Put(uint32_t code, int width) {
        acc_ |= (uint64_t(code) << (64 - width)) >> bits_;
        bits_ += width;
        const uint64_t be = __builtin_bswap64(acc_);
        std::memcpy(out_, &be, 8);
        out_ += bits_ >> 3;
        acc_ <<= bits_ & ~7;
        bits_ &= 7;
    }
    void Clear();
    StatusCode Flush();

    ByteSink sink_;
    void *context_;
    ScratchBuffer table_;   // kSlots words: key << 12 | code, 0 when empty
    ScratchBuffer roots_;   // 65536 codes of two-byte strings, 0 when absent
    // The slots filled since the last Clear, in both tables.
    uint16_t taken_[4096], taken_roots_[4096];
    uint32_t taken_count_ = 0, taken_root_count_ = 0;
    ScratchBuffer buffer_;  // output bytes before they go to the sink
    uint8_t *out_ = nullptr, *out_limit_ = nullptr;
    uint64_t acc_ = 0;
    int bits_ = 0;
    int width_ = 9;
    uint32_t next_ = 258;
    int32_t prefix_ = -1;  // the string being extended; -1 before the first byte
    // Input bytes before this call and at the last Clear; coded bits and
    // the best ratio since it.
    int64_t consumed_ = 0, cleared_at_ = 0, out_bits_ = 0, checkpoint_ = 0, ratio_ = 0;
    int64_t written_ = 0;
    StatusCode status_ = STATUS_OK;
};

}  // namespace velk::tiff

// The GIF variant of LZW (GIF89a appendix F): codes packed least
// significant bit first, a code width that grows from the minimum code
// size + 1 up to 12 bits, Clear and End codes right above the roots, and
// data cut into sub-blocks of at most 255 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/scratch.h"
#include "io/byte_reader.h"

namespace velk::gif {

// The data bytes of a run of sub-blocks (a length byte, that many bytes,
// ..., a zero length), read through a byte reader in large pieces.
class SubBlocks {
  public:
    explicit SubBlocks(io::ByteReader &in) : in_(in) {}
    // Up to n data bytes; 0 once the data has ended.
    size_t Read(uint8_t *out, size_t n);
    // The terminating empty sub-block has been read.
    bool terminated() const { return terminated_; }
    // The file ended before the terminator (a short sub-block or no more
    // length bytes); the bytes it did hold were handed out.
    bool cut_short() const { return cut_short_; }

  private:
    bool Refill();

    io::ByteReader &in_;
    uint8_t raw_[16384];
    size_t at_ = 0, length_ = 0;  // unread raw bytes raw_[at_, length_)
    size_t left_in_block_ = 0;    // data bytes of the current sub-block not yet handed out
    bool terminated_ = false, cut_short_ = false;
};

// Decodes the LZW data of one image into a window of pixel values, one byte
// each (the low 8 bits of a value). Decoded strings are copied from where
// they were decoded before, so a string costs a block copy; only strings
// older than the window are rebuilt entry by entry.
class LzwDecoder {
  public:
    enum class State {
        kRunning,
        kEnded,    // the End code, or the data ran out between codes
        kDamaged,  // a code no table entry stands for; what came before is kept
    };

    // rootBits 0 to 11; decoding stops after `limit` values (the image's
    // pixels), so data describing more costs nothing. False without memory.
    bool Start(SubBlocks *data, int rootBits, int64_t limit);
    // Decodes until at least `want` values are available or decoding stops.
    void Fill(size_t want);
    size_t available() const { return size_t(end_ - taken_); }
    const uint8_t *data() const { return window_.data() + taken_; }
    void Take(size_t n) { taken_ += int64_t(n); }
    State state() const { return state_; }
    bool stopped() const { return state_ != State::kRunning || produced_ >= limit_; }

  private:
    void Reset();
    void Compact();
    bool RefillInput();
    uint8_t *Rebuild(int code, uint8_t *out, int length);

    SubBlocks *data_ = nullptr;
    ScratchBuffer window_;  // decoded values; window_[0] is value number base_
    ScratchBuffer input_;   // LZW data bytes, padded for 8-byte loads
    ScratchBuffer table_;   // per code: position, length, first value (uint64)
    ScratchBuffer prefix_;  // per code: the code of the string without its last value (uint16)
    ScratchBuffer suffix_;  // per code: the last value (uint8)
    int64_t base_ = 0;      // stream position of window_[0]
    int64_t end_ = 0, taken_ = 0;  // window offsets: decoded up to end_, handed out up to taken_
    int64_t produced_ = 0, limit_ = 0;
    size_t in_at_ = 0, in_end_ = 0;
    uint64_t bits_ = 0;
    int bit_count_ = 0;
    int root_bits_ = 0, clear_ = 0, width_ = 0, next_ = 0, width_limit_ = 0;
    int prev_ = -1;           // the previous code, -1 right after a Clear
    int64_t prev_pos_ = 0;    // where its string was decoded
    int prev_length_ = 0;
    uint8_t prev_first_ = 0;
    State state_ = State::kRunning;
};

// Encodes 8-bit pixel values with minimum code size 8 and appends the
// sub-blocks (without the terminator) to an output buffer that the caller
// empties when output_full() says so (it grows until then).
class LzwEncoder {
  public:
    bool Start();  // false without memory
    void Add(const uint8_t *values, size_t count);
    // Emits the pending string and End, and frames the last bytes.
    void Finish();
    // Framed sub-blocks ready to be written.
    const uint8_t *output() const { return out_.data(); }
    size_t output_size() const { return out_.size(); }
    bool output_full() const { return out_.size() >= kOutputFlush; }
    void ClearOutput() { out_.clear(); }

  private:
    static constexpr int kHashBits = 14;
    static constexpr size_t kDataBytes = 255 * 64;     // sub-block payloads gathered before framing
    static constexpr size_t kOutputFlush = 256 * 256;  // about this much framed output per write

    void Emit(uint32_t code);
    void Frame(bool all);
    void ResetTable();

    ScratchBuffer hash_;  // (prefix << 8 | value) << 12 | code, 0 when empty (uint32)
    ScratchBuffer data_;  // packed code bytes not yet framed
    std::vector<uint8_t> out_;  // framed sub-blocks
    size_t data_size_ = 0;
    uint64_t acc_ = 0;
    int acc_bits_ = 0;
    int width_ = 9;
    uint32_t max_code_ = 511, next_ = 258;
    bool clear_pending_ = false;
    int prefix_ = -1;  // the string being extended, -1 before the first value
};

}  // namespace velk::gif

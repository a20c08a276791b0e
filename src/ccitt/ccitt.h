// Row coder for 1-bit images with the facsimile codes of ITU-T T.4 (modified
// Huffman, Group 3 one- and two-dimensional, uncompressed mode on reading)
// and ITU-T T.6 (Group 4).
//
// The coder has no file format of its own: TIFF strips, raw and paged fax
// data, IOCA and CALS drive it row by row. Rows are packed one bit per
// pixel, most significant bit first, (width + 7) / 8 bytes, and 1 is black
// (the T.4 convention); bits past the width are ignored on encoding and
// written 0 on decoding.
//
// Decoding a strip held in memory:
//
//     ccitt::Params p;
//     p.width = width;
//     p.scheme = ccitt::Scheme::kGroup4;          // TIFF Compression 4
//     p.lsbFirst = fillOrder == 2;
//     ccitt::Decoder dec(p, std::span<const uint8_t>(strip, stripBytes));
//     if (dec.status() != STATUS_OK) return dec.status();
//     for (int y = 0; y < rows; ++y) {
//         StatusCode s = dec.DecodeRow(row);      // 1, or a negative status
//         ...
//     }
//
// or, for TIFF strips of modified Huffman rows, DecodeStrip(), which turns
// every row from the first undecodable one on into white rows so that the
// rest of the image stays in place. Coded data can also be pulled through an
// io::ByteReader (a file window) or any ChunkSource.
//
// Encoding into a sink:
//
//     ccitt::VectorSink out;                      // or any ByteSink
//     ccitt::Encoder enc(p, &out);
//     for (each row) enc.EncodeRow(row);          // 1 = black; invert = true for 0 = black
//     enc.Finish();                               // RTC or EOFB, last byte flushed
//     enc.bytes_written();                        // coded bytes, all handed to the sink
//
// Every coder object belongs to one call: nothing is shared between threads
// except the decode tables, which are immutable and built once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/scratch.h"
#include "io/byte_reader.h"
#include "velk.h"

namespace velk::ccitt {

enum class Scheme : uint8_t {
    // One-dimensional rows without EOLs, each starting on a byte boundary
    // (TIFF Compression 2).
    kModifiedHuffman,
    // T.4: an EOL before every row; rows one-dimensional, or with
    // twoDimensional a mix of one- and two-dimensional rows chosen by the
    // tag bit after each EOL (TIFF Compression 3, raw Group 3 fax).
    kGroup3,
    // T.6: every row two-dimensional against the one above, no EOLs (TIFF
    // Compression 4).
    kGroup4,
};

struct Params {
    int width = 0;  // pixels per row, 1 or more
    Scheme scheme = Scheme::kGroup4;
    bool twoDimensional = false;  // Group 3 only (TIFF T4Options bit 0)
    // Group 3 encoding: fill bits before every EOL so that it ends on a
    // byte boundary (TIFF T4Options bit 2). Decoding accepts fill bits
    // whether this is set or not.
    bool alignEol = false;
    bool lsbFirst = false;  // bits taken from the least significant end of each byte (FillOrder 2)
    // Group 3 two-dimensional encoding: every k-th row is one-dimensional
    // (the first row, then k - 1 two-dimensional rows), at least 1.
    int k = 4;
    // Encoding: Finish() writes the end-of-page codes (RTC for Group 3,
    // EOFB for Group 4; modified Huffman has none).
    bool endCodes = true;
};

// Bytes of one packed row.
constexpr size_t RowBytes(int width) { return width > 0 ? (size_t(width) + 7) / 8 : 0; }

// ---------------------------------------------------------------------
// Decoding

// Coded bytes pulled a piece at a time (a file, or data scattered across
// records that a filter joins). Read answers how many bytes it put into
// out, 0 at the end of the data; a failure also answers 0 (and the source
// remembers it for the caller).
class ChunkSource {
  public:
    virtual ~ChunkSource() = default;
    virtual size_t Read(uint8_t *out, size_t n) = 0;
};

// The bytes of a ByteReader view, from where it stands to its end.
class ReaderSource final : public ChunkSource {
  public:
    explicit ReaderSource(io::ByteReader reader) : reader_(reader) {}
    size_t Read(uint8_t *out, size_t n) override { return reader_.read_some(out, n); }
    bool ok() const { return reader_.ok(); }

  private:
    io::ByteReader reader_;
};

class Decoder {
  public:
    // Coded data held whole; the span must outlive the decoder.
    Decoder(const Params &params, std::span<const uint8_t> data);
    // Coded data pulled from source as needed; source must outlive the
    // decoder.
    Decoder(const Params &params, ChunkSource *source);
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    // 1 when the decoder is ready; -13 for a width below 1 or a bad k,
    // -100 for a width over the limits, -1 without memory.
    StatusCode status() const { return status_; }

    // Decodes the next row into row (RowBytes(width) bytes, 1 = black).
    // 1 when the row is complete. Otherwise:
    //  -73 the coded data ended before the row was complete, or an invalid
    //      code in a modified Huffman row (the row is white from the
    //      failure on);
    //  -74 an EOL inside a two-dimensional Group 3 row (the decoder has
    //      resynchronised after it, the next row may be decoded);
    //  -75 the data ended, or held an invalid code, inside uncompressed mode;
    //  -77 an invalid two-dimensional mode code, or a mode that would move
    //      back along the row.
    // In a one-dimensional Group 3 row an invalid code ends the row early
    // (the rest stays white) and decoding resynchronises at the next EOL;
    // that is not an error. The end of the page ends the image: a Group 4
    // EOFB (the row it interrupts is finished white), or in Group 3 an EOL
    // where a row should begin (RTC; before the first row such an extra
    // EOL is skipped); every later row answers -73.
    StatusCode DecodeRow(uint8_t *row);

    // Starts over on new data, as at the beginning of an image (a new
    // strip): reference row all white, Group 3 looking for an EOL.
    void Restart(std::span<const uint8_t> data);
    void Restart(ChunkSource *source);

    int rows_decoded() const { return rows_; }

    struct State;  // the bit reader and changing-element arrays

  private:
    void Init(const Params &params);
    Params params_;
    StatusCode status_ = STATUS_OK;
    int rows_ = 0;
    std::vector<int32_t> lines_;  // reference and coding rows of changing elements
    std::vector<uint64_t> words_;  // the row being painted
    ScratchBuffer chunk_;         // input pulled from a ChunkSource
    ChunkSource *source_ = nullptr;
    const uint8_t *p_ = nullptr, *end_ = nullptr;
    uint64_t acc_ = 0;         // the next bits, most significant first
    int bits_ = 0;             // valid bits in acc_
    int64_t pad_ = 0;          // zero bits fed after the end of the data
    int32_t *ref_ = nullptr, *cur_ = nullptr;
    bool eol_found_ = false;   // Group 3: the EOL before the next row is consumed
    bool ended_ = false;       // the end of the page (EOFB, RTC) was seen
    friend struct State;
};

// Decodes `rows` rows of one strip held whole into out (row r at
// out + r * stride, RowBytes(width) bytes each). A row that cannot be
// decoded, and every row after it in the strip, is delivered white so that
// the rows of later strips stay in place. 1 when every row decoded, else
// the first failure's status; *good (may be null) receives the number of
// rows decoded before it.
StatusCode DecodeStrip(const Params &params, std::span<const uint8_t> strip, int rows,
                       uint8_t *out, size_t stride, int *good);

// ---------------------------------------------------------------------
// Encoding

// Where coded bytes go. Write answers false when the bytes could not all
// be stored.
class ByteSink {
  public:
    virtual ~ByteSink() = default;
    virtual bool Write(const uint8_t *data, size_t n) = 0;
};

class VectorSink final : public ByteSink {
  public:
    bool Write(const uint8_t *data, size_t n) override {
        bytes.insert(bytes.end(), data, data + n);
        return true;
    }
    std::vector<uint8_t> bytes;
};

// Writes through the I/O hooks to an open handle.
class HookSink final : public ByteSink {
  public:
    explicit HookSink(int handle) : handle_(handle) {}
    bool Write(const uint8_t *data, size_t n) override;

  private:
    int handle_;
};

class Encoder {
  public:
    Encoder(const Params &params, ByteSink *sink);
    Encoder(const Encoder &) = delete;
    Encoder &operator=(const Encoder &) = delete;

    // 1 when ready; -13 for a width below 1 or a bad k, -1 without memory.
    StatusCode status() const { return status_; }

    // Codes one row (RowBytes(width) bytes, 1 = black; with invert 0 =
    // black). 1, or -5 when the sink refuses bytes.
    StatusCode EncodeRow(const uint8_t *row, bool invert = false);
    // Writes the end-of-page codes (when params.endCodes), completes the
    // last byte with zero bits and hands everything to the sink. 1 or -5.
    StatusCode Finish();
    // Hands the whole bytes coded so far to the sink (a modified Huffman
    // row always ends on a byte boundary, so after each row of that scheme
    // this is the exact coded length). 1 or -5.
    StatusCode Flush();

    // Coded bytes produced so far, whether or not the sink has them yet
    // (after Finish or Flush: all of them).
    int64_t bytes_written() const { return written_ + int64_t(used_) + bits_ / 8; }
    int rows_encoded() const { return rows_; }

    struct State;

  private:
    Params params_;
    ByteSink *sink_;
    StatusCode status_ = STATUS_OK;
    int rows_ = 0;
    int k_left_ = 0;  // Group 3 2-D: two-dimensional rows before the next 1-D one
    std::vector<int32_t> lines_;
    std::vector<uint8_t> row_;  // the row being coded, padded for word loads
    int32_t *ref_ = nullptr, *cur_ = nullptr;
    uint64_t acc_ = 0;  // pending bits, most significant first
    int bits_ = 0;
    std::vector<uint8_t> out_;
    size_t used_ = 0;
    int64_t written_ = 0;
    friend struct State;
};

// The changing elements of a packed row (1 = black, or 0 = black with
// invert): positions where a pixel differs from the one before it, the
// first compared with an imaginary white pixel. Writes them to out and
// then four copies of width, and answers how many changes there are.
// `out` holds width + 4 entries; `scratch` holds RowBytes(width) rounded up
// to 8, plus 8, bytes.
int FindChanges(const uint8_t *row, int width, bool invert, uint8_t *scratch, int32_t *out);

}  // namespace velk::ccitt

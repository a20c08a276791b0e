// Decoders of TIFF segments: none, PackBits, LZW, Deflate and JPEG, each
// chosen once per image by the directory's Compression.
#include "formats/tiff_codecs.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "ccitt/ccitt.h"
#include "core/scratch.h"
#include "formats/tiff_lzw.h"
#include "jpeg/jpeg_decoder.h"

namespace velk::tiff {
namespace {

constexpr uint8_t kReversed[256] = {
#define R2(n) n, n + 2 * 64, n + 1 * 64, n + 3 * 64
#define R4(n) R2(n), R2(n + 2 * 16), R2(n + 1 * 16), R2(n + 3 * 16)
#define R6(n) R4(n), R4(n + 2 * 4), R4(n + 1 * 4), R4(n + 3 * 4)
    R6(0), R6(2), R6(1), R6(3)
#undef R6
#undef R4
#undef R2
};
static_assert(kReversed[1] == 0x80 && kReversed[0x0F] == 0xF0 && kReversed[0xB4] == 0x2D);

// Uncompressed rows, read as they lie.
class PlainDecoder final : public SegmentDecoder {
  public:
    explicit PlainDecoder(bool reverse) : reverse_(reverse) {}
    StatusCode Begin(const Segment &s) override {
        data_ = s.data;
        row_bytes_ = size_t(s.row_bytes);
        status_ = STATUS_OK;
        if (row_.size() < row_bytes_ && !row_.Reset(row_bytes_)) return STATUS_OUT_OF_MEMORY;
        return STATUS_OK;
    }
    const uint8_t *Row() override {
        if (!data_.read_exact(row_.data(), row_bytes_)) {
            status_ = STATUS_READ_FAILED;
            return nullptr;
        }
        if (reverse_) ReverseBits(row_.data(), row_bytes_);
        return row_.data();
    }
    StatusCode status() const override { return status_; }

  private:
    bool reverse_;
    io::ByteReader data_;
    ScratchBuffer row_;
    size_t row_bytes_ = 0;
    StatusCode status_ = STATUS_OK;
};

// PackBits (TIFF 6.0 section 9): a control byte n of 0..127 copies n + 1
// bytes, 129..255 repeats the next byte 257 - n times, 128 does nothing.
// Runs may cross rows; a run longer than the segment is cut.
class PackBitsDecoder final : public SegmentDecoder {
  public:
    explicit PackBitsDecoder(bool reverse) : reverse_(reverse) {}
    StatusCode Begin(const Segment &s) override {
        row_bytes_ = size_t(s.row_bytes);
        status_ = STATUS_OK;
        literal_ = repeat_ = 0;
        if (row_.size() < row_bytes_ && !row_.Reset(row_bytes_)) return STATUS_OUT_OF_MEMORY;
        return in_.Begin(s.data, reverse_) ? STATUS_OK : STATUS_OUT_OF_MEMORY;
    }
    const uint8_t *Row() override {
        uint8_t *out = row_.data();
        size_t filled = 0;
        while (filled < row_bytes_) {
            if (literal_ > 0) {
                const size_t n = std::min(literal_, row_bytes_ - filled);
                size_t have = in_.Ensure(1);
                if (have == 0) return Short();
                const size_t take = std::min(n, have);
                std::memcpy(out + filled, in_.p, take);
                in_.p += take;
                filled += take;
                literal_ -= take;
                continue;
            }
            if (repeat_ > 0) {
                const size_t n = std::min(repeat_, row_bytes_ - filled);
                std::memset(out + filled, value_, n);
                filled += n;
                repeat_ -= n;
                continue;
            }
            if (in_.Ensure(2) == 0) return Short();
            const uint8_t control = *in_.p;
            ++in_.p;
            if (control < 128) {
                literal_ = size_t(control) + 1;
            } else if (control > 128) {
                if (in_.Ensure(1) == 0) return Short();
                value_ = *in_.p;
                ++in_.p;
                repeat_ = 257 - size_t(control);
            }
        }
        return out;
    }
    StatusCode status() const override { return status_; }

  private:
    const uint8_t *Short() {
        status_ = STATUS_READ_FAILED;
        return nullptr;
    }
    bool reverse_;
    ChunkInput in_;
    ScratchBuffer row_;
    size_t row_bytes_ = 0, literal_ = 0, repeat_ = 0;
    uint8_t value_ = 0;
    StatusCode status_ = STATUS_OK;
};

class LzwDecoder final : public SegmentDecoder {
  public:
    explicit LzwDecoder(bool reverse) : reverse_(reverse) {}
    StatusCode Begin(const Segment &s) override {
        row_bytes_ = size_t(s.row_bytes);
        return lzw_.Begin(s.data, int64_t{s.rows} * s.row_bytes, reverse_) ? STATUS_OK : STATUS_OUT_OF_MEMORY;
    }
    const uint8_t *Row() override { return lzw_.Next(row_bytes_); }
    StatusCode status() const override { return lzw_.status(); }

  private:
    bool reverse_;
    TiffLzwDecoder lzw_;
    size_t row_bytes_ = 0;
};

// A segment decoded whole into a buffer, then handed out row by row.
class WholeSegmentDecoder : public SegmentDecoder {
  public:
    const uint8_t *Row() override {
        if (next_ >= decoded_) {
            if (status_ == STATUS_OK) status_ = STATUS_READ_FAILED;
            return nullptr;
        }
        return rows_.data() + size_t(next_++) * row_bytes_;
    }
    StatusCode status() const override { return status_; }

  protected:
    // Sizes the buffer for the segment and forgets the last one.
    StatusCode Prepare(const Segment &s) {
        row_bytes_ = size_t(s.row_bytes);
        const size_t bytes = row_bytes_ * s.rows;
        if (rows_.size() < bytes && !rows_.Reset(bytes)) return STATUS_OUT_OF_MEMORY;
        next_ = decoded_ = 0;
        status_ = STATUS_OK;
        return STATUS_OK;
    }
    ScratchBuffer rows_;
    size_t row_bytes_ = 0;
    uint32_t next_ = 0, decoded_ = 0;  // rows handed out, rows decoded
    StatusCode status_ = STATUS_OK;
};

// Deflate (zlib streams, compression 8 and 32946) through libdeflate,
// which decodes whole buffers.
class DeflateDecoder final : public WholeSegmentDecoder {
  public:
    explicit DeflateDecoder(bool reverse) : reverse_(reverse) {}
    ~DeflateDecoder() override {
        if (inflater_) libdeflate_free_decompressor(inflater_);
    }
    StatusCode Begin(const Segment &s) override {
        StatusCode status = Prepare(s);
        if (status != STATUS_OK) return status;
        if (!inflater_ && !(inflater_ = libdeflate_alloc_decompressor())) return STATUS_OUT_OF_MEMORY;
        io::ByteReader data = s.data;
        const size_t coded = size_t(data.size());
        if (coded_.size() < coded && !coded_.Reset(coded)) return STATUS_OUT_OF_MEMORY;
        if (!data.read_exact(coded_.data(), coded)) return status_ = STATUS_READ_FAILED;
        if (reverse_) ReverseBits(coded_.data(), coded);
        size_t produced = 0;
        const libdeflate_result r = libdeflate_zlib_decompress(
            inflater_, coded_.data(), coded, rows_.data(), row_bytes_ * s.rows, &produced);
        if (r == LIBDEFLATE_SUCCESS) {
            decoded_ = uint32_t(produced / row_bytes_);
            if (decoded_ < s.rows) status_ = STATUS_READ_FAILED;
        } else {
            // Damaged or overlong data gives no rows: libdeflate does not
            // say how far it got.
            status_ = STATUS_FORMAT_NOT_RECOGNISED;
        }
        return STATUS_OK;
    }

  private:
    bool reverse_;
    libdeflate_decompressor *inflater_ = nullptr;
    ScratchBuffer coded_;
};

// JPEG (compression 7): each segment is a JPEG stream of its own, its
// tables given once for all in JPEGTables (an abbreviated stream of DQT and
// DHT segments) or in the segment itself.
class JpegSegmentDecoder final : public WholeSegmentDecoder, private JpegRowSink {
  public:
    StatusCode Setup(const DecoderSetup &setup) {
        gray_ = setup.layout->bits == 8;
        segment_height_ = setup.layout->segment_height;
        rgb_ = setup.directory->photometric == 2;
        const Directory &d = *setup.directory;
        if (d.jpeg_tables_bytes == 0) return STATUS_OK;
        // The tables take a few kilobytes; anything much larger is no table stream.
        constexpr uint32_t kMaxTables = 1 << 20;
        if (d.jpeg_tables_bytes > kMaxTables) return STATUS_FORMAT_NOT_RECOGNISED;
        if (d.jpeg_tables_bytes <= 4) return STATUS_OK;  // too short to hold a table
        io::ByteReader tables = setup.file.window(d.jpeg_tables_offset, d.jpeg_tables_bytes);
        if (!tables.ok()) return STATUS_FORMAT_NOT_RECOGNISED;
        JpegInput in;
        if (!in.Init(tables)) return STATUS_OUT_OF_MEMORY;
        const int status = ReadJpegMarkers(in, &tables_, 100);
        // The stream must stop at its EOI, before any frame.
        if (status != 1 || tables_.saw_frame) return STATUS_FORMAT_NOT_RECOGNISED;
        return STATUS_OK;
    }

    StatusCode Begin(const Segment &s) override {
        StatusCode status = Prepare(s);
        if (status != STATUS_OK) return status;
        width_ = s.width;
        wanted_ = s.rows;
        JpegFrame &frame = frame_;
        frame = tables_;
        JpegInput in;
        if (!in.Init(s.data)) return STATUS_OUT_OF_MEMORY;
        int r = ReadJpegMarkers(in, &frame, 100);
        if (r == 1 && !frame.saw_scan) r = STATUS_FORMAT_NOT_RECOGNISED;
        if (r == 1) {
            if (rgb_) frame.rgb = true;  // Photometric RGB: no color transform
            r = CheckJpegFrame(frame);
        }
        // The frame must cover the segment (and be no larger than its
        // blocks; a last strip may keep the whole strip's height) and have
        // its kind of samples.
        const int64_t tallest = int64_t(std::max(s.rows, segment_height_)) + 16;
        if (r == 1 && (frame.width < int(s.width) || frame.height < int(s.rows) ||
                       frame.width > int64_t{s.width} + 16 || frame.height > tallest ||
                       (frame.components == 1) != gray_))
            r = STATUS_FORMAT_NOT_RECOGNISED;
        if (r == 1) r = DecodeJpegScan(frame, in, gray_ ? JpegLayout::kGray8 : JpegLayout::kRgb24, *this);
        // Rows decoded before damage are kept; the frame may hold more rows
        // than the segment, whose end stops the decoding (answer 2).
        if (r != 1 && r != 2) status_ = r < 0 ? r : STATUS_FORMAT_NOT_RECOGNISED;
        return STATUS_OK;
    }

  private:
    int Rows(const uint8_t *rows, int count, int stride) override {
        for (int i = 0; i < count && decoded_ < wanted_; ++i)
            std::memcpy(rows_.data() + size_t(decoded_++) * row_bytes_, rows + size_t(i) * size_t(stride),
                        row_bytes_);
        return decoded_ < wanted_ ? 1 : 2;
    }

    bool gray_ = false, rgb_ = false;
    uint32_t segment_height_ = 0;
    JpegFrame tables_;
    JpegFrame frame_;
    uint32_t width_ = 0, wanted_ = 0;
};

// Modified Huffman, Group 3 and Group 4 (compression 2, 3 and 4) through
// the CCITT row coder; decoded rows hold 1 for black, and Photometric says
// what that is, as in every TIFF reader.
class FaxDecoder final : public SegmentDecoder {
  public:
    explicit FaxDecoder(const ccitt::Params &params) : params_(params) {}
    StatusCode Begin(const Segment &s) override {
        row_bytes_ = size_t(s.row_bytes);
        if (row_.size() < row_bytes_ && !row_.Reset(row_bytes_)) return STATUS_OUT_OF_MEMORY;
        broken_ = false;
        status_ = STATUS_OK;
        decoder_.reset();
        source_.emplace(s.data);
        decoder_.emplace(params_, &*source_);
        return decoder_->status();
    }
    const uint8_t *Row() override {
        if (broken_) {
            // The rest of a modified Huffman strip after a row that failed.
            std::memset(row_.data(), 0, row_bytes_);
            return row_.data();
        }
        const StatusCode s = decoder_->DecodeRow(row_.data());
        if (s == STATUS_OK) return row_.data();
        if (params_.scheme == ccitt::Scheme::kModifiedHuffman) {
            // Its rows are white from the failure on, and so are the rows
            // after it in the strip, which keeps later strips in place.
            broken_ = true;
            return row_.data();
        }
        status_ = s;
        return nullptr;
    }
    StatusCode status() const override { return status_; }

  private:
    ccitt::Params params_;
    std::optional<ccitt::ReaderSource> source_;
    std::optional<ccitt::Decoder> decoder_;
    ScratchBuffer row_;
    size_t row_bytes_ = 0;
    bool broken_ = false;
    StatusCode status_ = STATUS_OK;
};

}  // namespace

void ReverseBits(uint8_t *bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) bytes[i] = kReversed[bytes[i]];
}

std::unique_ptr<SegmentDecoder> MakeSegmentDecoder(const DecoderSetup &setup, StatusCode *status) {
    const Directory &d = *setup.directory;
    // FillOrder 2 stores each byte's bits in reverse; the fax decoder reads
    // such bytes itself.
    const bool reverse = d.fill_order == 2;
    *status = STATUS_OK;
    switch (d.compression) {
        case kCompressionNone: return std::make_unique<PlainDecoder>(reverse);
        case kCompressionPackBits: return std::make_unique<PackBitsDecoder>(reverse);
        case kCompressionLzw: return std::make_unique<LzwDecoder>(reverse);
        case kCompressionDeflate:
        case kCompressionOldDeflate: return std::make_unique<DeflateDecoder>(reverse);
        case kCompressionMh:
        case kCompressionG3:
        case kCompressionG4: {
            ccitt::Params p;
            p.width = int(setup.layout->segment_width);
            p.scheme = d.compression == kCompressionMh   ? ccitt::Scheme::kModifiedHuffman
                       : d.compression == kCompressionG3 ? ccitt::Scheme::kGroup3
                                                         : ccitt::Scheme::kGroup4;
            p.twoDimensional = d.compression == kCompressionG3 && (d.t4_options & 1);
            p.lsbFirst = d.fill_order == 2;
            return std::make_unique<FaxDecoder>(p);
        }
        case kCompressionJpeg: {
            auto decoder = std::make_unique<JpegSegmentDecoder>();
            *status = decoder->Setup(setup);
            if (*status != STATUS_OK) return nullptr;
            return decoder;
        }
        default: break;
    }
    *status = STATUS_COMPRESSION_NOT_SUPPORTED;
    return nullptr;
}

}  // namespace velk::tiff

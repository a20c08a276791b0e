// The JPEG-style encoder: rows to planes, blocks through the forward DCT
// and quantizer, Huffman coding with byte stuffing (ITU-T T.81 Annex F).
#include "jpeg/jpeg_encoder.h"

#include <cstring>

#include "core/scratch.h"
#include "jpeg/jpeg_encoder_kernels.h"
#include "jpeg/jpeg_tables.h"

namespace velk {

namespace {

// Zigzag position -> index in the transposed order the DCT kernel leaves
// its coefficients in (u * 8 + v).
struct ZigzagMaps {
    uint8_t transposed[64];
    // Per byte b of a transposed-order mask: the same bits in zigzag order.
    uint64_t mask_bytes[8][256];
};
constexpr ZigzagMaps MakeZigzagMaps() {
    ZigzagMaps m{};
    uint8_t zigzagOfTransposed[64] = {};
    for (int i = 0; i < 64; ++i) {
        int n = kZigzagToNatural[i];
        int t = (n % 8) * 8 + n / 8;
        m.transposed[i] = uint8_t(t);
        zigzagOfTransposed[t] = uint8_t(i);
    }
    for (int b = 0; b < 8; ++b)
        for (int v = 0; v < 256; ++v) {
            uint64_t bits = 0;
            for (int j = 0; j < 8; ++j)
                if (v >> j & 1) bits |= uint64_t(1) << zigzagOfTransposed[b * 8 + j];
            m.mask_bytes[b][v] = bits;
        }
    return m;
}
constexpr ZigzagMaps kZigzagMaps = MakeZigzagMaps();

// A Huffman table as codes and lengths per symbol (T.81 C.2).
// Each entry is code << 8 | length, so one load gives both.
struct HuffmanCodes {
    uint32_t entry[256];
    uint32_t code(int symbol) const { return entry[symbol] >> 8; }
    int length(int symbol) const { return int(entry[symbol] & 0xFF); }
};

bool BuildHuffmanCodes(const HuffmanSpec &table, HuffmanCodes *out) {
    std::memset(out, 0, sizeof *out);
    uint32_t code = 0;
    int k = 0;
    for (int len = 1; len <= 16; ++len) {
        for (int i = 0; i < table.counts[len - 1]; ++i) {
            if (k >= table.value_count || k >= 256) return false;
            uint8_t symbol = table.values[k++];
            out->entry[symbol] = code++ << 8 | uint32_t(len);
        }
        if (code > (1u << len)) return false;
        code <<= 1;
    }
    return true;
}

constexpr int BitLength(uint32_t v) { return v ? 32 - __builtin_clz(v) : 0; }

struct Component {
    int h = 1, v = 1;
    int quant_table = 0;  // index into Encoder::scales
    int dc_table = 0, ac_table = 0;
    int predictor = 0;
};

// All of the encoder's state: one encoder per thread, running between
// InitEncoder and FinishEncoder (a buffer compression keeps it across
// calls of the same thread).
struct Encoder {
    CodecParams params;
    EncoderExtras extras;
    const EncoderKernels *kernels = nullptr;
    ConvertRowFn convert = nullptr;
    DownsampleFn downsample = nullptr;

    int components = 3;
    Component comp[3];
    uint8_t quant[3][64];  // zigzag, per component
    const HuffmanSpec *dc_spec[3] = {}, *ac_spec[3] = {};
    float scale[3][64];       // transposed-order multipliers per quantization table
    HuffmanCodes dc_codes[2], ac_codes[2];

    int width = 0, height = 0, bytes_per_pixel = 3;
    int mcu_width = 8, mcu_height = 8, mcu_columns = 1, padded_width = 8;
    int chroma_width = 8;  // samples per chroma row of one MCU row
    ScratchBuffer planes;  // Y, Cb, Cr at full resolution, then Cb, Cr subsampled
    uint8_t *y = nullptr, *cb = nullptr, *cr = nullptr, *cb_sub = nullptr, *cr_sub = nullptr;
    int rows_in_mcu_row = 0;  // rows of the current MCU row already converted
    int rows_coded = 0;     // image rows taken so far
    bool complete = false;

    // Output.
    uint8_t *out = nullptr;
    int32_t out_size = 0, out_pos = 0;
    int64_t flushed_bytes = 0;
    StatusCode error = STATUS_OK;  // first output failure, sticky
    uint64_t bit_buffer = 0;
    int bit_count = 0;  // bits waiting in the low end of bit_buffer
    bool running = false;  // this encoder holds the coder's running flag
};

thread_local Encoder t_encoder;

StatusCode FlushOutput(Encoder &e) {
    if (e.error != STATUS_OK) return e.error;
    if (e.out_pos == 0) return STATUS_OK;
    uint8_t *next = nullptr;
    int32_t nextSize = 0;
    StatusCode s = e.params.output_block(e.params.block_context, e.out, -1, e.out_pos, &next, &nextSize);
    if (s == STATUS_OK && (!next || nextSize <= 0)) s = STATUS_OUT_OF_MEMORY;
    e.flushed_bytes += e.out_pos;
    e.out_pos = 0;
    if (s != STATUS_OK) {
        e.error = s;
        return s;
    }
    e.out = next;
    e.out_size = nextSize;
    return STATUS_OK;
}

inline void PutByte(Encoder &e, uint8_t b) {
    if (e.error != STATUS_OK) return;
    e.out[e.out_pos++] = b;
    if (e.out_pos == e.out_size) FlushOutput(e);
}

// Writes 32 coded bits, stuffing a zero byte after every 0xFF.
inline void EmitWord(Encoder &e, uint32_t w) {
    bool hasFF = ((~w - 0x01010101u) & w & 0x80808080u) != 0;
    if (!hasFF && e.out_size - e.out_pos >= 4) {
        uint8_t *p = e.out + e.out_pos;
        p[0] = uint8_t(w >> 24);
        p[1] = uint8_t(w >> 16);
        p[2] = uint8_t(w >> 8);
        p[3] = uint8_t(w);
        e.out_pos += 4;
        if (e.out_pos == e.out_size) FlushOutput(e);
        return;
    }
    for (int shift = 24; shift >= 0; shift -= 8) {
        uint8_t b = uint8_t(w >> shift);
        PutByte(e, b);
        if (b == 0xFF) PutByte(e, 0);
    }
}

// Appends `length` (at most 32) bits, most significant first.
__attribute__((always_inline)) inline void PutBits(Encoder &e, uint32_t bits, int length) {
    e.bit_buffer = (e.bit_buffer << length) | bits;
    e.bit_count += length;
    if (e.bit_count >= 32) {
        e.bit_count -= 32;
        EmitWord(e, uint32_t(e.bit_buffer >> e.bit_count));
    }
}

// Completes the last byte with 1-bits and writes the waiting bytes.
void FlushBits(Encoder &e) {
    int pad = (8 - e.bit_count % 8) % 8;
    if (pad) PutBits(e, (1u << pad) - 1, pad);
    while (e.bit_count >= 8) {
        e.bit_count -= 8;
        uint8_t b = uint8_t(e.bit_buffer >> e.bit_count);
        PutByte(e, b);
        if (b == 0xFF) PutByte(e, 0);
    }
}

// Bits of one block on their way out. Slow: through the buffer checks of
// PutBits. Fast: straight into the output, which has room for the block.
struct SlowBits {
    Encoder &e;
    void put(uint32_t bits, int length) { PutBits(e, bits, length); }
};
struct FastBits {
    uint64_t buffer;  // `count` pending bits in the low end; above them stale bits
    int count;
    uint8_t *p;
    __attribute__((always_inline)) void put(uint32_t bits, int length) {
        if (count + length < 64) {
            buffer = buffer << length | bits;
            count += length;
            return;
        }
        // Complete 64 bits, write them, keep the rest of `bits`.
        int first = 64 - count;
        uint64_t word = buffer << first | uint64_t(bits) >> (length - first);
        count = length - first;
        buffer = bits;
        if (((~word - 0x0101010101010101ull) & word & 0x8080808080808080ull) == 0) {
            uint64_t be = __builtin_bswap64(word);
            std::memcpy(p, &be, 8);
            p += 8;
            return;
        }
        for (int shift = 56; shift >= 0; shift -= 8) {
            uint8_t b = uint8_t(word >> shift);
            *p++ = b;
            if (b == 0xFF) *p++ = 0;
        }
    }
    // Leaves fewer than 32 bits pending, as the buffered writer keeps them.
    void settle() {
        while (count >= 32) {
            count -= 32;
            uint32_t w = uint32_t(buffer >> count);
            for (int shift = 24; shift >= 0; shift -= 8) {
                uint8_t b = uint8_t(w >> shift);
                *p++ = b;
                if (b == 0xFF) *p++ = 0;
            }
        }
    }
};

// The most a block can take: fewer than 32 bits left from before, 64
// codes of at most 16 + 11 bits, every byte possibly stuffed.
constexpr int32_t kMaxBlockBytes = 64 * 27 / 8 * 2 + 16;

template <typename Bits>
__attribute__((always_inline)) inline void CodeBlock(Bits &out, const int16_t *coef, uint64_t nonzero,
                                                     const HuffmanCodes &dc, const HuffmanCodes &ac,
                                                     Component &c) {
    int dcValue = coef[0];
    int diff = dcValue - c.predictor;
    c.predictor = dcValue;
    int magnitude = diff < 0 ? -diff : diff;
    int nbits = BitLength(uint32_t(magnitude));
    uint32_t extra = uint32_t(diff + (diff >> 31)) & ((1u << nbits) - 1);
    out.put(dc.code(nbits) << nbits | extra, dc.length(nbits) + nbits);

    uint64_t zz = 0;
#pragma GCC unroll 8
    for (int b = 0; b < 8; ++b) zz |= kZigzagMaps.mask_bytes[b][(nonzero >> (8 * b)) & 0xFF];
    zz &= ~uint64_t(1);
    int last = 0;
    while (zz) {
        int i = __builtin_ctzll(zz);
        zz &= zz - 1;
        int run = i - last - 1;
        last = i;
        while (run >= 16) {
            out.put(ac.code(0xF0), ac.length(0xF0));
            run -= 16;
        }
        int v = coef[kZigzagMaps.transposed[i]];
        int mag = v < 0 ? -v : v;
        int n = 32 - __builtin_clz(uint32_t(mag));  // v is not 0
        uint32_t bits = uint32_t(v + (v >> 31)) & ((1u << n) - 1);
        int symbol = run << 4 | n;
        uint32_t entry = ac.entry[symbol];
        out.put((entry >> 8) << n | bits, int(entry & 0xFF) + n);
    }
    if (last != 63) out.put(ac.code(0), ac.length(0));
}

// Huffman-codes one block of quantized coefficients.
void CodeCoefficients(Encoder &e, const int16_t *coef, uint64_t nonzero, Component &c) {
    const HuffmanCodes &dc = e.dc_codes[c.dc_table];
    const HuffmanCodes &ac = e.ac_codes[c.ac_table];
    if (e.error == STATUS_OK && e.out_size - e.out_pos > kMaxBlockBytes) {
        FastBits bits{e.bit_buffer, e.bit_count, e.out + e.out_pos};
        CodeBlock(bits, coef, nonzero, dc, ac, c);
        bits.settle();
        e.bit_buffer = bits.buffer;
        e.bit_count = bits.count;
        e.out_pos = int32_t(bits.p - e.out);
    } else {
        SlowBits bits{e};
        CodeBlock(bits, coef, nonzero, dc, ac, c);
    }
}

// Where the blocks of the first MCU of a row lie; MCU m adds m * step.
struct BlockPlan {
    const uint8_t *base;
    ptrdiff_t stride;
    int step;
    Component *comp;
};

// Codes the MCU row held in the planes. Each MCU's blocks are transformed
// together before any is Huffman-coded, so that the transforms overlap
// instead of waiting behind the coder's branches.
void EncodeMcuRow(Encoder &e) {
    Component &y = e.comp[0];
    const ptrdiff_t stride = e.padded_width;
    if (e.components == 3 && e.downsample) {
        for (int r = 0; r < 8; ++r) {
            ptrdiff_t src = ptrdiff_t(r) * y.v * stride;
            e.downsample(e.cb + src, stride, e.chroma_width, e.cb_sub + r * e.chroma_width);
            e.downsample(e.cr + src, stride, e.chroma_width, e.cr_sub + r * e.chroma_width);
        }
    }
    BlockPlan plan[6];
    int blocks = 0;
    for (int by = 0; by < y.v; ++by)
        for (int bx = 0; bx < y.h; ++bx)
            plan[blocks++] = {e.y + ptrdiff_t(by) * 8 * stride + bx * 8, stride, e.mcu_width, &y};
    if (e.components == 3) {
        const bool sub = e.downsample != nullptr;
        const ptrdiff_t chromaStride = sub ? e.chroma_width : stride;
        plan[blocks++] = {sub ? e.cb_sub : e.cb, chromaStride, 8, &e.comp[1]};
        plan[blocks++] = {sub ? e.cr_sub : e.cr, chromaStride, 8, &e.comp[2]};
    }
    alignas(32) int16_t coef[6][64];
    uint64_t nonzero[6];
    for (int m = 0; m < e.mcu_columns && e.error == STATUS_OK; ++m) {
        for (int k = 0; k < blocks; ++k)
            nonzero[k] = e.kernels->fdct_quant(plan[k].base + ptrdiff_t(m) * plan[k].step, plan[k].stride,
                                              e.scale[plan[k].comp->quant_table], coef[k]);
        for (int k = 0; k < blocks; ++k) CodeCoefficients(e, coef[k], nonzero[k], *plan[k].comp);
    }
}

// Converts one supplied row into line `line` of the planes and repeats its
// last pixel up to the padded width.
void TakeRow(Encoder &e, const uint8_t *row, int line) {
    ptrdiff_t at = ptrdiff_t(line) * e.padded_width;
    uint8_t *y = e.y + at;
    uint8_t *cb = e.components == 3 ? e.cb + at : nullptr;
    uint8_t *cr = e.components == 3 ? e.cr + at : nullptr;
    e.convert(row, e.width, y, cb, cr);
    for (int x = e.width; x < e.padded_width; ++x) {
        y[x] = y[e.width - 1];
        if (cb) {
            cb[x] = cb[e.width - 1];
            cr[x] = cr[e.width - 1];
        }
    }
}

void CopyLine(Encoder &e, int from, int to) {
    size_t n = size_t(e.padded_width);
    std::memcpy(e.y + to * n, e.y + from * n, n);
    if (e.components == 3) {
        std::memcpy(e.cb + to * n, e.cb + from * n, n);
        std::memcpy(e.cr + to * n, e.cr + from * n, n);
    }
}

StatusCode PatchOrWrite(Encoder &e, int32_t position, uint32_t value) {
    uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                        uint8_t(value >> 24)};
    // Bytes still in the buffer are patched there; bytes already handed on
    // are rewritten through the block function once everything before
    // them has gone out.
    int64_t inBuffer = int64_t(position) - e.flushed_bytes;
    if (inBuffer >= 0 && inBuffer + 4 <= e.out_pos) {
        std::memcpy(e.out + inBuffer, bytes, 4);
        return STATUS_OK;
    }
    StatusCode s = FlushOutput(e);
    if (s == STATUS_OK)
        s = e.params.output_block(e.params.block_context, bytes, position, 4, nullptr, nullptr);
    if (s != STATUS_OK) e.error = s;
    return s;
}

// Bytes appended as they are, through the output buffer.
StatusCode AppendBytes(Encoder &e, const uint8_t *bytes, size_t count) {
    while (count && e.error == STATUS_OK) {
        size_t room = size_t(e.out_size - e.out_pos);
        size_t n = count < room ? count : room;
        std::memcpy(e.out + e.out_pos, bytes, n);
        e.out_pos += int32_t(n);
        bytes += n;
        count -= n;
        if (e.out_pos == e.out_size) FlushOutput(e);
    }
    return e.error;
}

// The output as the container writes to it.
class ContainerOutput final : public EncoderOutput {
  public:
    explicit ContainerOutput(Encoder &e) : e_(e) {}
    StatusCode Write(const uint8_t *bytes, size_t count) override { return AppendBytes(e_, bytes, count); }
    StatusCode PatchU32LE(int64_t position, uint32_t value) override {
        if (position < 0 || position > INT32_MAX - 4) return STATUS_WRITE_FAILED;
        return PatchOrWrite(e_, int32_t(position), value);
    }
    int64_t Written() const override { return e_.flushed_bytes + e_.out_pos; }

  private:
    Encoder &e_;
};

StatusCode FinishScan(Encoder &e) {
    FlushBits(e);
    if (e.error != STATUS_OK) return e.error;
    if (e.extras.container) {
        ContainerOutput out(e);
        StatusCode s = e.extras.container->End(out);
        if (s != STATUS_OK) {
            if (e.error == STATUS_OK) e.error = s;
            return s;
        }
    }
    StatusCode s = FlushOutput(e);
    if (s == STATUS_OK) e.complete = true;
    return s;
}

int PixelFormatOf(int layoutBytes, int order) {
    switch (layoutBytes) {
        case 1: return PIXELS_GRAY;
        case 2: return PIXELS_BGR555;
        case 3: return order == ORDER_RGB ? PIXELS_RGB24 : PIXELS_BGR24;
        default: return order == ORDER_RGB ? PIXELS_RGB32 : PIXELS_BGR32;
    }
}

bool SupportedSampling(int h, int v) {
    static constexpr int kLayouts[5][2] = {{1, 1}, {2, 1}, {2, 2}, {4, 1}, {1, 2}};
    for (const auto &l : kLayouts)
        if (l[0] == h && l[1] == v) return true;
    return false;
}

// Builds the per-component tables, the quantizer multipliers and the
// Huffman codes.
StatusCode BuildTables(Encoder &e) {
    const CodecParams &p = e.params;
    const HuffmanSpec *defaultDc[2] = {&kDcLuminanceHuffman, &kDcChrominanceHuffman};
    const HuffmanSpec *defaultAc[2] = {&kAcLuminanceHuffman, &kAcChrominanceHuffman};
    const HuffmanSpec *dcUnique[3] = {}, *acUnique[3] = {};
    int dcCount = 0, acCount = 0;
    const uint8_t *quantUnique[3] = {};
    int quantCount = 0;
    for (int c = 0; c < e.components; ++c) {
        TableClass cls = c == 0 ? TABLE_LUMINANCE : TABLE_CHROMINANCE;
        if (p.quant_tables[c]) {
            std::memcpy(e.quant[c], p.quant_tables[c], 64);
        } else {
            StatusCode s = BuildQuantTable(cls, p.quant_scale, e.quant[c]);
            if (s != STATUS_OK) return s;
        }
        for (int i = 0; i < 64; ++i)
            if (e.quant[c][i] == 0) return STATUS_CODER_BAD_SCALE;
        e.dc_spec[c] = p.dc_tables[c] ? p.dc_tables[c] : defaultDc[cls];
        e.ac_spec[c] = p.ac_tables[c] ? p.ac_tables[c] : defaultAc[cls];

        auto find = [](auto **unique, int &count, auto *item, size_t bytes) {
            for (int u = 0; u < count; ++u)
                if (std::memcmp(unique[u], item, bytes) == 0) return u;
            unique[count] = item;
            return count++;
        };
        e.comp[c].quant_table = find(quantUnique, quantCount, e.quant[c], 64);
        e.comp[c].dc_table = find(dcUnique, dcCount, e.dc_spec[c], sizeof(HuffmanSpec));
        e.comp[c].ac_table = find(acUnique, acCount, e.ac_spec[c], sizeof(HuffmanSpec));
    }
    if (dcCount > 2) return STATUS_CODER_TOO_MANY_DC_TABLES;
    if (acCount > 2) return STATUS_CODER_TOO_MANY_AC_TABLES;
    for (int t = 0; t < quantCount; ++t) {
        uint8_t natural[64];
        for (int i = 0; i < 64; ++i) natural[kZigzagToNatural[i]] = quantUnique[t][i];
        // For 8-bit samples every coefficient lies within +-1024 (reached
        // by the extreme checkerboards); with a quantizer of 1 the scale is
        // trimmed so that results stay within the 10 magnitude bits of the
        // baseline AC codes (and within a step of the exact value).
        for (int u = 0; u < 8; ++u)
            for (int v = 0; v < 8; ++v) {
                int q = natural[v * 8 + u];
                double trim = q == 1 ? 1023.0 / 1024.0 : 1.0;
                e.scale[t][u * 8 + v] = float(trim / (double(q) * kAanScale[u] * kAanScale[v] * 8.0));
            }
    }
    for (int t = 0; t < dcCount; ++t)
        if (!BuildHuffmanCodes(*dcUnique[t], &e.dc_codes[t])) return STATUS_FORMAT_NOT_RECOGNISED;
    for (int t = 0; t < acCount; ++t)
        if (!BuildHuffmanCodes(*acUnique[t], &e.ac_codes[t])) return STATUS_FORMAT_NOT_RECOGNISED;
    // Every symbol the coder can emit must have a code.
    for (int t = 0; t < dcCount; ++t)
        for (int n = 0; n <= 11; ++n)
            if (!e.dc_codes[t].length(n)) return STATUS_FORMAT_NOT_RECOGNISED;
    for (int t = 0; t < acCount; ++t) {
        const HuffmanCodes &codes = e.ac_codes[t];
        if (!codes.length(0x00) || !codes.length(0xF0)) return STATUS_FORMAT_NOT_RECOGNISED;
        for (int run = 0; run < 16; ++run)
            for (int n = 1; n <= 10; ++n)
                if (!codes.length(run << 4 | n)) return STATUS_FORMAT_NOT_RECOGNISED;
    }
    return STATUS_OK;
}

StatusCode Setup(Encoder &e) {
    const CodecParams &p = e.params;
    if (!p.output_block) return STATUS_CODER_NO_BLOCK_FUNCTION;
    int layoutBytes = RowLayoutBytes(p.row_layout);
    if (!layoutBytes) return STATUS_CODER_BAD_ROW_LAYOUT;
    e.components = layoutBytes == 1 ? 1 : 3;
    int h = p.H[0], v = p.V[0];
    bool chromaPlain = e.components == 1 ||
                       (p.H[1] == 1 && p.V[1] == 1 && p.H[2] == 1 && p.V[2] == 1);
    if (!chromaPlain || !SupportedSampling(h, v) || (e.components == 1 && (h != 1 || v != 1)))
        return STATUS_CODER_BAD_SAMPLING;
    if (p.width == 0 || p.height == 0) return STATUS_CODER_EMPTY_IMAGE;
    e.width = p.width;
    e.height = p.height;
    e.mcu_width = 8 * h;
    e.mcu_height = 8 * v;
    if ((p.block_width != 0xFFFF && p.block_width % e.mcu_width) ||
        (p.block_height != 0xFFFF && p.block_height % e.mcu_height))
        return STATUS_CODER_BAD_BLOCK_SIZE;
    e.comp[0] = {h, v, 0, 0, 0, 0};
    e.comp[1] = e.comp[2] = {1, 1, 0, 0, 0, 0};
    StatusCode s = BuildTables(e);
    if (s != STATUS_OK) return s;

    e.bytes_per_pixel = layoutBytes;
    e.kernels = &SelectEncoderKernels();
    e.convert = e.kernels->convert[PixelFormatOf(layoutBytes, e.extras.order)];
    e.downsample = nullptr;
    if (e.components == 3) {
        if (h == 2 && v == 1) e.downsample = e.kernels->downsample2x1;
        if (h == 2 && v == 2) e.downsample = e.kernels->downsample2x2;
        if (h == 4 && v == 1) e.downsample = e.kernels->downsample4x1;
        if (h == 1 && v == 2) e.downsample = e.kernels->downsample1x2;
    }
    e.mcu_columns = (e.width + e.mcu_width - 1) / e.mcu_width;
    e.padded_width = e.mcu_columns * e.mcu_width;
    e.chroma_width = e.mcu_columns * 8;
    size_t plane = size_t(e.padded_width) * size_t(e.mcu_height);
    size_t sub = size_t(e.chroma_width) * 8;
    size_t total = e.components == 3 ? 3 * plane + 2 * sub : plane;
    if (!e.planes.Reset(total)) return STATUS_OUT_OF_MEMORY;
    e.y = e.planes.data();
    e.cb = e.components == 3 ? e.y + plane : nullptr;
    e.cr = e.components == 3 ? e.cb + plane : nullptr;
    e.cb_sub = e.components == 3 ? e.cr + plane : nullptr;
    e.cr_sub = e.components == 3 ? e.cb_sub + sub : nullptr;
    return STATUS_OK;
}

}  // namespace

StatusCode InitEncoder(const CodecParams &params, const EncoderExtras &extras) {
    StatusCode s = AcquireCoder();
    if (s != STATUS_OK) return s;  // a running coder's state stays untouched
    Encoder &e = t_encoder;
    e.running = true;
    e.params = params;
    e.extras = extras;
    e.rows_in_mcu_row = e.rows_coded = 0;
    e.complete = false;
    e.out = nullptr;
    e.out_size = e.out_pos = 0;
    e.flushed_bytes = 0;
    e.error = STATUS_OK;
    e.bit_buffer = 0;
    e.bit_count = 0;
    s = Setup(e);
    if (s == STATUS_OK) {
        // The block function hands out the first buffer when asked with an
        // empty block.
        uint8_t *next = nullptr;
        int32_t nextSize = 0;
        s = params.output_block(params.block_context, nullptr, -1, 0, &next, &nextSize);
        if (s == STATUS_OK && (!next || nextSize <= 0)) s = STATUS_OUT_OF_MEMORY;
        e.out = next;
        e.out_size = nextSize;
    }
    if (s == STATUS_OK && extras.container) {
        HeaderTables t;
        t.components = e.components;
        t.width = params.width;
        t.height = params.height;
        t.h0 = uint8_t(params.H[0]);
        t.v0 = uint8_t(params.V[0]);
        for (int c = 0; c < e.components; ++c) {
            t.quant[c] = e.quant[c];
            t.dc[c] = e.dc_spec[c];
            t.ac[c] = e.ac_spec[c];
        }
        t.x_density = params.x_density;
        t.y_density = params.y_density;
        t.top_row_first = extras.top_row_first;
        ContainerOutput out(e);
        s = extras.container->Begin(t, out);
    }
    if (s != STATUS_OK) {
        e.planes.Reset(0);
        e.out = nullptr;
        e.running = false;
        ReleaseCoder();
        return s;
    }
    return STATUS_OK;
}

StatusCode EncoderWriteBytes(const uint8_t *bytes, size_t count) {
    Encoder &e = t_encoder;
    if (!e.running || !e.out) return STATUS_CODER_NOT_RUNNING;
    return AppendBytes(e, bytes, count);
}

StatusCode EncodeRows(const uint8_t *const *rows, int count) {
    Encoder &e = t_encoder;
    if (!e.running) return STATUS_CODER_NOT_RUNNING;
    for (int i = 0; i < count && e.rows_coded < e.height && e.error == STATUS_OK; ++i) {
        TakeRow(e, rows[i], e.rows_in_mcu_row++);
        ++e.rows_coded;
        bool last = e.rows_coded == e.height;
        if (last) {
            // Rows below the image repeat its last row.
            for (int r = e.rows_in_mcu_row; r < e.mcu_height; ++r) CopyLine(e, e.rows_in_mcu_row - 1, r);
            e.rows_in_mcu_row = e.mcu_height;
        }
        if (e.rows_in_mcu_row == e.mcu_height) {
            EncodeMcuRow(e);
            e.rows_in_mcu_row = 0;
        }
        if (last && e.error == STATUS_OK) FinishScan(e);
    }
    return e.error;
}

bool EncoderComplete() { return t_encoder.complete; }

StatusCode FinishEncoder() {
    if (!t_encoder.running) return STATUS_CODER_INCOMPLETE;
    t_encoder.running = false;
    ReleaseCoder();
    t_encoder.planes.Reset(0);
    t_encoder.out = nullptr;
    return STATUS_OK;
}

}  // namespace velk

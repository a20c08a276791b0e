// Combining a rectangle of one bitmap into another: the flags are decoded
// once into a four-bit truth table, which decides whether the rectangle is
// combined bit by bit (whole bytes, the edge bytes masked), value by value
// (arithmetic on channel values), or not touched at all.
#include <algorithm>
#include <cstring>

#include "core/guard.h"
#include "process/process.h"

using namespace velk;
using namespace velk::process;

namespace {

// Fields of the flag word.
constexpr uint32_t SourceHandling(uint32_t f) { return f & 0xF; }
constexpr uint32_t DestHandling(uint32_t f) { return (f >> 4) & 0xF; }
constexpr uint32_t Operation(uint32_t f) { return (f >> 8) & 0xF; }
constexpr uint32_t ResultHandling(uint32_t f) { return (f >> 12) & 0xF; }

enum Op : uint32_t { kAnd, kOr, kXor, kAdd, kSubSource, kSubDest, kMultiply, kDivSource, kDivDest,
                     kAverage, kMinimum, kMaximum };
enum Handling : uint32_t { kAsIs, kInverted, kZero, kOne };

// Each operation's bitwise counterpart on the operand patterns: a pattern
// holds the operand's value for the four (source bit, destination bit)
// pairs, bit 2 * s + d.
constexpr int Counterpart(uint32_t op, int s, int d) {
    switch (op) {
        case kAnd: case kMultiply: case kMinimum: return d & s;
        case kOr: case kAdd: case kAverage: case kMaximum: return d | s;
        case kXor: return d ^ s;
        case kSubSource: return d & ~s;
        case kSubDest: return s & ~d;
        case kDivSource: return d;
        default: return s;  // kDivDest
    }
}
constexpr int kSourcePattern[4] = {0xC, 0x3, 0x0, 0xF};
constexpr int kDestPattern[4] = {0xA, 0x5, 0x0, 0xF};

struct Decoded {
    int table = 10;           // truth table T in bitwise mode
    uint32_t op = kAnd;       // the operation in arithmetic mode
    bool bitwise = true;
    bool need_source = false, need_dest = false;
    bool invert_source = false, invert_dest = false, invert_result = false;
};

bool ValidFlags(uint32_t flags) {
    return flags <= 0xFFFF && SourceHandling(flags) <= kOne && DestHandling(flags) <= kOne &&
           Operation(flags) <= kMaximum && ResultHandling(flags) <= kOne;
}

Decoded DecodeCombineFlags(uint32_t flags, bool oneBit) {
    Decoded out;
    const uint32_t op = Operation(flags), result = ResultHandling(flags);
    int t = Counterpart(op, kSourcePattern[SourceHandling(flags)], kDestPattern[DestHandling(flags)]);
    bool bitwise = op <= kXor || oneBit;
    if (result == kInverted) t = ~t;
    if (result == kZero) t = 0;
    if (result == kOne) t = 0xF;
    t &= 0xF;
    const bool division = (op == kDivSource || op == kDivDest) && !oneBit;
    if (t == 0 || t == 15) {
        bitwise = true;
    } else if (t == 3 || t == 12) {
        out.need_source = true;
        bitwise = !division;
        out.need_dest = division;
    } else if (t == 5 || t == 10) {
        out.need_dest = true;
        bitwise = !division;
        out.need_source = division;
    } else {
        out.need_source = out.need_dest = true;
    }
    out.table = t;
    out.bitwise = bitwise;
    out.op = op;
    if (!bitwise) {
        out.invert_source = SourceHandling(flags) == kInverted;
        out.invert_dest = DestHandling(flags) == kInverted;
        out.invert_result = result == kInverted;
    }
    return out;
}

// The truth table over whole bytes: each output bit is the table's entry
// for its source and destination bits, without a branch per byte.
void ApplyTable(int t, uint8_t *d, const uint8_t *s, int n) {
    const uint8_t m0 = (t & 1) ? 0xFF : 0, m1 = (t & 2) ? 0xFF : 0, m2 = (t & 4) ? 0xFF : 0,
                  m3 = (t & 8) ? 0xFF : 0;
    for (int i = 0; i < n; ++i) {
        const uint8_t dv = d[i], sv = s[i];
        d[i] = uint8_t((m0 & ~sv & ~dv) | (m1 & ~sv & dv) | (m2 & sv & ~dv) | (m3 & sv & dv));
    }
}

// ---- Arithmetic on channel values; M is the largest value.

template <uint32_t O>
void Arithmetic(uint16_t *d, const uint16_t *s, int count, int m) {
    for (int i = 0; i < count; ++i) {
        const int dv = d[i], sv = s[i];
        int r;
        if constexpr (O == kAdd) r = std::min(dv + sv, m);
        else if constexpr (O == kSubSource) r = std::max(dv - sv, 0);
        else if constexpr (O == kSubDest) r = std::max(sv - dv, 0);
        else if constexpr (O == kMultiply) r = dv * sv / m;
        else if constexpr (O == kDivSource) r = sv == 0 ? m : std::min(dv * m / sv, m);
        else if constexpr (O == kDivDest) r = dv == 0 ? m : std::min(sv * m / dv, m);
        else if constexpr (O == kAverage) r = (dv + sv) / 2;
        else if constexpr (O == kMinimum) r = std::min(dv, sv);
        else r = std::max(dv, sv);
        d[i] = uint16_t(r);
    }
}

using ArithmeticFn = void (*)(uint16_t *, const uint16_t *, int, int);

ArithmeticFn ArithmeticFor(uint32_t op) {
    switch (op) {
        case kAdd: return Arithmetic<kAdd>;
        case kSubSource: return Arithmetic<kSubSource>;
        case kSubDest: return Arithmetic<kSubDest>;
        case kMultiply: return Arithmetic<kMultiply>;
        case kDivSource: return Arithmetic<kDivSource>;
        case kDivDest: return Arithmetic<kDivDest>;
        case kAverage: return Arithmetic<kAverage>;
        case kMinimum: return Arithmetic<kMinimum>;
        default: return Arithmetic<kMaximum>;
    }
}

// Channel values of n row bytes: nibbles for 4 bits, the three 5-bit
// fields of each word for 16 bits, bytes otherwise.
int Unpack(const uint8_t *bytes, int n, int depth, uint16_t *values) {
    if (depth == 4) {
        for (int i = 0; i < n; ++i) values[2 * i] = bytes[i] >> 4, values[2 * i + 1] = bytes[i] & 15;
        return 2 * n;
    }
    if (depth == 16) {
        for (int i = 0; i + 1 < n; i += 2) {
            const int w = bytes[i] | (bytes[i + 1] << 8);
            uint16_t *v = values + 3 * (i / 2);
            v[0] = uint16_t((w >> 10) & 31), v[1] = uint16_t((w >> 5) & 31), v[2] = uint16_t(w & 31);
        }
        return 3 * (n / 2);
    }
    for (int i = 0; i < n; ++i) values[i] = bytes[i];
    return n;
}

void Repack(const uint16_t *values, int n, int depth, uint8_t *bytes) {
    if (depth == 4) {
        for (int i = 0; i < n; ++i) bytes[i] = uint8_t((values[2 * i] << 4) | values[2 * i + 1]);
    } else if (depth == 16) {
        for (int i = 0; i + 1 < n; i += 2) {
            const uint16_t *v = values + 3 * (i / 2);
            const int w = (v[0] << 10) | (v[1] << 5) | v[2];  // bit 15 clear
            bytes[i] = uint8_t(w), bytes[i + 1] = uint8_t(w >> 8);
        }
    } else {
        for (int i = 0; i < n; ++i) bytes[i] = uint8_t(values[i]);
    }
}

void Invert(uint8_t *bytes, int n) {
    for (int i = 0; i < n; ++i) bytes[i] = uint8_t(~bytes[i]);
}

// Brings a run of source bits that starts `shift` bits later (shift > 0)
// or earlier (shift < 0) than the destination run in line with it.
void AlignBits(uint8_t *bytes, int count, int shift) {
    if (shift > 0) {
        for (int i = 0; i + 1 < count; ++i)
            bytes[i] = uint8_t((bytes[i] << shift) | (bytes[i + 1] >> (8 - shift)));
        bytes[count - 1] = uint8_t(bytes[count - 1] << shift);
    } else if (shift < 0) {
        const int s = -shift;
        for (int i = count; i > 0; --i) bytes[i] = uint8_t((bytes[i] >> s) | (bytes[i - 1] << (8 - s)));
        bytes[0] = uint8_t(bytes[0] >> s);
    }
}

StatusCode NothingToDo() {
    Progress progress(1);
    int answer = progress.Start();
    return answer != 1 ? answer : progress.Step();
}

StatusCode Combine(BitmapDesc *dst, int64_t dstLeft, int64_t dstTop, int64_t width, int64_t height,
                   BitmapDesc *src, int64_t srcLeft, int64_t srcTop, uint32_t flags) {
    if (!dst || !(dst->Flags & ALLOCATED) || !ValidFlags(flags) || width < 0 || height < 0)
        return STATUS_BAD_PARAMETER;
    StatusCode status = CheckBitmap(dst);
    if (status != STATUS_OK) return status == STATUS_BITMAP_NOT_ALLOCATED ? STATUS_BAD_PARAMETER : status;
    const int depth = dst->BitsPerPixel;
    const Decoded code = DecodeCombineFlags(flags, depth == 1);
    if (code.bitwise && code.table == 10) return NothingToDo();
    if (code.need_source) {
        if (!src || !(src->Flags & ALLOCATED) || src->BitsPerPixel != depth) return STATUS_BAD_PARAMETER;
        status = CheckBitmap(src);
        if (status != STATUS_OK) return STATUS_BAD_PARAMETER;
    }

    // Clip the rectangle to the destination and, with a source, to it too:
    // destination (x, y) takes source (srcLeft + x - dstLeft, srcTop + y - dstTop).
    int64_t x0, x1, y0, y1;
    if (code.need_source) {
        x0 = std::max<int64_t>(0, dstLeft - std::min<int64_t>(srcLeft, 0));
        x1 = std::min(std::min(srcLeft + width, int64_t{src->Width}) - srcLeft + dstLeft, int64_t{dst->Width});
        y0 = std::max<int64_t>(0, dstTop - std::min<int64_t>(srcTop, 0));
        y1 = std::min(std::min(srcTop + height, int64_t{src->Height}) - srcTop + dstTop, int64_t{dst->Height});
        x0 = std::max(x0, dstLeft), y0 = std::max(y0, dstTop);
    } else {
        x0 = std::max<int64_t>(dstLeft, 0), x1 = std::min(dstLeft + width, int64_t{dst->Width});
        y0 = std::max<int64_t>(dstTop, 0), y1 = std::min(dstTop + height, int64_t{dst->Height});
    }
    if (x1 <= x0 || y1 <= y0) return NothingToDo();

    // Row geometry in bits: n destination bytes from the byte of x0, the
    // first and last of them masked to the rectangle.
    const int64_t w = x1 - x0;
    const int dst_bit = int((x0 * depth) % 8);
    const int n = int((dst_bit + w * depth + 7) / 8);
    uint8_t left = uint8_t(0xFF >> dst_bit);
    const int end_bits = int((x1 * depth) % 8);
    const uint8_t right = end_bits ? uint8_t(0xFF << (8 - end_bits)) : uint8_t(0xFF);
    if (n == 1) left &= right;
    const int dst_byte = int(x0 * depth / 8);
    const int64_t sx0 = srcLeft + x0 - dstLeft, sy0 = srcTop + y0 - dstTop;
    const int src_bit = int((sx0 * depth) % 8);
    const int source_bytes = int((src_bit + w * depth + 7) / 8);

    Replacement result(dst);
    status = result.Make(dst->Width, dst->Height);
    if (status != STATUS_OK) return status;
    ScratchBuffer row(size_t(dst->BytesPerLine) + 4), source(size_t(std::max(source_bytes, n)) + 4);
    ScratchBuffer values(sizeof(uint16_t) * 2 * (size_t(n) + 2)),
        source_values(sizeof(uint16_t) * 2 * (size_t(n) + 2));
    if (!row.ok() || !source.ok() || !values.ok() || !source_values.ok()) return STATUS_OUT_OF_MEMORY;
    const ArithmeticFn arithmetic = ArithmeticFor(code.op);
    const int largest = depth == 4 ? 15 : depth == 16 ? 31 : 255;
    auto *dv = reinterpret_cast<uint16_t *>(values.data());
    auto *sv = reinterpret_cast<uint16_t *>(source_values.data());
    {
        ScopedAccess dst_access(dst), result_access(result.result());
        ScopedAccess src_access(code.need_source ? src : dst);
        Progress progress(int(y1 - y0));
        int answer = progress.Start();
        if (answer != 1) return answer;
        // The result starts as a copy; only the rectangle's rows change. The
        // source is read from the caller's bitmaps, never from the result,
        // so a bitmap combined onto itself reads every row unchanged.
        for (int y = 0; y < dst->Height; ++y) {
            status = ReadRow(dst, y, row.data());
            if (status != STATUS_OK) return status;
            const bool inside = y >= y0 && y < y1;
            if (inside) {
                uint8_t *d = row.data() + dst_byte;
                const uint8_t first = d[0], last = d[n - 1];
                uint8_t *s = source.data();
                if (code.need_source) {
                    std::memset(s, 0, source.size());
                    status = ReadBytes(src, int(sy0 + (y - y0)), int(sx0), s, source_bytes);
                    if (status != STATUS_OK) return status;
                    AlignBits(s, std::max(source_bytes, n), src_bit - dst_bit);
                }
                if (code.bitwise) {
                    ApplyTable(code.table, d, s, n);
                } else {
                    if (code.invert_source) Invert(s, n);
                    if (code.invert_dest) Invert(d, n);
                    const int count = Unpack(d, n, depth, dv);
                    Unpack(s, n, depth, sv);
                    arithmetic(dv, sv, count, largest);
                    Repack(dv, n, depth, d);
                    if (code.invert_result) Invert(d, n);
                }
                d[0] = uint8_t((first & ~left) | (d[0] & left));
                if (n > 1) d[n - 1] = uint8_t((last & ~right) | (d[n - 1] & right));
            }
            status = WriteRow(result.result(), y, row.data());
            if (status != STATUS_OK) return status;
            if (inside && (answer = progress.Step()) != 1) return answer;
        }
    }
    result.Commit();
    return STATUS_OK;
}

}  // namespace

extern "C" VELK_API StatusCode VELK_CombineBitmap(BitmapDesc *dst, int dstLeft, int dstTop,
                                                  int width, int height, BitmapDesc *src,
                                                  int srcLeft, int srcTop, uint32_t flags) {
    return Guarded([&]() -> StatusCode {
        return Combine(dst, dstLeft, dstTop, width, height, src, srcLeft, srcTop, flags);
    });
}

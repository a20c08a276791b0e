// Fuzzes the lossless stream decoder: any bytes as a stream, with checked
// results; pixels that decode cleanly must survive a second round trip.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "velk.h"

namespace {

constexpr uint32_t kMaxSide = 4096;
// The tighter limit for large pictures: 512 by 512 at 8 bits is exactly 262144 bytes and passes,
// while 4096 by 4096 does not.
constexpr uint64_t kMaxPixelBytes = 1 << 18;

struct Input {
    const uint8_t *data;
    size_t size, read;
};

// Fills the whole request and reports success even past the end, padding with zeros, so a
// truncated stream reaches the decoder as zero bytes rather than as a read failure. The position
// lives in the Input behind user and carries over between calls.
int Feed(uint8_t *buffer, int32_t size, intptr_t user) {
    auto *in = reinterpret_cast<Input *>(user);
    for (int32_t i = 0; i < size; ++i) buffer[i] = in->read < in->size ? in->data[in->read++] : 0;
    return 1;
}

int Collect(uint8_t *buffer, int32_t count, intptr_t user) {
    auto *out = reinterpret_cast<std::vector<uint8_t> *>(user);
    out->insert(out->end(), buffer, buffer + count);
    return 1;
}

// The top byte is widened to unsigned before the shift, since a value of 0x80 or more would not
// fit a signed int.
uint32_t LE32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

// Decodes a whole stream into pixels; answers the start's result or the
// first failing row call's.
StatusCode Decode(const uint8_t *data, size_t size, BitmapDesc *target, int rowsPerCall,
                  int inputSize, std::vector<uint8_t> *pixels, std::vector<uint8_t> *extra) {
    Input in{data, size, 0};
    std::vector<uint8_t> buffer(inputSize);
    extra->assign(64, 0);
    // Goes in as the capacity of the extra buffer and comes back as the length used, which is
    // checked and then trims the vector.
    int32_t extra_length = int32_t(extra->size());
    // Rows are packed without padding; the callers use only 8 or 24 bits, so the division is
    // exact.
    const int row_bytes = target->Width * (target->BitsPerPixel / 8);
    StatusCode status = VELK_StartDecompressData(target, Feed, inputSize, buffer.data(), rowsPerCall * row_bytes,
                                                 &extra_length, extra->data(), reinterpret_cast<intptr_t>(&in));
    if (status != STATUS_OK) {
        // A stream may be refused at the start, but only with one of these two codes. No decoding
        // session is ended on this path.
        Check(status == STATUS_READ_FAILED || status == STATUS_BAD_PARAMETER);
        return status;
    }
    Check(extra_length >= 0 && extra_length <= 64);
    extra->resize(extra_length);
    Check(target->Order == ORDER_RGB || target->Order == ORDER_BGR);
    // Room for one more batch, because the last call may write whole rows past the height. With
    // height 10 and 3 rows a call, the calls start at 0, 3, 6 and 9, and the last may fill rows 9
    // to 11.
    pixels->assign(size_t(row_bytes) * (target->Height + rowsPerCall), 0);
    for (int y = 0; y < target->Height && status == STATUS_OK; y += rowsPerCall) {
        status = VELK_DecompressData(pixels->data() + size_t(y) * row_bytes);
        Check(status == STATUS_OK || status == STATUS_FORMAT_NOT_RECOGNISED);
    }
    // Damage stays reported.
    if (status != STATUS_OK) Check(VELK_DecompressData(pixels->data()) == status);
    VELK_EndDecompressData();
    // Drops the spare rows, so that later comparisons cover the picture alone.
    pixels->resize(size_t(row_bytes) * target->Height);
    return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The target takes the stream's own size and depth when they are
    // modest, so that most inputs reach the coded data.
    uint32_t width = 8, height = 8, bits = 8;
    if (size >= 16) {
        uint32_t w = LE32(data + 4), h = LE32(data + 8), b = LE32(data + 12);
        // Both sides are bounded before they are multiplied, and the product is taken in 64 bits.
        // A header that fails any test leaves the 8 by 8, 8-bit target in place, and the stream is
        // still decoded against it.
        if ((b == 8 || b == 24) && w >= 1 && w <= kMaxSide && h >= 1 && h <= kMaxSide &&
            uint64_t(w) * h * (b / 8) <= kMaxPixelBytes) {
            width = w, height = h, bits = b;
        }
    }
    // Batches of 1 to 5 rows and input buffers of 1 to 97 bytes make rows and coded data straddle
    // call boundaries in many ways.
    const int rows_per_call = 1 + int(size % 5);
    const int input_size = 1 + int(size % 97);
    BitmapDesc target;
    Check(VELK_InitBitmap(&target, int(width), int(height), int(bits)) == STATUS_OK);
    std::vector<uint8_t> pixels, extra;
    if (Decode(data, size, &target, rows_per_call, input_size, &pixels, &extra) != STATUS_OK) return 0;

    // Whatever decoded is an image: code it again and decode that.
    std::vector<uint8_t> stream, output(1 + size % 300);
    // Copied after decoding, so it carries the color order the decoder set; the last check expects
    // that order back.
    BitmapDesc source = target;
    if (bits == 8) source.Flags |= GRAY_PALETTE;
    const int row_bytes = int(width * (bits / 8));
    Check(VELK_StartCompressData(&source, Collect, row_bytes * rows_per_call, int32_t(output.size()),
                                 output.data(), int32_t(extra.size()), extra.data(),
                                 reinterpret_cast<intptr_t>(&stream)) == STATUS_OK);
    for (uint32_t y = 0; y < height; y += rows_per_call)
        Check(VELK_CompressData(pixels.data() + size_t(y) * row_bytes) == STATUS_OK);
    VELK_EndCompressData();
    BitmapDesc again;
    Check(VELK_InitBitmap(&again, int(width), int(height), int(bits)) == STATUS_OK);
    std::vector<uint8_t> pixels_again, extra_again;
    // The input buffer is now 61 bytes whatever the first pass used, so the result must not depend
    // on how the stream is cut into reads.
    Check(Decode(stream.data(), stream.size(), &again, rows_per_call, 61, &pixels_again, &extra_again) ==
          STATUS_OK);
    // Pixels, extra bytes and color order must all survive the round trip exactly.
    Check(pixels_again == pixels && extra_again == extra && again.Order == target.Order);
    return 0;
}

// Block-buffered input of the decoder.
#include "jpeg/jpeg_input.h"

#include <algorithm>
#include <cstring>

namespace velk {

namespace {
// Room for the unconsumed tail of the previous block and for the 8-byte
// reads of the bit reader.
constexpr int kSlack = 128;
}  // namespace

bool JpegInput::Init(io::ByteReader reader) {
    reader_ = reader;
    if (!buffer_.Reset(size_t(kBlockBytes + kSlack))) return false;
    ptr = end = buffer_.data();
    return true;
}

void JpegInput::SetByteOffset(uint8_t offset) {
    uint8_t *p = buffer_.data() + (ptr - buffer_.data());
    for (; p < end; ++p) *p = uint8_t(*p - offset);
    offset_ = offset;
}

void JpegInput::SetLimit(int64_t limit) {
    const int64_t buffered = end - ptr;
    if (limit < buffered) end = ptr + std::max<int64_t>(limit, 0);
    // The rest of the view, cut to what the limit leaves of it.
    const int64_t left = std::clamp<int64_t>(limit - buffered, 0, reader_.remaining());
    if (reader_.ok()) reader_ = reader_.window(reader_.tell(), left);
}

bool JpegInput::Refill() {
    if (ended_) return false;
    uint8_t *base = buffer_.data();
    size_t keep = size_t(end - ptr);
    if (keep > size_t(kSlack)) keep = size_t(kSlack);  // never happens: callers consume first
    std::memmove(base, ptr, keep);
    const int got = int(reader_.read_some(base + keep, size_t(kBlockBytes)));
    if (!reader_.ok() && status_ == STATUS_OK) status_ = STATUS_READ_FAILED;
    if (offset_)
        for (int i = 0; i < got; ++i) base[keep + size_t(i)] = uint8_t(base[keep + size_t(i)] - offset_);
    ptr = base;
    end = base + keep + size_t(got);
    if (got == 0) ended_ = true;
    return got > 0;
}

int JpegInput::Ensure(int n) {
    while (end - ptr < n && Refill()) {
    }
    return int(end - ptr);
}

int JpegInput::Byte() {
    if (ptr == end && !Refill()) return kEnd;
    return *ptr++;
}

bool JpegInput::ReadBytes(uint8_t *out, int n) {
    while (n > 0) {
        if (ptr == end && !Refill()) return false;
        int take = int(end - ptr) < n ? int(end - ptr) : n;
        std::memcpy(out, ptr, size_t(take));
        ptr += take;
        out += take;
        n -= take;
    }
    return true;
}

bool JpegInput::Skip(int64_t n) {
    while (n > 0) {
        if (ptr == end && !Refill()) return false;
        int64_t take = end - ptr < n ? end - ptr : n;
        ptr += take;
        n -= take;
    }
    return true;
}

}  // namespace velk

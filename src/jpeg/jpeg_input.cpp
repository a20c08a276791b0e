// Block-buffered input of the decoder.
#include "jpeg/jpeg_input.h"

#include <cstring>

namespace velk {

int MemoryJpegSource::Read(uint8_t *buffer, int capacity) {
    size_t n = left_ < size_t(capacity) ? left_ : size_t(capacity);
    if (n == 0) return 0;
    std::memcpy(buffer, data_, n);
    data_ += n;
    left_ -= n;
    return int(n);
}

namespace {
// Room for the unconsumed tail of the previous block and for the 8-byte
// reads of the bit reader.
constexpr int kSlack = 128;
}  // namespace

bool JpegInput::Init(JpegSource *source) {
    source_ = source;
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
    int64_t buffered = end - ptr;
    if (limit < buffered) {
        end = ptr + limit;
        limit_ = 0;
    } else {
        limit_ = limit - buffered;
    }
}

bool JpegInput::Refill() {
    if (ended_) return false;
    uint8_t *base = buffer_.data();
    size_t keep = size_t(end - ptr);
    if (keep > size_t(kSlack)) keep = size_t(kSlack);  // never happens: callers consume first
    std::memmove(base, ptr, keep);
    int capacity = kBlockBytes;
    if (limit_ >= 0 && limit_ < capacity) capacity = int(limit_);
    int got = capacity > 0 ? source_->Read(base + keep, capacity) : 0;
    if (got < 0) {
        status_ = got;
        got = 0;
    }
    if (got > capacity) got = capacity;
    if (limit_ >= 0) limit_ -= got;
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

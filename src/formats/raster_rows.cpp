// The buffered writer and the size checks shared by the small raster
// formats.
#include "formats/raster_rows.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace velk::formats {

StatusCode CheckPlainSize(const ImageFileInfo &info, int64_t bytes) {
    return info.SizeDisk > 0 && info.SizeDisk < bytes ? STATUS_READ_FAILED : STATUS_OK;
}

StatusCode CheckCodedSize(const ImageFileInfo &info, int64_t leastBytes) {
    constexpr int64_t kAlwaysPlausible = int64_t{1} << 24;  // pixels
    if (info.SizeDisk <= 0 || int64_t{info.Width} * info.Height <= kAlwaysPlausible) return STATUS_OK;
    return info.SizeDisk < leastBytes ? STATUS_LIMIT_EXCEEDED : STATUS_OK;
}

void InvertBytes(uint8_t *bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) bytes[i] = uint8_t(~bytes[i]);
}

StatusCode OutputFile::Create(const char *name) {
    if (!buffer_.Reset(kBufferBytes)) return status_ = STATUS_OUT_OF_MEMORY;
    if (!name || !file_.Open(name, io::kOpenForRewriting, IO_PERMIT_WRITE))
        return status_ = STATUS_CREATE_FAILED;
    used_ = 0;
    flushed_ = 0;
    return status_ = STATUS_OK;
}

StatusCode OutputFile::Flush() {
    if (status_ != STATUS_OK) return status_;
    const uint8_t *bytes = buffer_.data();
    size_t count = used_;
    while (count > 0) {
        const unsigned ask = static_cast<unsigned>(std::min<size_t>(count, INT_MAX));
        const int wrote = io::Hooks().Write(file_.handle(), bytes, ask);
        if (wrote <= 0 || static_cast<unsigned>(wrote) > ask) return status_ = STATUS_WRITE_FAILED;
        bytes += wrote;
        count -= static_cast<size_t>(wrote);
    }
    flushed_ += int64_t(used_);
    used_ = 0;
    return STATUS_OK;
}

StatusCode OutputFile::Put(const void *bytes, size_t count) {
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    while (count > 0) {
        if (status_ != STATUS_OK) return status_;
        if (used_ == kBufferBytes && Flush() != STATUS_OK) return status_;
        const size_t part = std::min(count, kBufferBytes - used_);
        std::memcpy(buffer_.data() + used_, p, part);
        used_ += part;
        p += part;
        count -= part;
    }
    return status_;
}

StatusCode OutputFile::PutU16LE(uint32_t v) {
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    return Put(b, 2);
}
StatusCode OutputFile::PutU16BE(uint32_t v) {
    const uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
    return Put(b, 2);
}
StatusCode OutputFile::PutU32LE(uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    return Put(b, 4);
}
StatusCode OutputFile::PutU32BE(uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    return Put(b, 4);
}

StatusCode OutputFile::Patch(int64_t offset, const void *bytes, size_t count) {
    if (Flush() != STATUS_OK) return status_;
    if (offset < 0 || offset + int64_t(count) > flushed_ || flushed_ > INT_MAX)
        return status_ = STATUS_WRITE_FAILED;
    const int handle = file_.handle();
    if (io::Hooks().Seek(handle, static_cast<int>(offset), 0) != offset)
        return status_ = STATUS_WRITE_FAILED;
    const int wrote = io::Hooks().Write(handle, bytes, static_cast<unsigned>(count));
    if (wrote != static_cast<int>(count) ||
        io::Hooks().Seek(handle, static_cast<int>(flushed_), 0) != flushed_)
        return status_ = STATUS_WRITE_FAILED;
    return STATUS_OK;
}

}  // namespace velk::formats

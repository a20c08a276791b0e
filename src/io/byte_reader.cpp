// The buffered Source and the bounded ByteReader over the I/O hooks.
#include "io/byte_reader.h"

#include <algorithm>
#include <climits>

namespace velk::io {

// Serves byte ranges of a hook handle or a memory block to bounded cursors. A ByteReader checks
// each request against its own end, then asks its Source at an absolute offset; the Source turns
// to ReadAtSlow, and for a handle to ReadHandle, when its buffer cannot cover the request. Readers
// over one Source share its buffer and handle position, but each keeps its own cursor and failed
// flag. InputFile owns both handle and Source, so its readers must not be used after Close.
Source::Source(int handle, size_t bufferBytes)
    : handle_(handle), seek_(Hooks().Seek), read_(Hooks().Read), buffer_(bufferBytes) {
    // This leaves the handle at the end of the file while handle_pos_ stays -1, so the first read
    // seeks.
    int end = seek_(handle, 0, 2);
    size_ = end < 0 ? -1 : end;
    if (buffer_.ok()) data_ = buffer_.data();
}

// The whole block is the buffer, so every read inside it takes the fast
// path of ReadAt; only reads that run past its end come to ReadAtSlow.
Source::Source(const uint8_t *data, size_t size)
    : handle_(-1),
      data_(data ? data : reinterpret_cast<const uint8_t *>("")),
      buffer_len_(data ? size : 0),
      size_(static_cast<int64_t>(data ? size : 0)) {}

int64_t Source::ReadHandle(int64_t pos, uint8_t *out, size_t n) {
    if (pos > ByteReader::kUnbounded) return 0;
    // Refills that follow one another need no seek: after 32768 bytes from offset 0, handle_pos_
    // is already 32768.
    if (handle_pos_ != pos) {
        if (seek_(handle_, static_cast<int>(pos), 0) != pos) {
            handle_pos_ = -1;
            return kReadError;
        }
        handle_pos_ = pos;
    }
    // A hook may answer fewer bytes than asked before the end; ask again
    // until it answers 0 (the end) or fails.
    size_t moved = 0;
    while (moved < n) {
        size_t ask = std::min<size_t>(n - moved, INT_MAX);
        int got = read_(handle_, out + moved, static_cast<unsigned>(ask));
        if (got < 0 || static_cast<size_t>(got) > ask) {
            handle_pos_ = -1;
            // Bytes that arrived before the error still count; with the position forgotten, the
            // next call has to seek again.
            return moved ? static_cast<int64_t>(moved) : kReadError;
        }
        if (got == 0) break;
        moved += static_cast<size_t>(got);
        handle_pos_ += got;
    }
    return static_cast<int64_t>(moved);
}

int64_t Source::ReadAtSlow(int64_t pos, uint8_t *out, size_t n) {
    if (!data_) return kReadError;
    if (handle_ < 0) {  // memory: what is left of the block
        if (pos < 0) return kReadError;
        if (pos >= size_) return 0;
        size_t take = std::min<size_t>(n, static_cast<size_t>(size_ - pos));
        std::memcpy(out, data_ + pos, take);
        return static_cast<int64_t>(take);
    }
    // Large reads go straight to the caller's memory.
    if (n >= buffer_.size()) return ReadHandle(pos, out, n);
    // Keep what the buffer already holds of the request, refill for the rest.
    size_t done = 0;
    // With 32768 bytes buffered from offset 0, a request for 100 at 32700 takes 68 here, refills
    // from 32768 and copies the other 32.
    if (pos >= buffer_pos_ && pos < buffer_pos_ + static_cast<int64_t>(buffer_len_)) {
        done = buffer_len_ - static_cast<size_t>(pos - buffer_pos_);
        std::memcpy(out, buffer_.data() + (pos - buffer_pos_), done);
    }
    int64_t refill = pos + static_cast<int64_t>(done);
    // ReadHandle overwrites the buffer, so it must count as empty until the read succeeds, or
    // ReadAt could serve wrong bytes after a failure.
    buffer_len_ = 0;
    int64_t got = ReadHandle(refill, buffer_.data(), buffer_.size());
    if (got < 0) return done ? static_cast<int64_t>(done) : kReadError;
    buffer_pos_ = refill;
    buffer_len_ = static_cast<size_t>(got);
    size_t take = std::min(n - done, buffer_len_);
    std::memcpy(out + done, buffer_.data(), take);
    return static_cast<int64_t>(done + take);
}

ByteReader::ByteReader(Source *source, int64_t start, int64_t end) : source_(source) {
    if (!source || start < 0 || end < start) {
        failed_ = true;
        return;
    }
    start_ = std::min(start, kUnbounded);
    end_ = std::min(end, kUnbounded);
    pos_ = start_;
}

bool ByteReader::read_exact(void *out, size_t n) {
    if (failed_) return false;
    if (n == 0) return true;
    // Comparing with the bytes left avoids adding n to pos_, which could overflow; pos_ never
    // passes end_, so the difference is not negative.
    if (static_cast<uint64_t>(n) > static_cast<uint64_t>(end_ - pos_)) {
        failed_ = true;
        return false;
    }
    // A short answer leaves the cursor in place, though part of out may already be overwritten.
    if (source_->ReadAt(pos_, static_cast<uint8_t *>(out), n) != static_cast<int64_t>(n)) {
        failed_ = true;
        return false;
    }
    pos_ += static_cast<int64_t>(n);
    return true;
}

size_t ByteReader::read_some(void *out, size_t n) {
    if (failed_) return 0;
    n = static_cast<size_t>(std::min<uint64_t>(n, static_cast<uint64_t>(end_ - pos_)));
    if (n == 0) return 0;
    int64_t got = source_->ReadAt(pos_, static_cast<uint8_t *>(out), n);
    if (got < 0) {
        failed_ = true;
        return 0;
    }
    pos_ += got;
    return static_cast<size_t>(got);
}

bool ByteReader::skip(int64_t n) {
    if (failed_) return false;
    if (n < 0 || n > end_ - pos_) {
        failed_ = true;
        return false;
    }
    pos_ += n;
    return true;
}

bool ByteReader::seek(int64_t offset) {
    if (failed_) return false;
    if (offset < 0 || offset > end_ - start_) {
        failed_ = true;
        return false;
    }
    pos_ = start_ + offset;
    return true;
}

ByteReader ByteReader::sub(int64_t length) {
    if (failed_ || length < 0 || length > end_ - pos_) {
        failed_ = true;
        return ByteReader();
    }
    ByteReader part(source_, pos_, pos_ + length);
    pos_ += length;
    return part;
}

ByteReader ByteReader::window(int64_t offset, int64_t length) const {
    // The offset is tested before the length, so the last subtraction cannot go negative. Unlike
    // sub(), a bad range leaves this reader usable.
    if (failed_ || offset < 0 || length < 0 || offset > end_ - start_ ||
        length > end_ - start_ - offset)
        return ByteReader();
    return ByteReader(source_, start_ + offset, start_ + offset + length);
}

StatusCode InputFile::Open(const char *name, size_t bufferBytes) {
    Close();
    if (!file_.Open(name, kOpenForReading, IO_PERMIT_READ)) return STATUS_OPEN_FAILED;
    source_.emplace(file_.handle(), bufferBytes);
    if (!source_->ok()) {
        Close();
        return STATUS_OUT_OF_MEMORY;
    }
    return STATUS_OK;
}

void InputFile::Close() {
    // The Source reads through the handle, so it goes before the file is closed.
    source_.reset();
    file_.Close();
}

ByteReader InputFile::Reader() {
    if (!source_) return ByteReader();
    int64_t size = source_->size();
    // With an unknown size the view is left open, and the end shows up as a short read.
    return ByteReader(&*source_, 0, size < 0 ? ByteReader::kUnbounded : size);
}

bool BytePump::Refill() {
    // The reader runs ahead of the pump: its tell() may be up to 4096 bytes past the last byte
    // handed out.
    length_ = in_.read_some(chunk_, sizeof chunk_);
    at_ = 0;
    return length_ > 0;
}

bool BytePump::Take(uint8_t *out, size_t n) {
    while (n > 0) {
        if (at_ == length_ && !Refill()) return false;
        const size_t part = std::min(n, length_ - at_);
        std::memcpy(out, chunk_ + at_, part);
        at_ += part;
        out += part;
        n -= part;
    }
    return true;
}

}  // namespace velk::io

// Buffered writing through the I/O hooks.
#include "io/byte_writer.h"

#include <algorithm>
#include <climits>

#include "io/hooks.h"

namespace velk::io {

// Gathers output in a buffer and passes it to the write hook. PutSlow fills the buffer, Flush
// hands it to WriteAll, and Patch rewrites bytes already sent. WriteAll repeats short writes but
// takes an answer of 0 as failure, so a hook that makes no progress cannot loop forever. A failure
// sticks until Create succeeds.
bool WriteAll(int handle, const void *bytes, size_t count) {
    const auto *p = static_cast<const uint8_t *>(bytes);
    while (count > 0) {
        const unsigned ask = static_cast<unsigned>(std::min<size_t>(count, INT_MAX));
        const int wrote = Hooks().Write(handle, p, ask);
        if (wrote <= 0 || static_cast<unsigned>(wrote) > ask) return false;
        p += wrote;
        count -= static_cast<size_t>(wrote);
    }
    return true;
}

StatusCode ByteWriter::Create(const char *name, int permission, size_t bufferBytes) {
    used_ = 0;
    written_ = 0;
    // Cleared only once the file is open, so an early return leaves a writer that refuses output.
    failed_ = true;
    if (!buffer_.Reset(bufferBytes)) return STATUS_OUT_OF_MEMORY;
    if (!name || !file_.Open(name, kOpenForRewriting, permission)) return STATUS_CREATE_FAILED;
    handle_ = file_.handle();
    failed_ = false;
    return STATUS_OK;
}

bool ByteWriter::Flush() {
    if (failed_ || used_ == 0) {
        used_ = 0;
        return !failed_;
    }
    if (!WriteAll(handle_, buffer_.data(), used_)) failed_ = true;
    written_ += int64_t(used_);
    used_ = 0;
    return !failed_;
}

bool ByteWriter::PutSlow(const uint8_t *bytes, size_t count) {
    if (failed_ || !buffer_.ok()) return failed_ = true, false;
    while (count > 0) {
        // A buffer filled exactly is not sent until more bytes come or Flush is called.
        if (used_ == buffer_.size() && !Flush()) return false;
        const size_t take = std::min(count, buffer_.size() - used_);
        std::memcpy(buffer_.data() + used_, bytes, take);
        used_ += take, bytes += take, count -= take;
    }
    return true;
}

bool ByteWriter::zeros(size_t count) {
    static constexpr uint8_t kZeros[256] = {};
    while (count > 0) {
        const size_t n = std::min(count, sizeof kZeros);
        if (!put(kZeros, n)) return false;
        count -= n;
    }
    return !failed_;
}

bool ByteWriter::Patch(int64_t offset, const void *bytes, size_t count) {
    // Buffered bytes must go out before the handle moves, and written_ then covers them too.
    if (!Flush()) return false;
    // The seek hook takes an int offset.
    if (offset < 0 || offset + int64_t(count) > written_ || written_ > INT_MAX) return failed_ = true, false;
    const IoHooks &hooks = Hooks();
    // The second seek returns to the end, or the next Flush would overwrite earlier data. With
    // 1000 bytes written, 4 bytes at 996 pass the range check; at 997 they fail.
    if (hooks.Seek(handle_, static_cast<int>(offset), 0) != offset || !WriteAll(handle_, bytes, count) ||
        hooks.Seek(handle_, static_cast<int>(written_), 0) != written_)
        return failed_ = true, false;
    return true;
}

}  // namespace velk::io

// A heap buffer that reports allocation failure instead of throwing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace velk {

class ScratchBuffer {
  public:
    ScratchBuffer() = default;
    // Zero-filled so that bytes a transfer does not reach are defined.
    explicit ScratchBuffer(size_t bytes) { Reset(bytes); }
    ~ScratchBuffer() { std::free(data_); }
    ScratchBuffer(const ScratchBuffer &) = delete;
    ScratchBuffer &operator=(const ScratchBuffer &) = delete;

    bool Reset(size_t bytes) {
        std::free(data_);
        data_ = static_cast<uint8_t *>(std::calloc(bytes ? bytes : 1, 1));
        size_ = data_ ? bytes : 0;
        return data_ != nullptr;
    }
    bool ok() const { return data_ != nullptr; }
    uint8_t *data() { return data_; }
    const uint8_t *data() const { return data_; }
    size_t size() const { return size_; }

  private:
    uint8_t *data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace velk

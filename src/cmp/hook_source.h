// A compressed file read through the process-wide I/O hooks.
#pragma once

#include "cmp/compressed_reader.h"
#include "io/hooks.h"

namespace velk {

// A file opened through the I/O hooks, closed with the object.
class HookSource : public RandomSource {
  public:
    explicit HookSource(const char *name) : file_(name, io::kOpenForReading, 0) {}
    bool ok() const { return file_.ok(); }
    int Read(uint8_t *buffer, int capacity) override {
        int n = io::g_hooks.Read(file_.handle(), buffer, unsigned(capacity));
        return n < 0 ? STATUS_READ_FAILED : n > capacity ? capacity : n;
    }
    int64_t Size() override {
        if (size_ == -2) {
            int here = io::g_hooks.Seek(file_.handle(), 0, 1);
            int end = io::g_hooks.Seek(file_.handle(), 0, 2);
            size_ = here < 0 || end < 0 || io::g_hooks.Seek(file_.handle(), here, 0) != here ? -1 : end;
        }
        return size_;
    }
    bool Seek(int64_t offset) override {
        return offset >= 0 && offset <= 0x7FFFFFFF && io::g_hooks.Seek(file_.handle(), int(offset), 0) == offset;
    }

  private:
    io::HookFile file_;
    int64_t size_ = -2;
};

}  // namespace velk

// A compressed file read through the process-wide I/O hooks.
#pragma once

#include "cmp/compressed_reader.h"
#include "io/byte_reader.h"

namespace velk {

// The decoder's view of a name opened through the I/O hooks (files,
// memory blocks, windows, an application's own hooks alike), closed with
// the object.
class HookSource : public RandomSource {
  public:
    explicit HookSource(const char *name) {
        ok_ = file_.Open(name) == STATUS_OK;
        reader_ = file_.Reader();
    }
    bool ok() const { return ok_; }
    int Read(uint8_t *buffer, int capacity) override {
        size_t n = reader_.read_some(buffer, size_t(capacity));
        return reader_.ok() ? int(n) : STATUS_READ_FAILED;
    }
    int64_t Size() override { return ok_ ? file_.source()->size() : -1; }
    // A fresh view, so that a failed read does not outlive a repositioning.
    bool Seek(int64_t offset) override {
        reader_ = file_.Reader();
        return reader_.seek(offset);
    }

  private:
    io::InputFile file_;
    io::ByteReader reader_;
    bool ok_ = false;
};

}  // namespace velk

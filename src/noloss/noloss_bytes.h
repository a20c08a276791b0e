// Byte transfer through the caller's buffers of the lossless data coder.
#pragma once

#include <cstdint>

#include "velk.h"

namespace velk {

// Output into the caller's buffer, handed to the callback whenever it is
// full and, by Flush, once more with what is left.
struct ByteSink {
    uint8_t *buffer = nullptr;
    int32_t size = 0;
    int32_t used = 0;
    DataOutputCallback callback = nullptr;
    intptr_t user = 0;

    void Put(uint8_t byte) {
        buffer[used++] = byte;
        if (used == size) {
            callback(buffer, size, user);  // answers are ignored by design
            used = 0;
        }
    }
    void Flush() {
        callback(buffer, used, user);
        used = 0;
    }
};

// Input from the caller's buffer: starts empty, so that the first byte
// asks the callback to fill it, and asks again each time it is used up.
struct ByteSource {
    uint8_t *buffer = nullptr;
    int32_t size = 0;
    int32_t next = 0;
    DataInputCallback callback = nullptr;
    intptr_t user = 0;

    void Start() { next = size; }
    uint8_t Get() {
        if (next == size) {
            callback(buffer, size, user);
            next = 0;
        }
        return buffer[next++];
    }
};

}  // namespace velk

// File comments: ten process-wide text slots that every TIFF page written
// carries as ASCII tags, and reading such a tag back out of a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velk::comments {

constexpr int kSlots = 10;

// The TIFF tag of slot `index` (0..9).
uint16_t TagOfSlot(int index);

struct Comment {
    uint16_t tag;
    std::string text;  // the bytes as set, ending with a zero byte
};

// The slots set now, in ascending tag order, each text ending with a zero
// byte (one is added to a text set without it).
std::vector<Comment> Snapshot();

}  // namespace velk::comments

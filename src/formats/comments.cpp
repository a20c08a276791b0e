// File comments: the ten slots, their exports, and VELK_ReadFileComment.
#include "formats/comments.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/guard.h"
#include "formats/tiff.h"
#include "formats/tiff_directory.h"
#include "io/byte_reader.h"
#include "io/tiff_options.h"
#include "velk.h"

namespace velk::comments {
namespace {

// Slot index to TIFF tag (TIFF 6.0 section 8, and 33432 Copyright).
constexpr uint16_t kTags[kSlots] = {315, 33432, 306, 270, 316, 271, 272, 269, 285, 305};

// What the application has set. The slots are shared by every thread, so
// each access holds the lock; a save takes a copy of them at its start.
struct Slots {
    std::mutex lock;
    bool set[kSlots] = {};
    std::string text[kSlots];
};
Slots &TheSlots() {
    static Slots slots;
    return slots;
}

}  // namespace

uint16_t TagOfSlot(int index) { return kTags[index]; }

std::vector<Comment> Snapshot() {
    std::vector<Comment> out;
    Slots &s = TheSlots();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        for (int i = 0; i < kSlots; ++i)
            if (s.set[i]) out.push_back({kTags[i], s.text[i]});
    }
    for (Comment &c : out)
        if (c.text.empty() || c.text.back() != '\0') c.text.push_back('\0');
    std::sort(out.begin(), out.end(), [](const Comment &a, const Comment &b) { return a.tag < b.tag; });
    return out;
}

}  // namespace velk::comments

using namespace velk;

namespace {

// Copies a text without its last (terminating) byte into buffer, cut to
// bufferSize - 1 bytes, and ends it with a zero byte.
void CopyOut(const uint8_t *text, int64_t count, void *buffer, uint32_t bufferSize) {
    const int64_t m = std::max<int64_t>(0, std::min<int64_t>(count - 1, int64_t{bufferSize} - 1));
    if (m > 0) std::memcpy(buffer, text, size_t(m));
    static_cast<uint8_t *>(buffer)[m] = 0;
}

int ReadComment(const char *name, uint32_t index, void *buffer, uint32_t bufferSize) {
    io::InputFile file;
    StatusCode status = file.Open(name, 4096);
    if (status != STATUS_OK) return status;
    io::ByteReader in = file.Reader();
    // Only a TIFF of a compression this library knows (not TIFF-JPEG) is
    // searched; its page is found as the probe finds it.
    ImageFileInfo info{};
    if (ProbeTiffReader(in, &info) != STATUS_OK || info.Format != FMT_TIF) return 0;
    tiff::Header header;
    tiff::DirectoryRef ref;
    if (!tiff::ReadHeader(in, &header) || !tiff::WalkToPage(in, header, io::WantedPage(), &ref))
        return 0;
    io::ByteReader entries = in.window(ref.offset + 2, int64_t{ref.entries} * 12);
    if (!entries.ok()) return STATUS_READ_FAILED;
    const uint16_t wanted = comments::TagOfSlot(int(index));
    for (uint16_t i = 0; i < ref.entries; ++i) {
        uint8_t e[12];
        if (!entries.read_exact(e, 12)) return STATUS_READ_FAILED;
        if (header.order.U16(e) != wanted) continue;
        const uint32_t count = header.order.U32(e + 4);
        if (!buffer) return int(std::min<uint32_t>(count, INT32_MAX));
        const int64_t m = std::max<int64_t>(0, std::min<int64_t>(int64_t{count} - 1, int64_t{bufferSize} - 1));
        std::vector<uint8_t> text(size_t(m) + 1);
        if (count <= 4) {
            // Four bytes or fewer stand in the entry itself, as TIFF keeps them.
            std::memcpy(text.data(), e + 8, size_t(m));
        } else {
            io::ByteReader value = in.window(header.order.U32(e + 8), m);
            if (!value.read_exact(text.data(), size_t(m))) return STATUS_READ_FAILED;
        }
        CopyOut(text.data(), m + 1, buffer, bufferSize);
        return int(std::min<uint32_t>(count, INT32_MAX));
    }
    return 0;
}

}  // namespace

extern "C" {

VELK_API int VELK_SetComment(uint32_t index, const void *text, int32_t count) {
    if (index >= uint32_t(comments::kSlots) || count < 0) return STATUS_BAD_PARAMETER;
    return Guarded([&]() -> int {
        comments::Slots &s = comments::TheSlots();
        std::lock_guard<std::mutex> guard(s.lock);
        s.set[index] = false;
        std::string().swap(s.text[index]);
        if (!text || count == 0) return count;
        s.text[index].assign(static_cast<const char *>(text), size_t(count));
        s.set[index] = true;
        return count;
    });
}

VELK_API int VELK_GetComment(uint32_t index, void *buffer, uint32_t bufferSize) {
    if (index >= uint32_t(comments::kSlots) || (buffer && bufferSize == 0)) return STATUS_BAD_PARAMETER;
    comments::Slots &s = comments::TheSlots();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.set[index]) return 0;
    const std::string &text = s.text[index];
    if (buffer) CopyOut(reinterpret_cast<const uint8_t *>(text.data()), int64_t(text.size()), buffer, bufferSize);
    return int(text.size());
}

VELK_API int VELK_ReadFileComment(const char *fileName, uint32_t index, void *buffer, uint32_t bufferSize) {
    if (index >= uint32_t(comments::kSlots) || (buffer && bufferSize == 0)) return STATUS_BAD_PARAMETER;
    return Guarded([&]() -> int { return ReadComment(fileName, index, buffer, bufferSize); });
}

}  // extern "C"

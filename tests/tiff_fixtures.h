// Hand-made TIFF files for the reader and writer tests: pages of entries
// and strips assembled in either byte order, and loading from memory.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "velk.h"

namespace tiff_test {

enum : uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7 };

struct Field {
    uint16_t tag, type;
    std::vector<uint32_t> values;  // SHORT, LONG; RATIONAL as numerator, denominator pairs
    std::vector<uint8_t> bytes;    // ASCII, UNDEFINED, BYTE
};

struct Page {
    std::vector<Field> fields;
    // Strips (or tiles) of coded data; their offsets and byte counts are
    // added as StripOffsets/StripByteCounts (TileOffsets/TileByteCounts
    // with `tiled`) unless `noArrays` is set.
    std::vector<std::vector<uint8_t>> strips;
    bool tiled = false;
    bool noArrays = false;
    bool noCounts = false;

    Page &Set(uint16_t tag, uint32_t value, uint16_t type = kShort) {
        Drop(tag);
        fields.push_back({tag, type, {value}, {}});
        return *this;
    }
    Page &Values(uint16_t tag, uint16_t type, std::vector<uint32_t> values) {
        Drop(tag);
        fields.push_back({tag, type, std::move(values), {}});
        return *this;
    }
    Page &Bytes(uint16_t tag, uint16_t type, std::vector<uint8_t> bytes) {
        Drop(tag);
        fields.push_back({tag, type, {}, std::move(bytes)});
        return *this;
    }
    Page &Drop(uint16_t tag) {
        for (size_t i = 0; i < fields.size(); ++i)
            if (fields[i].tag == tag) fields.erase(fields.begin() + long(i)), --i;
        return *this;
    }
};

// A page of the usual image tags: size, samples, compression, photometric.
inline Page ImagePage(uint32_t width, uint32_t height, std::vector<uint32_t> bits, uint32_t compression,
                      uint32_t photometric) {
    Page p;
    p.Set(256, width, width > 0xFFFF ? kLong : kShort).Set(257, height, height > 0xFFFF ? kLong : kShort);
    p.Values(258, kShort, bits);
    p.Set(259, compression).Set(262, photometric);
    p.Set(277, uint32_t(bits.size()));
    return p;
}

class Writer {
  public:
    explicit Writer(bool big) : big_(big) {}
    void u16(uint32_t v) {
        if (big_) out.push_back(uint8_t(v >> 8)), out.push_back(uint8_t(v));
        else out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8));
    }
    void u32(uint32_t v) {
        if (big_) u16(v >> 16), u16(v & 0xFFFF);
        else u16(v & 0xFFFF), u16(v >> 16);
    }
    void put16(size_t at, uint32_t v) {
        if (big_) out[at] = uint8_t(v >> 8), out[at + 1] = uint8_t(v);
        else out[at] = uint8_t(v), out[at + 1] = uint8_t(v >> 8);
    }
    void put32(size_t at, uint32_t v) {
        if (big_) put16(at, v >> 16), put16(at + 2, v & 0xFFFF);
        else put16(at, v & 0xFFFF), put16(at + 2, v >> 16);
    }
    void even() {
        if (out.size() % 2) out.push_back(0);
    }
    std::vector<uint8_t> out;

  private:
    bool big_;
};

// The file: header, then per page its strips, its long values and its
// directory; each directory links to the next. `directories` (may be null)
// receives the directories' offsets.
inline std::vector<uint8_t> Build(std::vector<Page> pages, bool big = false,
                                  std::vector<uint32_t> *directories = nullptr) {
    Writer w(big);
    w.out = {uint8_t(big ? 'M' : 'I'), uint8_t(big ? 'M' : 'I')};
    w.u16(42);
    w.u32(0);
    size_t previousLink = 4;
    for (Page &page : pages) {
        std::vector<uint32_t> offsets, counts;
        for (const std::vector<uint8_t> &s : page.strips) {
            w.even();
            offsets.push_back(uint32_t(w.out.size()));
            counts.push_back(uint32_t(s.size()));
            w.out.insert(w.out.end(), s.begin(), s.end());
        }
        if (!page.noArrays && !page.strips.empty()) {
            page.Values(page.tiled ? 324 : 273, kLong, offsets);
            if (!page.noCounts) page.Values(page.tiled ? 325 : 279, kLong, counts);
        }
        std::vector<Field> fields = page.fields;
        std::stable_sort(fields.begin(), fields.end(), [](const Field &a, const Field &b) { return a.tag < b.tag; });
        // Values that do not fit their entries go before the directory.
        std::vector<uint32_t> at(fields.size(), 0);
        std::vector<std::vector<uint8_t>> inside(fields.size());
        for (size_t i = 0; i < fields.size(); ++i) {
            const Field &f = fields[i];
            Writer v(big);
            if (f.type == kShort) for (uint32_t x : f.values) v.u16(x);
            else if (f.type == kLong || f.type == kRational) for (uint32_t x : f.values) v.u32(x);
            else v.out = f.bytes;
            if (v.out.size() <= 4) {
                v.out.resize(4, 0);
                inside[i] = v.out;
            } else {
                w.even();
                at[i] = uint32_t(w.out.size());
                w.out.insert(w.out.end(), v.out.begin(), v.out.end());
            }
        }
        w.even();
        const uint32_t directory = uint32_t(w.out.size());
        if (directories) directories->push_back(directory);
        w.put32(previousLink, directory);
        w.u16(uint32_t(fields.size()));
        for (size_t i = 0; i < fields.size(); ++i) {
            const Field &f = fields[i];
            w.u16(f.tag);
            w.u16(f.type);
            const uint32_t count = f.type == kRational ? uint32_t(f.values.size() / 2)
                                   : (f.type == kShort || f.type == kLong) ? uint32_t(f.values.size())
                                                                           : uint32_t(f.bytes.size());
            w.u32(count);
            if (inside[i].empty()) w.u32(at[i]);
            else w.out.insert(w.out.end(), inside[i].begin(), inside[i].end());
        }
        previousLink = w.out.size();
        w.u32(0);
    }
    return w.out;
}

// Sets the next-directory link of the directory at `directory`.
inline void SetLink(std::vector<uint8_t> &file, uint32_t directory, uint32_t link) {
    const bool big = file[0] == 'M';
    Writer w(big);
    w.out = file;
    const uint32_t entries = big ? (uint32_t(file[directory]) << 8 | file[directory + 1])
                                 : (uint32_t(file[directory + 1]) << 8 | file[directory]);
    w.put32(directory + 2 + 12 * entries, link);
    file = w.out;
}

// A load from memory: the status, the rows delivered and the bitmap (the
// reader's own depth unless one is asked).
struct Loaded {
    StatusCode status = 0;
    BitmapDesc desc{};
    int rows = 0;
    Loaded() = default;
    Loaded(const Loaded &) = delete;
    ~Loaded() { VELK_FreeBitmap(&desc); }
};

inline int CountRows(BitmapDesc *, uint8_t *, int count, void *user) {
    *static_cast<int *>(user) += count;
    return 1;
}

inline void LoadFromMemory(const std::vector<uint8_t> &file, Loaded *out, int bits = 0, int order = ORDER_BGR) {
    out->status = VELK_LoadMemory(file.data(), &out->desc, bits, order, LOAD_ALLOCATE | LOAD_STORE, CountRows,
                                  &out->rows, int(file.size()));
}

// The stored row `row` of a bitmap, its pixel bytes only.
inline std::vector<uint8_t> StoredRow(BitmapDesc *desc, int row) {
    std::vector<uint8_t> bytes(size_t(desc->BytesPerLine));
    VELK_AccessBitmap(desc);
    VELK_GetBitmapRow(desc, bytes.data(), row, desc->BytesPerLine);
    VELK_ReleaseBitmap(desc);
    bytes.resize(size_t((desc->Width * desc->BitsPerPixel + 7) / 8));
    return bytes;
}

// Pixel (x, y) of the picture as 0x00BBGGRR, y counted from the top.
inline VELK_COLORREF Color(BitmapDesc *desc, int x, int y) {
    const int row = desc->ViewPerspective == TOP_LEFT ? y : desc->Height - 1 - y;
    return VELK_GetPixelColor(desc, row, x) & 0xFFFFFF;
}

}  // namespace tiff_test

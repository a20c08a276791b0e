// What every data source of this project shares: the source manager's
// entry points, the TWAIN states a source keeps, one-value containers,
// notices to the application and packed device-independent bitmaps in the
// manager's memory blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "velk_twain.h"

#define DS_EXPORT extern "C" __attribute__((visibility("default")))

namespace velk::twain {

class SourceKit {
  public:
    // DAT_ENTRYPOINT / MSG_SET from the manager.
    void SetEntryPoints(const TW_ENTRYPOINT *entry) {
        if (entry && entry->Size >= sizeof(TW_ENTRYPOINT)) entry_ = *entry;
    }
    bool HasEntryPoints() const { return entry_.DSM_Entry && entry_.DSM_MemAllocate; }

    // The application a call comes from: each keeps its own condition, so
    // that one refused a connection never sees another's.
    void Begin(const TW_IDENTITY *origin) { origin_ = origin ? origin->Id : 0; }
    // The failure answer, its condition kept for the status query.
    TW_UINT16 Fail(TW_UINT16 condition) {
        conditions_[origin_] = condition;
        return TWRC_FAILURE;
    }
    // DAT_STATUS / MSG_GET: the last condition, then cleared.
    TW_UINT16 Status(TW_MEMREF data) {
        if (!data) return TWRC_FAILURE;
        auto found = conditions_.find(origin_);
        *static_cast<TW_STATUS *>(data) = {found == conditions_.end() ? TW_UINT16(TWCC_SUCCESS) : found->second, 0};
        if (found != conditions_.end()) conditions_.erase(found);
        return TWRC_SUCCESS;
    }

    // Tells the application (through the manager) that a transfer is ready
    // or that the source wants to be closed.
    bool Notify(TW_IDENTITY *self, TW_IDENTITY *app, TW_UINT16 msg) {
        if (!entry_.DSM_Entry) return false;
        return entry_.DSM_Entry(self, app, DG_CONTROL, DAT_NULL, msg, nullptr) == TWRC_SUCCESS;
    }

    TW_HANDLE Allocate(size_t bytes) {
        if (!entry_.DSM_MemAllocate || bytes > UINT32_MAX) return nullptr;
        return entry_.DSM_MemAllocate(TW_UINT32(bytes));
    }
    void *Lock(TW_HANDLE h) { return entry_.DSM_MemLock ? entry_.DSM_MemLock(h) : nullptr; }
    void Unlock(TW_HANDLE h) {
        if (entry_.DSM_MemUnlock) entry_.DSM_MemUnlock(h);
    }
    void Free(TW_HANDLE h) {
        if (entry_.DSM_MemFree) entry_.DSM_MemFree(h);
    }

    // A one-value container's item type and raw item bits (items of up to
    // 32 bits sit at the same offset for every type); false for another
    // container or no block.
    bool ReadOne(const TW_CAPABILITY *cap, TW_UINT16 *type, uint32_t *item) {
        if (!cap || cap->ConType != TWON_ONEVALUE || !cap->hContainer) return false;
        const auto *p = static_cast<const uint8_t *>(Lock(cap->hContainer));
        if (!p) return false;
        std::memcpy(type, p, sizeof *type);
        std::memcpy(item, p + offsetof(TW_ONEVALUE, Item), sizeof *item);
        Unlock(cap->hContainer);
        return true;
    }
    bool ReadFrame(const TW_CAPABILITY *cap, TW_FRAME *frame) {
        if (!cap || cap->ConType != TWON_ONEVALUE || !cap->hContainer) return false;
        const auto *p = static_cast<const uint8_t *>(Lock(cap->hContainer));
        if (!p) return false;
        TW_UINT16 type;
        std::memcpy(&type, p, sizeof type);
        if (type == TWTY_FRAME) std::memcpy(frame, p + offsetof(TW_ONEVALUE_FRAME, Item), sizeof *frame);
        Unlock(cap->hContainer);
        return type == TWTY_FRAME;
    }
    // Answers a MSG_GET with a new one-value container.
    TW_UINT16 AnswerOne(TW_CAPABILITY *cap, TW_UINT16 type, uint32_t item) {
        TW_HANDLE h = Allocate(sizeof(TW_ONEVALUE));
        if (!h) return Fail(TWCC_LOWMEMORY);
        auto *one = static_cast<TW_ONEVALUE *>(Lock(h));
        if (!one) return Fail(TWCC_LOWMEMORY);
        one->ItemType = type;
        one->Item = item;
        Unlock(h);
        cap->ConType = TWON_ONEVALUE;
        cap->hContainer = h;
        return TWRC_SUCCESS;
    }
    TW_UINT16 AnswerFrame(TW_CAPABILITY *cap, const TW_FRAME &frame) {
        TW_HANDLE h = Allocate(sizeof(TW_ONEVALUE_FRAME));
        if (!h) return Fail(TWCC_LOWMEMORY);
        auto *one = static_cast<TW_ONEVALUE_FRAME *>(Lock(h));
        if (!one) return Fail(TWCC_LOWMEMORY);
        std::memset(one, 0, sizeof *one);
        one->ItemType = TWTY_FRAME;
        one->Item = frame;
        Unlock(h);
        cap->ConType = TWON_ONEVALUE;
        cap->hContainer = h;
        return TWRC_SUCCESS;
    }

    // A packed device-independent bitmap of the given size and depth (1,
    // 4, 8 or 24) with its color table; rows bottom first, each padded to
    // four bytes. Answers the block, locked, with *rows at its first row.
    TW_HANDLE NewDib(int width, int height, int depth, const std::vector<uint32_t> &colors,
                     int32_t dotsPerInch, uint8_t **rows, size_t *rowBytes) {
        const size_t row = (size_t(width) * depth + 31) / 32 * 4;
        const size_t table = depth <= 8 ? colors.size() * 4 : 0;
        const size_t bytes = 40 + table + row * size_t(height);
        TW_HANDLE h = Allocate(bytes);
        if (!h) return nullptr;
        auto *p = static_cast<uint8_t *>(Lock(h));
        if (!p) return nullptr;
        std::memset(p, 0, bytes);
        const int32_t ppm = int32_t((int64_t(dotsPerInch) * 10000 + 127) / 254);
        Put32(p, 40);
        Put32(p + 4, uint32_t(width));
        Put32(p + 8, uint32_t(height));
        p[12] = 1;
        p[14] = uint8_t(depth);
        Put32(p + 20, uint32_t(row * size_t(height)));
        Put32(p + 24, uint32_t(ppm));
        Put32(p + 28, uint32_t(ppm));
        Put32(p + 32, depth <= 8 ? uint32_t(colors.size()) : 0);
        for (size_t i = 0; i < table / 4; ++i) Put32(p + 40 + 4 * i, colors[i]);
        *rows = p + 40 + table;
        *rowBytes = row;
        return h;
    }

    // The TWAIN states a source keeps: 4 open, 5 enabled, 6 transfer ready,
    // 7 transferring (3 while closed).
    int state = 3;

  private:
    static void Put32(uint8_t *p, uint32_t v) {
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        p[2] = uint8_t(v >> 16);
        p[3] = uint8_t(v >> 24);
    }

    TW_ENTRYPOINT entry_{};
    TW_UINT32 origin_ = 0;
    std::map<TW_UINT32, TW_UINT16> conditions_;
};

// Fixed-point helpers.
inline double FixToDouble(TW_FIX32 f) { return f.Whole + f.Frac / 65536.0; }
inline TW_FIX32 FixFromDouble(double v) {
    const int32_t scaled = int32_t(v * 65536.0 + (v < 0 ? -0.5 : 0.5));
    return {TW_INT16(scaled >> 16), TW_UINT16(scaled & 0xFFFF)};
}
inline uint32_t FixBits(TW_FIX32 f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}
inline TW_FIX32 BitsFix(uint32_t bits) {
    TW_FIX32 f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

}  // namespace velk::twain

// A data source that plays a script, for tests that need a source to fail
// a step, hand over a bad image or have its user cancel. The script is the
// value of VELK_SCRIPTED_SOURCE, items separated by ';':
//
//   images=N         images the source offers (default 1)
//   width=W height=H depth=D   their size and depth (1, 4, 8 or 24; default 16 x 8 x 24)
//   close=ui         the user closes the source's window instead of scanning
//   notice=none      the source never says that a transfer is ready
//   cancel=K         the user cancels the K-th transfer (counted from 1)
//   null=K           the K-th transfer hands over no block
//   short=K          the K-th transfer's block is too short for its rows
//   pending=unknown  the count of pending transfers is not known (0xFFFF)
//   count=N          CAP_XFERCOUNT reads N whatever was set
//   fail=STEP:CC     STEP answers TWRC_FAILURE with condition code CC; steps:
//                    opends enableds imageinfo nativexfer endxfer capset
//                    capget status (the status query itself fails)
//   once=STEP:CC     the same, the first time only
//
// Pixel (x, y) of image k (counted from 0, y from the top) holds
// (7x + 13y + 50c + 40k) mod 256 in channel c (0 blue, 1 green, 2 red) of
// 24-bit images; palette images hold that value of channel 0 modulo their
// number of colors, with a gray ramp as the color table.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "twain/sources/source_kit.h"

namespace velk::twain {
namespace {

struct Script {
    int images = 1;
    int width = 16, height = 8, depth = 24;
    bool close_ui = false;
    bool silent = false;
    int cancel_at = 0, null_at = 0, short_at = 0;
    bool pending_unknown = false;
    bool fixed_count = false;
    int count = 0;
    struct Failing {
        std::string step;
        TW_UINT16 condition;
        bool once;
    };
    std::vector<Failing> failures;

    // The condition code STEP fails with now, or 0.
    TW_UINT16 Failure(const char *step) {
        for (auto f = failures.begin(); f != failures.end(); ++f) {
            if (f->step != step) continue;
            const TW_UINT16 condition = f->condition;
            if (f->once) failures.erase(f);
            return condition;
        }
        return 0;
    }
};

Script ReadScript() {
    Script s;
    const char *text = std::getenv("VELK_SCRIPTED_SOURCE");
    std::string all = text ? text : "";
    size_t at = 0;
    while (at <= all.size()) {
        size_t end = all.find(';', at);
        if (end == std::string::npos) end = all.size();
        const std::string item = all.substr(at, end - at);
        at = end + 1;
        const size_t eq = item.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
        const int n = std::atoi(value.c_str());
        if (key == "images") s.images = n;
        else if (key == "width") s.width = n;
        else if (key == "height") s.height = n;
        else if (key == "depth") s.depth = n;
        else if (key == "close") s.close_ui = value == "ui";
        else if (key == "notice") s.silent = value == "none";
        else if (key == "cancel") s.cancel_at = n;
        else if (key == "null") s.null_at = n;
        else if (key == "short") s.short_at = n;
        else if (key == "pending") s.pending_unknown = value == "unknown";
        else if (key == "count") s.fixed_count = true, s.count = n;
        else if (key == "fail" || key == "once") {
            const size_t colon = value.find(':');
            if (colon != std::string::npos)
                s.failures.push_back(
                    {value.substr(0, colon), TW_UINT16(std::atoi(value.c_str() + colon + 1)), key == "once"});
        }
    }
    if (s.width < 1 || s.width > 4096) s.width = 16;
    if (s.height < 1 || s.height > 4096) s.height = 8;
    if (s.depth != 1 && s.depth != 4 && s.depth != 8) s.depth = 24;
    return s;
}

struct Scripted {
    SourceKit kit;
    Script script;
    TW_IDENTITY self{};
    TW_IDENTITY app{};
    int taken = 0;  // images transferred so far
    // Capabilities as the application set them.
    int16_t xfer_count = -1;
    int16_t pixel_type = TWPT_RGB;
    int16_t bit_depth = 8;
    bool indicators = true;
    TW_FIX32 x_res{100, 0}, y_res{100, 0};
    TW_FRAME frame{{0, 0}, {0, 0}, {8, 0}, {11, 0}};
};

Scripted g;

void Identity(TW_IDENTITY *id) {
    *id = {};
    id->Version = {1, 0, 13, 1, "scripted test source"};
    id->ProtocolMajor = TWON_PROTOCOLMAJOR;
    id->ProtocolMinor = TWON_PROTOCOLMINOR;
    id->SupportedGroups = DG_CONTROL | DG_IMAGE | DF_DS2;
    std::strcpy(id->Manufacturer, "velk");
    std::strcpy(id->ProductFamily, "Test sources");
    std::strcpy(id->ProductName, "Scripted");
}

// Images still to come after the ones taken.
int Pending() {
    int left = g.script.images - g.taken;
    if (g.xfer_count > 0) left = std::min(left, g.xfer_count - g.taken);
    return left < 0 ? 0 : left;
}

TW_UINT16 Capability(TW_UINT16 msg, TW_CAPABILITY *cap) {
    if (!cap) return g.kit.Fail(TWCC_BADVALUE);
    const bool set = msg == MSG_SET;
    if (set && g.script.Failure("capset")) return g.kit.Fail(g.script.Failure("capset"));
    if (!set && g.script.Failure("capget")) return g.kit.Fail(g.script.Failure("capget"));
    if (set && g.kit.state != 4) return g.kit.Fail(TWCC_SEQERROR);
    TW_UINT16 type = 0;
    uint32_t item = 0;
    if (set && cap->Cap != ICAP_FRAMES && !g.kit.ReadOne(cap, &type, &item)) return g.kit.Fail(TWCC_BADVALUE);
    const int16_t value = int16_t(item & 0xFFFF);
    switch (cap->Cap) {
        case CAP_XFERCOUNT:
            if (!set) return g.kit.AnswerOne(cap, TWTY_INT16, uint16_t(g.script.fixed_count ? g.script.count : g.xfer_count));
            if (value == 0 || value < -1) return g.kit.Fail(TWCC_BADVALUE);
            g.xfer_count = value;
            return TWRC_SUCCESS;
        case ICAP_PIXELTYPE:
            if (!set) return g.kit.AnswerOne(cap, TWTY_INT16, uint16_t(g.pixel_type));
            if (value < TWPT_BW || value > TWPT_PALETTE) return g.kit.Fail(TWCC_BADVALUE);
            g.pixel_type = value;
            return TWRC_SUCCESS;
        case ICAP_BITDEPTH:
            if (!set) return g.kit.AnswerOne(cap, TWTY_INT16, uint16_t(g.bit_depth));
            g.bit_depth = value;
            return TWRC_SUCCESS;
        case CAP_INDICATORS:
            if (!set) return g.kit.AnswerOne(cap, TWTY_BOOL, g.indicators);
            g.indicators = item != 0;
            return TWRC_SUCCESS;
        case ICAP_XRESOLUTION:
        case ICAP_YRESOLUTION: {
            TW_FIX32 &res = cap->Cap == ICAP_XRESOLUTION ? g.x_res : g.y_res;
            if (!set) return g.kit.AnswerOne(cap, TWTY_FIX32, FixBits(res));
            if (type != TWTY_FIX32) return g.kit.Fail(TWCC_BADVALUE);
            res = BitsFix(item);
            return TWRC_SUCCESS;
        }
        case ICAP_FRAMES:
            if (!set) return g.kit.AnswerFrame(cap, g.frame);
            if (!g.kit.ReadFrame(cap, &g.frame)) return g.kit.Fail(TWCC_BADVALUE);
            return TWRC_SUCCESS;
        default: return g.kit.Fail(TWCC_CAPUNSUPPORTED);
    }
}

TW_UINT16 Transfer(TW_HANDLE *out) {
    if (!out) return g.kit.Fail(TWCC_BADVALUE);
    if (g.kit.state != 6) return g.kit.Fail(TWCC_SEQERROR);
    if (TW_UINT16 cc = g.script.Failure("nativexfer")) return g.kit.Fail(cc);
    const int number = g.taken + 1;
    if (number == g.script.cancel_at) {
        g.kit.state = 7;
        return TWRC_CANCEL;
    }
    g.kit.state = 7;
    if (number == g.script.null_at) {
        *out = nullptr;
        return TWRC_XFERDONE;
    }
    const int depth = g.script.depth;
    std::vector<uint32_t> colors;
    if (depth <= 8) {
        const int n = 1 << depth;
        for (int i = 0; i < n; ++i) {
            const uint32_t v = uint32_t(i * 255 / (n - 1));
            colors.push_back(v | v << 8 | v << 16);
        }
    }
    uint8_t *rows = nullptr;
    size_t row_bytes = 0;
    TW_HANDLE h = g.kit.NewDib(g.script.width, g.script.height, depth, colors, g.x_res.Whole, &rows,
                               &row_bytes);
    if (!h) {
        g.kit.state = 6;
        return g.kit.Fail(TWCC_LOWMEMORY);
    }
    const int k = g.taken;
    for (int y = 0; y < g.script.height; ++y) {
        uint8_t *row = rows + size_t(g.script.height - 1 - y) * row_bytes;
        for (int x = 0; x < g.script.width; ++x) {
            const int base = 7 * x + 13 * y + 40 * k;
            if (depth == 24) {
                for (int c = 0; c < 3; ++c) row[3 * x + c] = uint8_t(base + 50 * c);
            } else {
                const int index = (base & 0xFF) % (1 << depth);
                const int shift = 8 - depth - (x * depth) % 8;
                row[x * depth / 8] |= uint8_t(index << shift);
            }
        }
    }
    g.kit.Unlock(h);
    if (number == g.script.short_at) {
        // Hand over a block whose header claims more rows than it holds.
        auto *p = static_cast<uint8_t *>(g.kit.Lock(h));
        const uint32_t taller = uint32_t(g.script.height) * 4;
        std::memcpy(p + 8, &taller, 4);
        g.kit.Unlock(h);
    }
    *out = h;
    return TWRC_XFERDONE;
}

TW_UINT16 Entry(TW_IDENTITY *origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    dg &= DG_CONTROL | DG_IMAGE;
    if (dg == DG_CONTROL && dat == DAT_STATUS && msg == MSG_GET) {
        if (g.script.Failure("status")) return TWRC_FAILURE;
        return g.kit.Status(data);
    }
    if (dg == DG_CONTROL && dat == DAT_ENTRYPOINT && msg == MSG_SET) {
        g.kit.SetEntryPoints(static_cast<const TW_ENTRYPOINT *>(data));
        return TWRC_SUCCESS;
    }
    if (dg == DG_CONTROL && dat == DAT_IDENTITY) {
        auto *id = static_cast<TW_IDENTITY *>(data);
        if (!id) return g.kit.Fail(TWCC_BADVALUE);
        switch (msg) {
            case MSG_GET: Identity(id); return TWRC_SUCCESS;
            case MSG_OPENDS:
                if (g.kit.state != 3) return g.kit.Fail(TWCC_MAXCONNECTIONS);
                g.script = ReadScript();
                if (TW_UINT16 cc = g.script.Failure("opends")) return g.kit.Fail(cc);
                if (!g.kit.HasEntryPoints()) return g.kit.Fail(TWCC_BUMMER);
                {
                    // A fresh session, the manager's entry points kept.
                    const Script script = g.script;
                    SourceKit kit = g.kit;
                    g = Scripted();
                    g.kit = kit;
                    g.script = script;
                }
                g.self = *id;
                if (origin) g.app = *origin;
                g.kit.state = 4;
                return TWRC_SUCCESS;
            case MSG_CLOSEDS:
                if (g.kit.state != 4) return g.kit.Fail(TWCC_SEQERROR);
                g.kit.state = 3;
                return TWRC_SUCCESS;
            default: return g.kit.Fail(TWCC_BADPROTOCOL);
        }
    }
    if (g.kit.state < 4) return g.kit.Fail(TWCC_SEQERROR);
    if (dg == DG_CONTROL && dat == DAT_CAPABILITY) return Capability(msg, static_cast<TW_CAPABILITY *>(data));
    if (dg == DG_CONTROL && dat == DAT_USERINTERFACE && msg == MSG_ENABLEDS) {
        if (g.kit.state != 4) return g.kit.Fail(TWCC_SEQERROR);
        if (TW_UINT16 cc = g.script.Failure("enableds")) return g.kit.Fail(cc);
        g.kit.state = 5;
        if (g.script.silent) {
            return TWRC_SUCCESS;
        } else if (g.script.close_ui) {
            g.kit.Notify(&g.self, &g.app, MSG_CLOSEDSREQ);
        } else {
            g.kit.state = 6;
            g.kit.Notify(&g.self, &g.app, MSG_XFERREADY);
        }
        return TWRC_SUCCESS;
    }
    if (dg == DG_CONTROL && dat == DAT_USERINTERFACE && msg == MSG_DISABLEDS) {
        if (g.kit.state != 5) return g.kit.Fail(TWCC_SEQERROR);
        g.kit.state = 4;
        return TWRC_SUCCESS;
    }
    if (dg == DG_CONTROL && dat == DAT_EVENT && msg == MSG_PROCESSEVENT) {
        if (auto *event = static_cast<TW_EVENT *>(data)) event->TWMessage = MSG_NULL;
        return TWRC_NOTDSEVENT;
    }
    if (dg == DG_IMAGE && dat == DAT_IMAGEINFO && msg == MSG_GET) {
        auto *info = static_cast<TW_IMAGEINFO *>(data);
        if (!info) return g.kit.Fail(TWCC_BADVALUE);
        if (g.kit.state != 6 && g.kit.state != 7) return g.kit.Fail(TWCC_SEQERROR);
        if (TW_UINT16 cc = g.script.Failure("imageinfo")) return g.kit.Fail(cc);
        *info = {};
        info->XResolution = g.x_res;
        info->YResolution = g.y_res;
        info->ImageWidth = g.script.width;
        info->ImageLength = g.script.height;
        info->SamplesPerPixel = g.script.depth == 24 ? 3 : 1;
        info->BitsPerSample[0] = TW_INT16(g.script.depth == 24 ? 8 : g.script.depth);
        info->BitsPerPixel = TW_INT16(g.script.depth);
        info->PixelType = TW_INT16(g.script.depth == 24 ? TWPT_RGB : g.script.depth == 1 ? TWPT_BW : TWPT_GRAY);
        info->Compression = TWCP_NONE;
        return TWRC_SUCCESS;
    }
    if (dg == DG_IMAGE && dat == DAT_IMAGENATIVEXFER && msg == MSG_GET)
        return Transfer(static_cast<TW_HANDLE *>(data));
    if (dg == DG_CONTROL && dat == DAT_PENDINGXFERS) {
        auto *pending = static_cast<TW_PENDINGXFERS *>(data);
        if (!pending) return g.kit.Fail(TWCC_BADVALUE);
        if (msg == MSG_ENDXFER) {
            if (g.kit.state != 6 && g.kit.state != 7) return g.kit.Fail(TWCC_SEQERROR);
            if (TW_UINT16 cc = g.script.Failure("endxfer")) return g.kit.Fail(cc);
            ++g.taken;  // the image transferred, or the one discarded in state 6
            const int left = Pending();
            pending->Count = left == 0 ? 0 : g.script.pending_unknown ? 0xFFFF : TW_UINT16(left);
            g.kit.state = left ? 6 : 5;
            return TWRC_SUCCESS;
        }
        if (msg == MSG_RESET) {
            if (g.kit.state != 6) return g.kit.Fail(TWCC_SEQERROR);
            pending->Count = 0;
            g.kit.state = 5;
            return TWRC_SUCCESS;
        }
        if (msg == MSG_GET) {
            pending->Count = TW_UINT16(Pending());
            return TWRC_SUCCESS;
        }
    }
    return g.kit.Fail(TWCC_BADPROTOCOL);
}

}  // namespace
}  // namespace velk::twain

DS_EXPORT TW_UINT16 DS_Entry(TW_IDENTITY *pOrigin, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG,
                             TW_MEMREF pData) {
    try {
        // One call at a time: applications on several threads share the source.
        static std::mutex mutex;
        std::lock_guard<std::mutex> hold(mutex);
        velk::twain::g.kit.Begin(pOrigin);
        return velk::twain::Entry(pOrigin, DG, DAT, MSG, pData);
    } catch (...) {
        return TWRC_FAILURE;
    }
}

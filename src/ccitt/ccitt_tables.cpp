// The CCITT decode tables, built from the T.4 code lists on first use, and
// the exports that make them ready.
#include <new>
#include <utility>

#include "ccitt/ccitt_codes.h"
#include "core/guard.h"
#include "velk.h"

namespace velk::ccitt {
namespace {

// No code of a color's set may begin with another (T.4 tables 2 and 3 with
// the EOL), or decoding would be ambiguous.
constexpr bool IsPrefix(Code a, Code b) {
    return a.length <= b.length && (b.bits >> (b.length - a.length)) == a.bits;
}
template <size_t N>
constexpr bool PrefixFree(const Code (&codes)[N]) {
    for (size_t i = 0; i < N; ++i)
        for (size_t j = 0; j < N; ++j)
            if (i != j && IsPrefix(codes[i], codes[j])) return false;
    return true;
}
constexpr auto AllRunCodes(bool black) {
    struct List {
        Code c[64 + 27 + 13 + 1];
    } list{};
    size_t n = 0;
    for (const Code &c : black ? kBlackTerminating : kWhiteTerminating) list.c[n++] = c;
    for (const Code &c : black ? kBlackMakeup : kWhiteMakeup) list.c[n++] = c;
    for (const Code &c : kExtendedMakeup) list.c[n++] = c;
    list.c[n++] = kEol;
    return list;
}
static_assert(PrefixFree(AllRunCodes(false).c), "white run codes must be prefix-free");
static_assert(PrefixFree(AllRunCodes(true).c), "black run codes must be prefix-free");
constexpr Code kModeCodes[] = {kPass,        kHorizontal,  kVertical[0], kVertical[1],
                               kVertical[2], kVertical[3], kVertical[4], kVertical[5],
                               kVertical[6], C("0000001"), C("0000000")};
static_assert(PrefixFree(kModeCodes), "mode codes must be prefix-free");

struct RunSymbol {
    Code code;
    uint16_t run;
    Kind kind;
};

// Builds one color's two lookups. Codes of 8 bits or fewer fill every
// first-table entry they begin; longer ones go to a second table per
// 8-bit prefix, as wide as that prefix's longest code needs.
void BuildRuns(bool black, RunEntry *first, RunEntry *second) {
    RunSymbol symbols[64 + 27 + 13];
    size_t n = 0;
    for (int r = 0; r < 64; ++r)
        symbols[n++] = {(black ? kBlackTerminating : kWhiteTerminating)[r], uint16_t(r), kTerminating};
    for (int i = 0; i < 27; ++i)
        symbols[n++] = {(black ? kBlackMakeup : kWhiteMakeup)[i], uint16_t(64 * (i + 1)), kMakeup};
    for (int i = 0; i < 13; ++i)
        symbols[n++] = {kExtendedMakeup[i], uint16_t(64 * (i + 28)), kMakeup};

    for (int i = 0; i < 256; ++i) first[i] = {0, 0, kInvalid};
    first[0] = {0, 8, kZeros};  // the EOL, fill and the 1-D extensions begin with 8 zeros
    int extra[256] = {};
    for (size_t s = 0; s < n; ++s) {
        const Code c = symbols[s].code;
        if (c.length > 8) {
            const int prefix = c.bits >> (c.length - 8);
            if (c.length - 8 > extra[prefix]) extra[prefix] = c.length - 8;
        }
    }
    int used = 0;
    for (int prefix = 0; prefix < 256; ++prefix) {
        if (!extra[prefix]) continue;
        first[prefix] = {uint16_t(used), uint8_t(extra[prefix]), kLink};
        for (int i = 0; i < 1 << extra[prefix]; ++i) second[used + i] = {0, 0, kInvalid};
        used += 1 << extra[prefix];
    }
    if (used > 256) throw std::bad_alloc();  // cannot happen with the T.4 codes
    for (size_t s = 0; s < n; ++s) {
        const Code c = symbols[s].code;
        const RunEntry e{symbols[s].run, c.length, uint8_t(symbols[s].kind)};
        if (c.length <= 8) {
            const int from = c.bits << (8 - c.length);
            for (int i = 0; i < 1 << (8 - c.length); ++i) first[from + i] = e;
        } else {
            const int prefix = c.bits >> (c.length - 8);
            const RunEntry link = first[prefix];
            const int tail_bits = c.length - 8;
            const int tail = c.bits & ((1 << tail_bits) - 1);
            const int from = link.value + (tail << (link.length - tail_bits));
            for (int i = 0; i < 1 << (link.length - tail_bits); ++i) second[from + i] = e;
        }
    }
}

void BuildModes(ModeEntry *modes) {
    for (int i = 0; i < 256; ++i) {
        for (size_t m = 0; m < sizeof kModeCodes / sizeof kModeCodes[0]; ++m) {
            const Code c = kModeCodes[m];
            if ((i >> (8 - c.length)) == c.bits) {
                modes[i] = {uint8_t(m), c.length};
                break;
            }
        }
    }
}

DecodeTables *Build() {
    auto *t = new DecodeTables;
    BuildRuns(false, t->first[0], t->second[0]);
    BuildRuns(true, t->first[1], t->second[1]);
    BuildModes(t->modes);
    return t;
}

}  // namespace

const DecodeTables &Tables() {
    // Built once; the initialisation of a function-local static is
    // thread-safe, and the tables never change afterwards.
    static const DecodeTables *tables = Build();
    return *tables;
}

}  // namespace velk::ccitt

using namespace velk;

// The decode tables live in memory for the life of the process once made:
// they take a few kilobytes and every coder shares them read-only, so there
// is nothing to free while another thread may be decoding.
extern "C" VELK_API StatusCode VELK_Create1BitTable(void) {
    return Guarded([] {
        (void)ccitt::Tables();
        return StatusCode(STATUS_OK);
    });
}

extern "C" VELK_API void VELK_Free1BitTable(void) {}

// The 1-bit compressed format: header, adaptive Huffman trees, the row
// modes, interpolated row pairs, and the reader, writer and exports.
//
// Layout: the 24-byte header, then the coded rows as one bit stream, most
// significant bit first, with no trailer. Every row is coded against the
// row above it (the first against a row of the start color, bit value 1)
// by the changing-element procedure of ITU-T T.6 with these modes:
//
//   0..3  vertical, a1 = b1 + 4, 3, 2, 1      9   horizontal: two runs follow
//   4     vertical, a1 = b1                   10  pass: a0 moves to b2
//   5..8  vertical, a1 = b1 - 1, 2, 3, 4      11  repeat: a count P of mode 4s follows
//
// Modes go two at a time, coded in the context of the last mode sent; run
// lengths as up to three symbols. Every symbol comes from an adaptive
// Huffman tree (FGK) that both sides update alike after each use.
//
// Damage policy (decoding): values no encoder writes (a mode of 12 or
// more, a repeat count of 0, a vertical mode moving back along the row)
// and data that ends early stop the decoding after the rows before; every
// position is clamped to the row.
#include "cmp/cmp_1bit.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>

#include "ccitt/ccitt.h"
#include "cmp/decompress.h"
#include "core/core.h"
#include "core/guard.h"
#include "core/limits.h"
#include "core/scratch.h"
#include "io/byte_reader.h"
#include "io/hooks.h"
#include "io/save_pipeline.h"
#include "io/tiff_options.h"
#include "velk_platform.h"

namespace velk {
namespace {

constexpr int kHeaderBytes = 24;
constexpr uint8_t kFlagsAlways = 0x40;
constexpr uint8_t kFlagTopRowFirst = 0x20;
constexpr uint8_t kFlagZeroIsWhite = 0x01;
constexpr int kMaxRun = 31 + 32 * 15 + 512 * 63;  // the longest run the three run symbols reach
constexpr int kRescaleAt = 0x9000;
constexpr int kNoSymbol = -1;  // a value no code may have, or the end of the data

enum Mode : int {
    kVerticalFirst = 0,  // 0..8: a1 = b1 + 4 - mode
    kV0 = 4,
    kVerticalLast = 8,
    kHorizontal = 9,
    kPass = 10,
    kRepeat = 11,
    kModes = 12,
};

// Runs of more mode-4s than this are sent as repeat codes.
constexpr int kLongestPlainRepeat = 22;
constexpr int kLongestRepeat = 63;

// ---------------------------------------------------------------------
// Bits

class BitWriter {
  public:
    void Put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            byte_ = uint8_t(byte_ << 1 | ((value >> i) & 1));
            if (++bits_ == 8) {
                out_.push_back(byte_);
                byte_ = 0, bits_ = 0;
            }
        }
    }
    std::vector<uint8_t> Finish() {
        if (bits_) out_.push_back(uint8_t(byte_ << (8 - bits_)));
        bits_ = 0;
        return std::move(out_);
    }

  private:
    std::vector<uint8_t> out_;
    uint8_t byte_ = 0;
    int bits_ = 0;
};

// Bits of the coded data, pulled through a byte reader; past the end it
// reads zeros and remembers that it ran out.
class BitReader {
  public:
    explicit BitReader(io::ByteReader in) : in_(in) {}
    int Bit() {
        if (bits_ == 0) {
            if (at_ == length_) {
                length_ = in_.read_some(chunk_, sizeof chunk_);
                at_ = 0;
                if (length_ == 0) {
                    ended_ = true;
                    return 0;
                }
            }
            byte_ = chunk_[at_++];
            bits_ = 8;
        }
        --bits_;
        return (byte_ >> bits_) & 1;
    }
    uint32_t Get(int count) {
        uint32_t v = 0;
        for (int i = 0; i < count; ++i) v = v << 1 | uint32_t(Bit());
        return v;
    }
    bool ended() const { return ended_; }

  private:
    io::ByteReader in_;
    uint8_t chunk_[4096];
    size_t at_ = 0, length_ = 0;
    uint8_t byte_ = 0;
    int bits_ = 0;
    bool ended_ = false;
};

// ---------------------------------------------------------------------
// Adaptive Huffman trees (FGK)
//
// Nodes are numbered from the root (0) in order of non-increasing weight,
// the two children of a node adjacent (child and child + 1, the first
// taking bit 0). A tree starts with two leaves: the escape symbol, sent
// before a symbol not yet in the tree (which then gets a leaf split from
// the escape leaf), and a placeholder that is never sent. Both start with
// weight 1 and keep it (the escape is not counted), so every other weight
// is at least 1 and a node never shares its weight with an ancestor.

class AdaptiveTree {
  public:
    static constexpr int kEscaped = -1;

    void Init(int symbols, int escape, int placeholder, int rawBits) {
        escape_ = escape;
        raw_bits_ = rawBits;
        leaf_.assign(size_t(std::max(escape, placeholder)) + 1, -1);
        nodes_.clear();
        nodes_.push_back({2, -1, 1, -1});
        nodes_.push_back({1, 0, -1, escape});
        nodes_.push_back({1, 0, -1, placeholder});
        leaf_[size_t(escape)] = 1;
        leaf_[size_t(placeholder)] = 2;
        symbols_ = symbols;
    }
    int raw_bits() const { return raw_bits_; }

    // Sends symbol, or the escape when the symbol has no leaf yet (the
    // caller then sends the symbol's raw form and calls Add). Answers
    // whether it escaped.
    bool Encode(BitWriter &out, int symbol) {
        const bool known = symbol < symbols_ && leaf_[size_t(symbol)] >= 0;
        const int node = known ? leaf_[size_t(symbol)] : leaf_[size_t(escape_)];
        uint8_t path[1024];
        int depth = 0;
        for (int n = node; n != 0; n = nodes_[size_t(n)].parent)
            path[depth++] = uint8_t(n - nodes_[size_t(nodes_[size_t(n)].parent)].child);
        while (depth > 0) out.Put(path[--depth], 1);
        if (known) Update(node);
        return !known;
    }
    // The next symbol, or kEscaped (the caller reads the raw form and calls
    // Add).
    int Decode(BitReader &in) {
        int n = 0;
        while (nodes_[size_t(n)].child >= 0) {
            n = nodes_[size_t(n)].child + in.Bit();
            if (in.ended()) return kEscaped;
        }
        const int symbol = nodes_[size_t(n)].symbol;
        if (symbol == escape_) return kEscaped;
        Update(n);
        return symbol;
    }
    // Gives a new symbol its leaf (split from the escape leaf) and counts it.
    void Add(int symbol) {
        const int e = leaf_[size_t(escape_)];
        const int first = int(nodes_.size());
        nodes_.push_back({nodes_[size_t(e)].weight, e, -1, escape_});
        nodes_.push_back({0, e, -1, symbol});
        nodes_[size_t(e)].child = first;
        nodes_[size_t(e)].symbol = -1;
        leaf_[size_t(escape_)] = first;
        leaf_[size_t(symbol)] = first + 1;
        Update(first + 1);
    }
    bool Has(int symbol) const { return symbol < symbols_ && leaf_[size_t(symbol)] >= 0; }

  private:
    struct Node {
        int weight;
        int parent;
        int child;   // first child, -1 for a leaf
        int symbol;  // -1 for an inner node
    };

    // Counts a use of the leaf: each node on the way up first changes
    // places with the lowest-numbered node of its weight (keeping the
    // numbering in weight order), then gains 1.
    void Update(int n) {
        while (n != 0) {
            int leader = n;
            while (leader > 1 && nodes_[size_t(leader - 1)].weight == nodes_[size_t(n)].weight) --leader;
            if (leader != n && leader != nodes_[size_t(n)].parent) {
                Swap(n, leader);
                n = leader;
            }
            ++nodes_[size_t(n)].weight;
            n = nodes_[size_t(n)].parent;
        }
        if (++nodes_[0].weight >= kRescaleAt) Rescale();
    }
    void Swap(int a, int b) {
        std::swap(nodes_[size_t(a)].child, nodes_[size_t(b)].child);
        std::swap(nodes_[size_t(a)].symbol, nodes_[size_t(b)].symbol);
        std::swap(nodes_[size_t(a)].weight, nodes_[size_t(b)].weight);
        Adopt(a);
        Adopt(b);
    }
    // Points the children (or the symbol) of the node at n back at n.
    void Adopt(int n) {
        const Node &node = nodes_[size_t(n)];
        if (node.child >= 0) {
            nodes_[size_t(node.child)].parent = n;
            nodes_[size_t(node.child) + 1].parent = n;
        } else {
            leaf_[size_t(node.symbol)] = n;
        }
    }
    // Halves every leaf weight (rounding up) and builds the tree again:
    // leaves and merged nodes taken two at a time in order of rising weight
    // (leaves first on ties), numbered from the root.
    void Rescale() {
        struct Item {
            int weight, symbol, first;  // first: index of its first child in `order`, -1 for leaves
        };
        std::vector<Item> leaves;
        for (size_t i = nodes_.size(); i-- > 0;)
            if (nodes_[i].child < 0) leaves.push_back({(nodes_[i].weight + 1) / 2, nodes_[i].symbol, -1});
        std::stable_sort(leaves.begin(), leaves.end(),
                         [](const Item &a, const Item &b) { return a.weight < b.weight; });
        std::vector<Item> order, merged;  // order: every node in the order it was taken
        size_t li = 0, mi = 0;
        auto take = [&]() {
            const bool leaf = mi == merged.size() ||
                              (li < leaves.size() && leaves[li].weight <= merged[mi].weight);
            order.push_back(leaf ? leaves[li++] : merged[mi++]);
            return int(order.size()) - 1;
        };
        while ((leaves.size() - li) + (merged.size() - mi) > 1) {
            const int x = take();
            take();
            merged.push_back({order[size_t(x)].weight + order[size_t(x) + 1].weight, -1, x});
        }
        order.push_back(merged.empty() ? leaves[li] : merged[mi]);
        // Numbered from the root: the node taken last is 0.
        const int count = int(order.size());
        nodes_.assign(size_t(count), {0, -1, -1, -1});
        for (int i = 0; i < count; ++i) {
            const int n = count - 1 - i;
            const Item &item = order[size_t(i)];
            nodes_[size_t(n)].weight = item.weight;
            nodes_[size_t(n)].symbol = item.symbol;
            if (item.first >= 0) {
                // Its children were taken at first and first + 1: numbers
                // count - 1 - first and the one before it.
                nodes_[size_t(n)].child = count - 2 - item.first;
            }
        }
        for (int n = 0; n < count; ++n) Adopt(n);
        nodes_[0].parent = -1;
    }

    std::vector<Node> nodes_;
    std::vector<int> leaf_;  // symbol -> its leaf, -1 while it has none
    int escape_ = 0, raw_bits_ = 0, symbols_ = 0;
};

// ---------------------------------------------------------------------
// The trees of one image and the symbols drawn from them.

class SymbolCoder {
  public:
    explicit SymbolCoder(uint8_t flags) {
        for (auto &tree : pairs_) tree.Init(188, 189, 188, 0);
        nibbles_.Init(64, 65, 64, 4);
        for (auto &set : singles_)
            for (auto &tree : set) tree.Init(64, 65, 64, 4);
        counts_.Init(64, 65, 64, 6);
        const int high_bits = flags < kFlagsAlways ? 3 : 6;
        for (auto &set : runs_) {
            set[0].Init(64, 65, 64, 6);
            set[1].Init(64, 65, 64, 5);
            set[2].Init(64, 65, 64, high_bits);
        }
    }

    // A pair of modes in the context of the last mode sent.
    void PutPair(BitWriter &out, int context, int first, int second) {
        if (context == 0 || context == kVerticalLast) {
            auto &set = singles_[context == 0 ? 0 : 1];
            Put(out, set[0], first);
            Put(out, set[1], second);
            return;
        }
        AdaptiveTree &tree = pairs_[size_t(context)];
        const int pair = 16 * first + second;
        if (tree.Encode(out, pair)) {
            Put(out, nibbles_, first);
            Put(out, nibbles_, second);
            tree.Add(pair);
        }
    }
    bool GetPair(BitReader &in, int context, int *first, int *second) {
        if (context == 0 || context == kVerticalLast) {
            auto &set = singles_[context == 0 ? 0 : 1];
            *first = Get(in, set[0]);
            *second = Get(in, set[1]);
        } else {
            AdaptiveTree &tree = pairs_[size_t(context)];
            const int pair = tree.Decode(in);
            if (pair != AdaptiveTree::kEscaped) {
                *first = pair >> 4, *second = pair & 15;
            } else {
                *first = Get(in, nibbles_);
                *second = Get(in, nibbles_);
                if (*first < 0 || *second < 0 || *first >= kModes || *second >= kModes) return false;
                const int pair = 16 * *first + *second;
                if (in.ended() || tree.Has(pair)) return false;  // a known pair is never escaped
                tree.Add(pair);
            }
        }
        return !in.ended() && *first >= 0 && *first < kModes && *second >= 0 && *second < kModes;
    }

    void PutCount(BitWriter &out, int count) { Put(out, counts_, count); }
    int GetCount(BitReader &in) { return Get(in, counts_); }

    // A run as a low symbol (below 32: the run itself), a middle symbol
    // (1..15: 32 each) and for longer runs a high symbol (512 each).
    void PutRun(BitWriter &out, int color, int run) {
        auto &set = runs_[size_t(color)];
        if (run < 32) {
            Put(out, set[0], run);
            return;
        }
        Put(out, set[0], 32 + run % 32);
        if (run < 512) {
            Put(out, set[1], run / 32);
            return;
        }
        Put(out, set[1], 16 + run / 32 % 16);
        Put(out, set[2], run / 512);
    }
    // -1 for a value no run has, or the end of the data.
    int GetRun(BitReader &in, int color) {
        auto &set = runs_[size_t(color)];
        const int low = Get(in, set[0]);
        if (low < 32) return low;
        const int middle = Get(in, set[1]);
        if (middle < 1 || middle > 31) return kNoSymbol;
        if (middle < 16) return low - 32 + 32 * middle;
        const int high = Get(in, set[2]);
        if (high < 0) return kNoSymbol;
        return low - 32 + 32 * (middle - 16) + 512 * high;
    }

  private:
    // A symbol of a tree with raw escapes.
    static void Put(BitWriter &out, AdaptiveTree &tree, int symbol) {
        if (tree.Encode(out, symbol)) {
            out.Put(uint32_t(symbol), tree.raw_bits());
            tree.Add(symbol);
        }
    }
    // -1 at the end of the data. An escaped value is range-checked by the
    // width of its raw bits, and one already in the tree is refused (an
    // encoder never escapes a known symbol).
    static int Get(BitReader &in, AdaptiveTree &tree) {
        int symbol = tree.Decode(in);
        if (in.ended()) return kNoSymbol;
        if (symbol != AdaptiveTree::kEscaped) return symbol;
        symbol = int(in.Get(tree.raw_bits()));
        if (in.ended() || tree.Has(symbol)) return kNoSymbol;
        tree.Add(symbol);
        return symbol;
    }

    AdaptiveTree pairs_[kModes];     // by context (not 0 or 8)
    AdaptiveTree nibbles_;           // the modes of an escaped pair
    AdaptiveTree singles_[2][2];     // contexts 0 and 8: first and second mode
    AdaptiveTree counts_;            // repeat counts
    AdaptiveTree runs_[2][3];        // by color: low, middle and high symbol
};

// Whether a vertical mode found with b1 at the row end is kept for the
// next row instead (the line-end rule): modes 0..3 always, and in variants
// 1..3 also 5..8.
bool CarriesOver(int mode, int variant) {
    return mode < kV0 || (variant >= 1 && mode > kV0 && mode <= kVerticalLast);
}

// The upper row of a pair derived from the row above the pair (u) and the
// pair's lower row (l); the other color is bit 0. Columns near either end
// take the other color where both neighbours have it; inside, equal
// neighbours pass their color on, and where they differ a run of three of
// the other color in one of them spreads towards the other.
void Interpolate(int width, const uint8_t *u, const uint8_t *l, uint8_t *d) {
    const int w = width;
    auto other = [w](const uint8_t *row, int x) {
        return x >= 0 && x < w && !((row[x / 8] >> (7 - x % 8)) & 1);
    };
    std::vector<uint8_t> out(size_t(w), 0);  // 1: the other color
    for (int x = 0; x < w; ++x) {
        if (x < 3 || x >= w - 3) {
            if (other(u, x) && other(l, x)) out[size_t(x)] = 1;
            continue;
        }
        if (other(u, x) == other(l, x)) {
            if (other(u, x)) out[size_t(x)] = 1;
            continue;
        }
        for (int pass = 0; pass < 2; ++pass) {
            const uint8_t *p = pass == 0 ? u : l, *q = pass == 0 ? l : u;
            if (!(other(p, x - 1) && other(p, x) && other(p, x + 1))) continue;
            if (!out[size_t(x)] && (other(q, x - 1) || other(q, x + 1) ||
                                    (other(q, x - 2) && other(p, x + 2)) ||
                                    (other(q, x + 2) && other(p, x - 2))))
                out[size_t(x)] = 1;
            if (other(q, x - 3)) out[size_t(x) - 1] = 1;
            if (other(q, x + 3)) out[size_t(x) + 1] = 1;
        }
    }
    std::fill(d, d + ccitt::RowBytes(w), 0);
    for (int x = 0; x < w; ++x)
        if (!out[size_t(x)]) d[x / 8] |= uint8_t(0x80 >> (x % 8));
}

// ---------------------------------------------------------------------
// Decoding

class OneBitDecoder {
  public:
    OneBitDecoder(const OneBitHeader &h, io::ByteReader data)
        : width_(h.width), height_(h.height), variant_(h.variant), in_(data), symbols_(h.flags) {}

    bool Init() {
        const size_t line = size_t(width_) + 8;
        try {
            ref_.assign(line, 0);
            cur_.assign(line, 0);
            upper_.assign(ccitt::RowBytes(width_), 0);
            held_.assign(ccitt::RowBytes(width_), 0);
        } catch (...) {
            return false;
        }
        SetRef(nullptr, 0);
        std::fill(upper_.begin(), upper_.end(), 0xFF);  // the start color above the first row
        return true;
    }

    // The next output row, packed (bit 1 the start color). False when the
    // data is damaged or ends first.
    bool NextRow(uint8_t *row) {
        const size_t bytes = ccitt::RowBytes(width_);
        if (have_held_) {
            std::memcpy(row, held_.data(), bytes);
            have_held_ = false;
            ++rows_out_;
            return true;
        }
        const bool pair_start = rows_out_ % 2 == 0;
        if (variant_ >= 2 && pair_start && rows_out_ + 1 < height_) {
            const int derived = in_.Bit();
            if (in_.ended()) return false;
            if (derived) {
                // Only the lower row is coded; the upper is derived from the
                // row above the pair and it.
                if (!DecodeRow(held_.data())) return false;
                Interpolate(width_, upper_.data(), held_.data(), row);
                std::memcpy(upper_.data(), held_.data(), bytes);
                have_held_ = true;
                ++rows_out_;
                return true;
            }
        }
        if (!DecodeRow(row)) return false;
        std::memcpy(upper_.data(), row, bytes);
        ++rows_out_;
        return true;
    }

  private:
    // The list of changes of the reference row from a packed row (null:
    // the start color throughout).
    void SetRef(const int32_t *changes, int n) {
        ref_[0] = ref_[1] = -1;
        if (n) std::copy(changes, changes + n, ref_.begin() + 2);
        for (int i = 0; i < 4; ++i) ref_[size_t(n) + 2 + size_t(i)] = width_;
    }

    int NextMode() {
        if (repeat_left_ > 0) {
            --repeat_left_;
            return kV0;
        }
        if (carried_ >= 0) {
            const int m = carried_;
            carried_ = -1;
            return m;
        }
        int m;
        if (second_ >= 0) {
            m = second_;
            second_ = -1;
        } else {
            int first, second;
            if (!symbols_.GetPair(in_, context_, &first, &second)) return kNoSymbol;
            context_ = second;
            second_ = second;
            m = first;
        }
        if (m == kRepeat) {
            const int count = symbols_.GetCount(in_);
            if (count < 1 || count > kLongestRepeat) return kNoSymbol;
            repeat_left_ = count - 1;
            return kV0;
        }
        return m;
    }

    // One coded row against the reference into row (packed, bit 1 the
    // start color).
    bool DecodeRow(uint8_t *row) {
        const int32_t *r = ref_.data() + 2;
        int32_t *c = cur_.data() + 2;
        c[-1] = c[-2] = -1;
        int n = 0;
        auto add = [&](int at) {
            if (n > 0 && c[n - 1] == at)
                --n;
            else
                c[n++] = at;
        };
        int a0 = -1, color = 0, k = 0;
        bool ok = true;
        while (a0 < width_) {
            while (r[k] <= a0) k += 2;
            const int m = NextMode();
            if (m < 0 || m >= kRepeat) {
                ok = false;
                break;
            }
            if (m <= kVerticalLast) {
                const int b1 = r[k];
                if (b1 >= width_ && CarriesOver(m, variant_)) {
                    carried_ = m;  // this row ends here; the mode opens the next
                    break;
                }
                const int a1 = std::min(b1 + kV0 - m, width_);
                if (a1 < a0 || a1 < 0) {
                    ok = false;
                    break;
                }
                if (a1 >= width_) break;
                add(a1);
                a0 = a1;
                color ^= 1;
                k += m <= kV0 ? 1 : -1;
            } else if (m == kHorizontal) {
                const int run1 = symbols_.GetRun(in_, color);
                const int run2 = run1 < 0 ? -1 : symbols_.GetRun(in_, color ^ 1);
                if (run2 < 0 || in_.ended()) {
                    ok = false;
                    break;
                }
                const int a1 = std::min(std::max(a0, 0) + run1, width_);
                const int a2 = run2 == 0 ? width_ : std::min(a1 + run2, width_);
                if (a1 < width_) add(a1);
                if (a2 < width_) add(a2);
                a0 = a2;
            } else {  // pass
                a0 = r[k + 1];
                k += 2;
            }
        }
        if (!ok && (n & 1)) add(std::max(a0, 0));  // the rest of a damaged row: the start color
        for (int i = 0; i < 4; ++i) c[n + i] = width_;
        Paint(c, n, row);
        SetRef(c, n);
        return ok;
    }

    // Packed row from its changes: the start color (1) until the first.
    void Paint(const int32_t *changes, int n, uint8_t *row) {
        const size_t bytes = ccitt::RowBytes(width_);
        std::fill(row, row + bytes, 0xFF);
        for (int i = 0; i < n; i += 2) {
            const int to = i + 1 < n ? changes[i + 1] : width_;
            for (int x = changes[i]; x < to; ++x) row[x / 8] &= uint8_t(~(0x80 >> (x % 8)));
        }
        if (width_ % 8) row[bytes - 1] &= uint8_t(0xFF << (8 - width_ % 8));
    }

    const int width_, height_, variant_;
    BitReader in_;
    SymbolCoder symbols_;
    std::vector<int32_t> ref_, cur_;
    std::vector<uint8_t> upper_, held_;  // the last row output; a lower row held back
    bool have_held_ = false;
    int rows_out_ = 0;
    int context_ = 0, second_ = -1, carried_ = -1, repeat_left_ = 0;
};

// ---------------------------------------------------------------------
// Encoding

struct Step {
    int mode;
    int run1 = 0, run2 = 0;  // horizontal
    int color = 0;           // horizontal: the color of the first run (0 the start color)
    bool at_end = false;     // vertical: b1 lay at the row end
};

// The modes of one row against its reference (both as change lists with
// sentinels, r[-1] = -1).
void CodeRow(const int32_t *r, const int32_t *c, int width, int variant, std::vector<Step> *steps) {
    int a0 = -1, color = 0, kb = 0, ia = 0;
    for (;;) {
        const int a1 = c[ia];
        while (r[kb] <= a0) kb += 2;
        const int b1 = r[kb], b2 = r[kb + 1];
        if (b2 < a1) {
            steps->push_back({kPass});
            a0 = b2;
            kb += 2;
            continue;
        }
        const int d = a1 - b1;
        // A vertical mode left of b1 at the row end would be kept for the
        // next row in variants 1..3; those go horizontal.
        if (d >= -4 && d <= 4 && !(d < 0 && b1 >= width && variant >= 1)) {
            Step s{kV0 - d};
            s.at_end = b1 >= width;
            steps->push_back(s);
            if (a1 >= width) return;
            a0 = a1;
            color ^= 1;
            ++ia;
            kb += d >= 0 ? 1 : -1;
            continue;
        }
        const int a2 = c[ia + 1];
        Step s{kHorizontal};
        s.color = color;
        s.run1 = a1 - std::max(a0, 0);
        s.run2 = a2 >= width ? 0 : a2 - a1;  // 0: to the row end
        steps->push_back(s);
        if (a2 >= width) return;
        a0 = a2;
        ia += 2;
    }
}


// What the bit stream holds in the order the decoder reads it: a pair flag
// before each pair of rows (variants 2 and 3), then the modes each coded
// row takes. The row after the one being coded is made first, so that a
// final V0 at the row end can become the next row's first mode when the
// line-end rule lets it carry over.
class StepStream {
  public:
    struct Item {
        bool flag;  // a pair flag (value in step.mode) rather than a mode
        Step step;
    };

    StepStream(const uint8_t *rows, size_t stride, int width, int height, int variant)
        : rows_(rows), stride_(stride), width_(width), height_(height), variant_(variant),
          bytes_(ccitt::RowBytes(width)) {
        const size_t line = size_t(width) + 8;
        ref_.assign(line, -1);
        cur_.assign(line, -1);
        scratch_.assign((bytes_ + 7) / 8 * 8 + 8, 0);
        above_.assign(bytes_, 0xFF);
        derived_.assign(bytes_, 0);
        for (int i = 0; i < 4; ++i) ref_[size_t(i) + 2] = width;
    }

    // The item at a stream position, made when needed; null past the end.
    const Item *At(size_t index) {
        while (index >= final_end_ && MakeRow()) {
        }
        if (index >= final_end_) return nullptr;
        return &items_[index - base_];
    }
    // Items before `index` are not asked for again.
    void Forget(size_t index) {
        while (base_ < index && !items_.empty()) {
            items_.pop_front();
            ++base_;
        }
    }

  private:
    // Plans the next row to code and appends its items.
    bool MakeRow() {
        if (next_row_ >= height_) {
            final_end_ = base_ + items_.size();
            return false;
        }
        int y = next_row_;
        bool flag_sent = false, derived = false;
        if (pair_second_) {
            pair_second_ = false;
        } else if (y + 1 < height_) {
            flag_sent = variant_ >= 2;
            if (flag_sent) {
                // The upper row may be left out when the decoder's
                // interpolation gives it back exactly.
                Interpolate(width_, above_.data(), Row(y + 1), derived_.data());
                derived = SameRow(derived_.data(), Row(y));
            }
            if (derived)
                ++y;
            else
                pair_second_ = true;
        }
        next_row_ = y + 1;
        const uint8_t *row = Row(y);
        std::memcpy(above_.data(), row, bytes_);

        int32_t *c = cur_.data() + 2;
        ccitt::FindChanges(row, width_, true, scratch_.data(), c);  // start color (1) first
        steps_.clear();
        CodeRow(ref_.data() + 2, c, width_, variant_, &steps_);
        std::swap(ref_, cur_);

        size_t first = 0;
        if (last_step_ != kNone) {
            Step &last = items_[last_step_ - base_].step;
            if (last.mode == kV0 && last.at_end && CarriesOver(steps_[0].mode, variant_)) {
                last.mode = steps_[0].mode;  // it ends this row and opens the next
                first = 1;
            }
        }
        if (flag_sent) items_.push_back({true, Step{derived ? 1 : 0}});
        for (size_t i = first; i < steps_.size(); ++i) items_.push_back({false, steps_[i]});
        const bool has_own_last = first < steps_.size();
        last_step_ = has_own_last ? base_ + items_.size() - 1 : kNone;
        // This row's last mode may still change with the next row.
        final_end_ = base_ + items_.size() - (has_own_last && next_row_ < height_ ? 1 : 0);
        return true;
    }
    const uint8_t *Row(int y) const { return rows_ + size_t(y) * stride_; }
    bool SameRow(const uint8_t *a, const uint8_t *b) const {
        const size_t whole = size_t(width_) / 8;
        if (std::memcmp(a, b, whole) != 0) return false;
        if (width_ % 8 == 0) return true;
        const uint8_t mask = uint8_t(0xFF << (8 - width_ % 8));
        return (a[whole] & mask) == (b[whole] & mask);
    }

    static constexpr size_t kNone = size_t(-1);
    const uint8_t *rows_;
    const size_t stride_;
    const int width_, height_, variant_;
    const size_t bytes_;
    std::vector<int32_t> ref_, cur_;
    std::vector<uint8_t> scratch_, above_, derived_;
    std::vector<Step> steps_;
    std::deque<Item> items_;
    size_t base_ = 0, final_end_ = 0, last_step_ = kNone;
    int next_row_ = 0;
    bool pair_second_ = false;
};

struct Token {
    int mode = kV0;
    int count = 0;  // repeat
    Step step;      // horizontal
};

// Tokens from the stream's modes: runs of more than 22 mode-4s become
// repeat codes of at most 63 each, shorter ones stay as they are.
class Tokens {
  public:
    explicit Tokens(StepStream &stream) : stream_(stream) {}
    bool Next(Token *out) {
        const StepStream::Item *item = Skip();
        if (!item) return false;
        if (item->step.mode != kV0) {
            *out = {item->step.mode, 0, item->step};
            ++at_;
            return true;
        }
        if (!long_run_) long_run_ = FoursAhead(kLongestPlainRepeat + 1) > kLongestPlainRepeat;
        if (!long_run_) {
            *out = Token{kV0, 0, Step{kV0}};
            ++at_;
            return true;
        }
        const int count = FoursAhead(kLongestRepeat + 1);
        const int taken = std::min(count, kLongestRepeat);
        long_run_ = count > kLongestRepeat;
        for (int i = 0; i < taken; ++i) {
            Skip();
            ++at_;
        }
        *out = Token{kRepeat, taken, Step{kV0}};
        return true;
    }
    size_t position() const { return at_; }

  private:
    // The next mode item (flags are not tokens).
    const StepStream::Item *Skip() {
        const StepStream::Item *item;
        while ((item = stream_.At(at_)) && item->flag) ++at_;
        return item;
    }
    // How many mode-4s follow, counting up to `limit`.
    int FoursAhead(int limit) {
        int count = 0;
        for (size_t i = at_; count < limit; ++i) {
            const StepStream::Item *item = stream_.At(i);
            if (!item) break;
            if (item->flag) continue;
            if (item->step.mode != kV0) break;
            ++count;
        }
        return count;
    }
    StepStream &stream_;
    size_t at_ = 0;
    bool long_run_ = false;
};

}  // namespace

bool ParseOneBitHeader(const uint8_t *h, size_t length, OneBitHeader *out) {
    if (length < size_t(kHeaderBytes) || std::memcmp(h, "VELK", 4) != 0 || h[20] != 1) return false;
    out->width = io::LoadU16LE(h + 16);
    out->height = io::LoadU16LE(h + 18);
    out->flags = h[21];
    out->variant = io::LoadU16LE(h + 22);
    return out->width > 0 && out->height > 0 && out->variant <= 3;
}

StatusCode EncodeOneBit(const uint8_t *rows, size_t stride, int width, int height, int variant,
                        std::vector<uint8_t> *out) {
    if (variant < 0 || variant > 3 || width < 1 || width > kMaxRun || height < 1)
        return STATUS_BAD_PARAMETER;
    StepStream stream(rows, stride, width, height, variant);
    Tokens tokens(stream);
    SymbolCoder symbols(kFlagsAlways);
    BitWriter bits;
    // The decoder's reading, replayed: a pair of modes is sent when a mode
    // is needed and none is pending; a mode's data when it is taken.
    int context = 0, repeat_left = 0;
    bool have_pending = false;
    Token pending;
    for (size_t at = 0;; ++at) {
        const StepStream::Item *item = stream.At(at);
        if (!item) break;
        stream.Forget(std::min(at, tokens.position()));
        if (item->flag) {
            bits.Put(uint32_t(item->step.mode), 1);
            continue;
        }
        if (repeat_left > 0) {
            --repeat_left;
            continue;
        }
        Token t;
        if (have_pending) {
            t = pending;
            have_pending = false;
        } else {
            tokens.Next(&t);
            if (!tokens.Next(&pending)) pending = Token{};  // never taken: the image ends first
            symbols.PutPair(bits, context, t.mode, pending.mode);
            context = pending.mode;
            have_pending = true;
        }
        if (t.mode == kRepeat) {
            symbols.PutCount(bits, t.count);
            repeat_left = t.count - 1;
        } else if (t.mode == kHorizontal) {
            symbols.PutRun(bits, t.step.color, t.step.run1);
            symbols.PutRun(bits, t.step.color ^ 1, t.step.run2);
        }
    }
    *out = bits.Finish();
    return STATUS_OK;
}

namespace {

void WriteHeader(uint8_t *h, int width, int height, uint8_t flags, int variant) {
    std::memset(h, 0, kHeaderBytes);
    std::memcpy(h, "VELK", 4);
    h[5] = 1;
    h[6] = 3;
    io::StoreU16LE(h + 9, 2);
    h[11] = 3;
    io::StoreU16LE(h + 16, uint32_t(width));
    io::StoreU16LE(h + 18, uint32_t(height));
    h[20] = 1;
    h[21] = flags;
    io::StoreU16LE(h + 22, uint32_t(variant));
}

// The two-color palette of a decoded file: white, black when any of the
// low four flag bits is set, else black, white.
void OneBitPalette(uint8_t flags, VELK_RGBQUAD palette[2]) {
    const VELK_RGBQUAD white{255, 255, 255, 0}, black{0, 0, 0, 0};
    palette[0] = (flags & 0x0F) ? white : black;
    palette[1] = (flags & 0x0F) ? black : white;
}

// Opens a 1-bit file and reads its header; the reader is left at the
// coded rows.
StatusCode OpenOneBit(const char *name, io::InputFile *file, OneBitHeader *h, io::ByteReader *data) {
    StatusCode status = file->Open(name);
    if (status != STATUS_OK) return status == STATUS_OPEN_FAILED ? STATUS_CREATE_FAILED : status;
    io::ByteReader in = file->Reader();
    uint8_t head[kHeaderBytes];
    if (!in.read_exact(head, sizeof head)) return STATUS_READ_FAILED;
    if (!ParseOneBitHeader(head, sizeof head, h)) return STATUS_FORMAT_NOT_RECOGNISED;
    status = CheckImageLimits(h->width, h->height, 1);
    if (status != STATUS_OK) return status;
    *data = in;
    return STATUS_OK;
}

}  // namespace

StatusCode ReadOneBitFile(const char *name, BitmapDesc *desc, LineCallback callback,
                          int bitsPerPixel, void *userData) {
    if (!name) return STATUS_NO_FILE_NAME;
    if (bitsPerPixel != 1) return STATUS_BAD_DEPTH;
    io::InputFile file;
    OneBitHeader h;
    io::ByteReader data;
    StatusCode status = OpenOneBit(name, &file, &h, &data);
    if (status == STATUS_CREATE_FAILED) return STATUS_OPEN_FAILED;
    if (status != STATUS_OK) return status;
    if (h.width != desc->Width || h.height != desc->Height) return STATUS_FORMAT_NOT_RECOGNISED;

    VELK_RGBQUAD colors[2];
    OneBitPalette(h.flags, colors);
    VELK_HPALETTE palette = CreatePaletteFromQuads(colors, 2);
    if (!palette) return STATUS_OUT_OF_MEMORY;
    velk_palette_delete(desc->PaletteHandle);
    desc->PaletteHandle = palette;
    SetIdentityIndexTable(desc);
    desc->Flags = (desc->Flags & ~(FIXED_PALETTE | INTERLACED)) | CUSTOM_PALETTE;
    desc->ColorCount = 2;
    desc->ViewPerspective = (h.flags & 0x30) < 0x20 ? BOTTOM_LEFT : TOP_LEFT;
    desc->OriginalFormat = FMT_CMP;

    OneBitDecoder decoder(h, data);
    if (!decoder.Init()) return STATUS_OUT_OF_MEMORY;
    ScratchBuffer row(size_t(desc->BytesPerLine));
    if (!row.ok()) return STATUS_OUT_OF_MEMORY;
    for (int y = 0; y < h.height; ++y) {
        if (!decoder.NextRow(row.data())) return STATUS_READ_FAILED;
        const int answer = callback(desc, row.data(), 1, userData);
        if (answer != 1) return answer;
    }
    return STATUS_OK;
}

StatusCode ReadCmpFile(const char *name, BitmapDesc *desc, LineCallback callback,
                       int bitsPerPixel, void *userData) {
    uint8_t head[kHeaderBytes];
    {
        io::InputFile file;
        if (file.Open(name) == STATUS_OK) {
            io::ByteReader in = file.Reader();
            OneBitHeader h;
            if (in.read_exact(head, sizeof head) && ParseOneBitHeader(head, sizeof head, &h))
                return ReadOneBitFile(name, desc, callback, bitsPerPixel, userData);
        }
    }
    return ReadCompressedFile(name, desc, callback, bitsPerPixel, userData);
}

StatusCode WriteOneBit(const char *name, BitmapDesc *source, int bitsPerPixel, int format,
                       int quality, int saveFlags, SaveRowCallback callback, void *userData) {
    if (bitsPerPixel != 1) return STATUS_BAD_DEPTH;
    if (quality < 0 || quality > 3) return 0;  // no such variant: nothing is written
    io::SaveRowSource rows;
    StatusCode status = rows.Open(source, 1, saveFlags, callback, userData);
    if (status != STATUS_OK) return status;
    const BitmapDesc &out = rows.output();
    // The header holds 16-bit sizes, and runs reach 32767 pixels.
    if (out.Width < 1 || out.Width > kMaxRun || out.Height < 1 || out.Height > 0xFFFF)
        return STATUS_EMPTY_SIZE;
    const size_t stride = size_t(out.BytesPerLine);
    ScratchBuffer image(stride * size_t(out.Height));
    if (!image.ok()) return STATUS_OUT_OF_MEMORY;
    for (int y = 0; y < out.Height; ++y) {
        const int answer = rows.Fetch(y, image.data() + stride * size_t(y));
        if (answer != 1) return answer;
    }
    std::vector<uint8_t> coded;
    status = EncodeOneBit(image.data(), stride, out.Width, out.Height, quality, &coded);
    if (status != STATUS_OK) return status;
    uint8_t flags = kFlagsAlways;
    if (rows.source().ViewPerspective == TOP_LEFT) flags |= kFlagTopRowFirst;
    if (out.Palette[0].rgbRed == 255) flags |= kFlagZeroIsWhite;
    uint8_t header[kHeaderBytes];
    WriteHeader(header, out.Width, out.Height, flags, quality);

    io::HookFile file(name, io::kOpenForRewriting, IO_PERMIT_WRITE);
    if (!file.ok()) return STATUS_CREATE_FAILED;
    ccitt::HookSink sink(file.handle());
    if (!sink.Write(header, sizeof header) || !sink.Write(coded.data(), coded.size()))
        return STATUS_WRITE_FAILED;
    return STATUS_OK;
}

}  // namespace velk

using namespace velk;

extern "C" VELK_API StatusCode VELK_CompressBitmap1Bit(BitmapDesc *bitmap, const char *fileName,
                                                       int format) {
    return Guarded([&] {
        const int flags = SAVE_OPTIMIZED_PALETTE | (io::g_tiff_options.PageNumber >= 2 ? SAVE_NEW_PAGE : 0);
        return VELK_SaveFile(fileName, bitmap, format, 1, 0, flags, nullptr, nullptr);
    });
}

extern "C" VELK_API StatusCode VELK_DecompressBitmap1Bit(const char *fileName, BitmapDesc *bitmap) {
    return Guarded([&]() -> StatusCode {
        if (!bitmap) return STATUS_BAD_PARAMETER;
        ImageFileInfo info;
        if (VELK_FileInfo(fileName, &info) != STATUS_OK) return STATUS_FORMAT_NOT_RECOGNISED;
        if (info.BitsPerPixel != 1) return STATUS_BAD_DEPTH;
        if (info.Format == FMT_TIF) return VELK_LoadTIFBitmap(fileName, bitmap);
        if (info.Format != FMT_CMP) return 0;  // not a file of this format

        io::InputFile file;
        OneBitHeader h;
        io::ByteReader data;
        StatusCode status = OpenOneBit(fileName, &file, &h, &data);
        if (status != STATUS_OK) return status;
        const bool allocated = (bitmap->Flags & ALLOCATED) != 0;
        if (allocated) {
            // Rows go into the caller's storage: it must be laid out for them.
            if (bitmap->BitsPerPixel != 1) return STATUS_BAD_DEPTH;
            if (bitmap->Width != h.width || bitmap->Height < h.height) return STATUS_BAD_PARAMETER;
        } else {
            status = VELK_InitBitmap(bitmap, h.width, h.height, 1);
            if (status == STATUS_OK) status = VELK_AllocateBitmap(bitmap, MEMKIND_ANY);
            if (status != STATUS_OK) return status;
        }
        OneBitDecoder decoder(h, data);
        if (!decoder.Init()) return STATUS_OUT_OF_MEMORY;
        ScratchBuffer row(size_t(bitmap->BytesPerLine));
        if (!row.ok()) return STATUS_OUT_OF_MEMORY;
        StatusCode result = STATUS_OK;
        {
            ScopedAccess access(bitmap);
            for (int y = 0; y < h.height; ++y) {
                if (!decoder.NextRow(row.data())) {
                    result = 0;  // damaged: the rows before stay
                    break;
                }
                const int put = VELK_PutBitmapRow(bitmap, row.data(), y, bitmap->BytesPerLine);
                if (put < 0) {
                    result = put;
                    break;
                }
            }
        }
        bitmap->ViewPerspective = (h.flags & 0x30) < 0x20 ? BOTTOM_LEFT : TOP_LEFT;
        VELK_RGBQUAD colors[2];
        OneBitPalette(h.flags, colors);
        VELK_HPALETTE palette = CreatePaletteFromQuads(colors, 2);
        if (!palette) return STATUS_OUT_OF_MEMORY;
        velk_palette_delete(bitmap->PaletteHandle);
        bitmap->PaletteHandle = palette;
        SetIdentityIndexTable(bitmap);
        bitmap->Flags = (bitmap->Flags & ~FIXED_PALETTE) | CUSTOM_PALETTE;
        bitmap->ColorCount = 2;
        bitmap->OriginalFormat = FMT_CMP;
        VELK_BITMAPINFOHEADER &bi = bitmap->BitmapInfo;
        bi = {};
        bi.biSize = 40;
        bi.biWidth = bitmap->Width;
        bi.biHeight = bitmap->Height;
        bi.biPlanes = 1;
        bi.biBitCount = 1;
        return result;
    });
}

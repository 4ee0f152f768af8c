// Block coder of the Flate encoder: Huffman codes, block pricing and the
// bit writer.
//
// Each block is priced three ways before anything is written: stored (the
// raw bytes, for data that does not compress, such as image samples that
// are already compressed), fixed codes (short blocks, where a code table
// would cost more than it saves) and dynamic codes (not tried for the fast
// level's smallest blocks, see its write_block). Prices are exact bit
// counts, so the cheapest choice is exact too and the written block is never
// larger than the stored form.
//
// Code lengths come from the in-place minimum-redundancy construction of
// Moffat and Katajainen over the symbols sorted by frequency (ties broken by
// symbol, so the output never depends on anything but the input), then are
// limited to 15 bits (7 for the code-length code, 11 for the fast level's
// literal/length code) by moving leaves one level down until the Kraft sum
// fits.
//
// Bits go LSB first into a 64-bit accumulator that is stored eight bytes at a
// time after each symbol, so the output area keeps eight bytes of slack.
#include "deflate_blocks.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace sheetlay::deflate_detail {
namespace {

constexpr unsigned kMaxCodeBits = 15;
constexpr unsigned kMaxCodeLenBits = 7;
constexpr unsigned kNumCodeLen = 19;
constexpr uint8_t kCodeLenOrder[kNumCodeLen] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

void store64le(unsigned char *p, uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, 8);
    } else {
        for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
    }
}

// Weights w[0, m) sorted ascending, m >= 2; afterwards w[i] is the code
// length of the leaf of weight w[i] (non-increasing in i). Internal nodes
// reuse the front of the array: first their weights, then their parents'
// indices, then their depths.
void min_redundancy_lengths(uint32_t *w, unsigned m) {
    w[0] += w[1];
    unsigned root = 0, leaf = 2;
    for (unsigned next = 1; next + 1 < m; ++next) {
        if (leaf >= m || w[root] < w[leaf]) {
            w[next] = w[root];
            w[root++] = next;
        } else {
            w[next] = w[leaf++];
        }
        if (leaf >= m || (root < next && w[root] < w[leaf])) {
            w[next] += w[root];
            w[root++] = next;
        } else {
            w[next] += w[leaf++];
        }
    }
    w[m - 2] = 0;
    for (unsigned k = m - 2; k-- > 0;) w[k] = w[w[k]] + 1;
    unsigned avail = 1, used = 0, depth = 0;
    unsigned internal = m - 1;  // one past the next internal node to read
    unsigned out = m;           // one past the next leaf to write
    while (avail > 0) {
        while (internal > 0 && w[internal - 1] == depth) {
            ++used;
            --internal;
        }
        while (avail > used) {
            w[--out] = depth;
            --avail;
        }
        avail = 2 * used;
        ++depth;
        used = 0;
    }
}

// Code lengths of at most `limit` bits for the symbols of freq[0, n);
// unused symbols get 0. At least two symbols get a code, so the code is
// always complete (a lone used symbol is paired with a neighbour).
void build_lengths(const uint32_t *freq, unsigned n, unsigned limit, uint8_t *lens) {
    // The used symbols by increasing frequency, ties by symbol: up to 32 of
    // them by insertion, more by a stable radix sort on their frequency, a
    // byte at a time (most blocks need two or three passes, cheaper than a
    // comparison sort when the streams are short and the blocks many).
    uint16_t buf[2][kNumLitLen];
    uint16_t *order = buf[0], *tmp = buf[1];
    unsigned m = 0;
    uint32_t most = 0;
    for (unsigned s = 0; s < n; ++s) {
        lens[s] = 0;
        if (freq[s]) {
            order[m++] = static_cast<uint16_t>(s);
            most = std::max(most, freq[s]);
        }
    }
    if (m < 2) {
        unsigned a = m ? order[0] : 0;
        lens[a] = 1;
        lens[a == 0 ? 1 : 0] = 1;
        return;
    }
    if (m <= 32) {
        // Few symbols (distance and code-length codes, small blocks): an
        // insertion sort on frequency and symbol together.
        uint64_t key[32];
        for (unsigned i = 0; i < m; ++i) {
            uint64_t k = uint64_t{freq[order[i]]} << 16 | order[i];
            unsigned j = i;
            for (; j > 0 && key[j - 1] > k; --j) key[j] = key[j - 1];
            key[j] = k;
        }
        for (unsigned i = 0; i < m; ++i) order[i] = static_cast<uint16_t>(key[i]);
    } else {
        for (unsigned shift = 0; shift < 32 && (most >> shift) != 0; shift += 8) {
            // Only as many buckets as the digit can reach: small blocks
            // have small counts.
            const unsigned buckets = (most >> shift) < 256 ? (most >> shift) + 1 : 256;
            unsigned start[257];
            std::memset(start, 0, (buckets + 1) * sizeof(unsigned));
            for (unsigned i = 0; i < m; ++i) ++start[((freq[order[i]] >> shift) & 255) + 1];
            for (unsigned d = 1; d < buckets; ++d) start[d] += start[d - 1];
            for (unsigned i = 0; i < m; ++i) tmp[start[(freq[order[i]] >> shift) & 255]++] = order[i];
            std::swap(order, tmp);
        }
    }
    uint32_t w[kNumLitLen];
    for (unsigned i = 0; i < m; ++i) w[i] = freq[order[i]];
    min_redundancy_lengths(w, m);

    // Depths beyond the limit are counted at the limit.
    unsigned count[kMaxCodeBits + 1] = {};
    for (unsigned i = 0; i < m; ++i) ++count[std::min<unsigned>(w[i], limit)];
    uint64_t kraft = 0;
    for (unsigned len = 1; len <= limit; ++len) kraft += uint64_t{count[len]} << (limit - len);
    // Each step makes a leaf at depth b < limit the parent of itself and of a
    // leaf from depth `limit`, which lowers the sum by one unit of 2^-limit.
    while (kraft > (uint64_t{1} << limit)) {
        unsigned b = limit - 1;
        while (count[b] == 0) --b;
        --count[b];
        count[b + 1] += 2;
        --count[limit];
        --kraft;
    }
    // The rarest symbols take the longest codes.
    unsigned i = 0;
    for (unsigned len = limit; len >= 1; --len)
        for (unsigned c = count[len]; c > 0; --c) lens[order[i++]] = static_cast<uint8_t>(len);
}

// Each byte with its bits in the opposite order.
constexpr std::array<uint8_t, 256> kReverse8 = [] {
    std::array<uint8_t, 256> t{};
    for (unsigned v = 0; v < 256; ++v) {
        unsigned r = 0;
        for (unsigned k = 0; k < 8; ++k) r |= ((v >> k) & 1) << (7 - k);
        t[v] = static_cast<uint8_t>(r);
    }
    return t;
}();

// Canonical codes for the lengths, bit-reversed for LSB-first output.
void build_codes(const uint8_t *lens, unsigned n, uint16_t *codes) {
    unsigned count[kMaxCodeBits + 1] = {};
    for (unsigned s = 0; s < n; ++s) ++count[lens[s]];
    count[0] = 0;
    unsigned next[kMaxCodeBits + 1] = {};
    unsigned code = 0;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    for (unsigned s = 0; s < n; ++s) {
        unsigned len = lens[s];
        if (!len) {
            codes[s] = 0;
            continue;
        }
        unsigned c = next[len]++;
        unsigned r = static_cast<unsigned>(kReverse8[c & 255]) << 8 | kReverse8[c >> 8];
        codes[s] = static_cast<uint16_t>(r >> (16 - len));
    }
}

// Room for the 288 fixed literal/length codes: the two that never occur
// still take their place in the canonical order.
constexpr unsigned kNumFixedLitLen = 288;
struct Code {
    uint8_t lens[kNumFixedLitLen];
    uint16_t codes[kNumFixedLitLen];
};

const Code &fixed_litlen() {
    static const Code c = [] {
        Code f{};
        for (unsigned s = 0; s < kNumFixedLitLen; ++s) f.lens[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        build_codes(f.lens, kNumFixedLitLen, f.codes);
        return f;
    }();
    return c;
}

const Code &fixed_dist() {
    static const Code c = [] {
        Code f{};
        for (unsigned s = 0; s < kNumDist; ++s) f.lens[s] = 5;
        build_codes(f.lens, kNumDist, f.codes);
        return f;
    }();
    return c;
}

// Run-length form of the code lengths: a code-length symbol in bits 0-4,
// its repeat count's extra bits above.
struct LengthTokens {
    uint16_t tok[kNumLitLen + kNumDist];
    unsigned n = 0;
    uint32_t freq[kNumCodeLen] = {};

    void add(unsigned sym, unsigned extra = 0) {
        tok[n++] = static_cast<uint16_t>(sym | extra << 5);
        ++freq[sym];
    }
    void encode(const uint8_t *lens, unsigned count) {
        for (unsigned i = 0; i < count;) {
            unsigned v = lens[i], run = 1;
            while (i + run < count && lens[i + run] == v) ++run;
            i += run;
            if (v == 0) {
                for (; run >= 11; run -= std::min(run, 138u)) add(18, std::min(run, 138u) - 11);
                if (run >= 3) {
                    add(17, run - 3);
                    run = 0;
                }
            } else {
                add(v);
                --run;
                for (; run >= 3; run -= std::min(run, 6u)) add(16, std::min(run, 6u) - 3);
            }
            for (; run > 0; --run) add(v);
        }
    }
};

constexpr unsigned kCodeLenExtra[kNumCodeLen] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};

uint64_t stored_bits(size_t raw_len, unsigned pending) {
    uint64_t bits = 0;
    size_t left = raw_len;
    do {
        size_t chunk = std::min<size_t>(left, 65535);
        pending = (pending + 3) & 7;
        bits += 3 + ((8 - pending) & 7) + 32 + uint64_t{chunk} * 8;
        pending = 0;
        left -= chunk;
    } while (left > 0);
    return bits;
}

// The bit writer over the scratch area.
struct Bits {
    unsigned char *o;
    uint64_t acc;
    unsigned n;

    void put(uint64_t v, unsigned count) {
        acc |= v << n;
        n += count;
    }
    void flush() {
        store64le(o, acc);
        o += n >> 3;
        acc = (n & ~7u) == 64 ? 0 : acc >> (n & ~7u);
        n &= 7;
    }
    // The same when fewer than 64 bits are pending.
    void flush_short() {
        store64le(o, acc);
        o += n >> 3;
        acc >>= n & ~7u;
        n &= 7;
    }
    void align() {
        n = (n + 7) & ~7u;
        flush();
    }
};

void put_stored(Bits &b, const unsigned char *raw, size_t len, bool final) {
    size_t left = len;
    do {
        size_t chunk = std::min<size_t>(left, 65535);
        left -= chunk;
        b.put(final && left == 0 ? 1 : 0, 3);
        b.align();
        b.put(chunk | (chunk ^ 0xffff) << 16, 32);
        b.flush();
        if (chunk) std::memcpy(b.o, raw, chunk);
        b.o += chunk;
        raw += chunk;
    } while (left > 0);
}

uint64_t data_bits(const uint32_t *lfreq, const uint32_t *dfreq, const uint8_t *llens, const uint8_t *dlens) {
    uint64_t bits = 0;
    for (unsigned s = 0; s < kNumLitLen; ++s) bits += uint64_t{lfreq[s]} * llens[s];
    for (unsigned s = 0; s < kNumDist; ++s) bits += uint64_t{dfreq[s]} * dlens[s];
    return bits;
}

// One table entry per literal and per match length (code and extra bits
// together), and per distance code. Literals, most of the symbols in text
// and nearly all in data that hardly compresses, take a short path without
// the distance lookups; a match goes out as one put of at most 20 + 28 bits,
// which fits beside the 0-15 bits the accumulator holds between symbols
// (the block header leaves at most 7 + 3).
void write_symbols(Bits &out, const SymbolBlock &blk, const Code &lit, const Code &dist) {
    Bits b = out;  // in locals, as in write_seqs below
    // Literals index the code table directly; the 256 match lengths get
    // their table entries (code and extra bits) filled only where some
    // match of this block has that length.
    uint32_t bits[512];
    uint8_t count[512];
    for (unsigned v = 0; v < 256; ++v) {
        bits[v] = lit.codes[v];
        count[v] = lit.lens[v];
    }
    for (unsigned lc = 0; lc < 29; ++lc) {
        unsigned sym = 257 + lc;
        if (lit.lens[sym] == 0) continue;
        unsigned hi = lc + 1 < 29 ? kLenBase[lc + 1] : 259u;
        for (unsigned len = kLenBase[lc]; len < hi; ++len) {
            unsigned v = len - 3;
            bits[256 + v] = lit.codes[sym] | (len - kLenBase[lc]) << lit.lens[sym];
            count[256 + v] = static_cast<uint8_t>(lit.lens[sym] + kLenExtra[lc]);
        }
    }
    // A distance d of code c goes out as code | (d - base) << len, which is
    // d << len plus the constant code - (base << len) (modulo 2^64).
    struct DistEntry {
        uint64_t add;
        uint32_t len, count;
    } dtab[kNumDist];
    for (unsigned c = 0; c < kNumDist; ++c)
        dtab[c] = {dist.codes[c] - (uint64_t{kDistBase[c]} << dist.lens[c]), dist.lens[c],
                   uint32_t{dist.lens[c]} + kDistExtra[c]};
    const uint32_t *sym = blk.sym;
    for (size_t i = 0, n = blk.count; i < n; ++i) {
        uint32_t v = sym[i], d = v >> 8;
        // At most 15 bits are pending when a symbol starts: a literal's
        // code (at most 15 bits) is stored once 16 have gathered, and a
        // match (at most 48 bits) then fits beside them without a store
        // first.
        if (d == 0) {
            b.put(bits[v], count[v]);
            if (b.n >= 16) b.flush_short();
        } else {
            unsigned k = (v & 255) | 256;
            const uint32_t d1 = d - 1;
            const DistEntry &e = dtab[d1 < 256 ? kDistCode[d1] : kDistCode[256 + (d1 >> 7)]];
            const uint64_t dbits = (uint64_t{d} << e.len) + e.add;
            b.put(bits[k] | dbits << count[k], count[k] + e.count);
            b.flush_short();
        }
    }
    b.flush();
    b.put(lit.codes[kEndOfBlock], lit.lens[kEndOfBlock]);
    b.flush();
    out = b;
}

// The fast level's blocks: literal runs, then their match as in
// write_symbols. Literals are put straight from the code's own arrays, Per
// of them between stores, as many as fit beside the 0-7 bits pending: six
// of at most 9 bits, five of 11, four of 14, else three.
template <unsigned Per>
const unsigned char *put_literals(Bits &b, const unsigned char *p, const unsigned char *e, const uint16_t *codes,
                                  const uint8_t *lens) {
    for (; e - p >= static_cast<ptrdiff_t>(Per); p += Per) {
        for (unsigned k = 0; k < Per; ++k) b.put(codes[p[k]], lens[p[k]]);
        b.flush_short();
    }
    for (; p < e; ++p) b.put(codes[*p], lens[*p]);
    b.flush_short();
    return p;
}

// Match lengths (code and extra bits in one entry, the bit count in the
// top byte) and distance codes of one block's codes. Fixed-code blocks,
// most of them whole small streams, share one set made once.
struct SeqTables {
    uint32_t mtab[256];
    struct DistEntry {
        uint32_t code, base;
        uint8_t len, count;
    } dtab[kNumDist];

    void fill(const Code &lit, const Code &dist) {
        for (unsigned lc = 0; lc < 29; ++lc) {
            unsigned sym = 257 + lc;
            if (lit.lens[sym] == 0) continue;
            unsigned hi = lc + 1 < 29 ? kLenBase[lc + 1] : 259u;
            for (unsigned len = kLenBase[lc]; len < hi; ++len)
                mtab[len - 3] = (lit.codes[sym] | (len - kLenBase[lc]) << lit.lens[sym]) |
                                static_cast<uint32_t>(lit.lens[sym] + kLenExtra[lc]) << 24;
        }
        for (unsigned c = 0; c < kNumDist; ++c)
            dtab[c] = {dist.codes[c], kDistBase[c], dist.lens[c], static_cast<uint8_t>(dist.lens[c] + kDistExtra[c])};
    }
};

template <unsigned Per>
void write_seqs(Bits &out, const SeqBlock &blk, const unsigned char *raw, const Code &lit, const SeqTables &t) {
    // A copy in locals: stores of output bytes could alias `out` and the
    // block as far as the compiler knows, which would send every put and
    // every sequence through memory.
    Bits b = out;
    const Seq *const seqs = blk.seq;
    const uint16_t *const lcodes = lit.codes;
    const uint8_t *const llens = lit.lens;
    const unsigned char *p = raw;
    for (size_t i = 0, n = blk.count; i < n; ++i) {
        const Seq s = seqs[i];
        if (s.lits) p = put_literals<Per>(b, p, p + s.lits, lcodes, llens);
        if (s.dist) {
            const uint32_t m = t.mtab[s.len3];
            const SeqTables::DistEntry &d = t.dtab[s.dcode];
            uint64_t dbits = d.code | uint64_t{s.dist - d.base} << d.len;
            b.put((m & 0xffffff) | dbits << (m >> 24), (m >> 24) + d.count);
            b.flush_short();
            p += s.len3 + 3u;
        }
    }
    b.put(lit.codes[kEndOfBlock], lit.lens[kEndOfBlock]);
    b.flush_short();
    out = b;
}

void write_seqs(Bits &out, const SeqBlock &blk, const unsigned char *raw, const Code &lit, const Code &dist) {
    if (&lit == &fixed_litlen()) {
        static const SeqTables fixed = [] {
            SeqTables t;
            t.fill(fixed_litlen(), fixed_dist());
            return t;
        }();
        write_seqs<6>(out, blk, raw, lit, fixed);  // fixed literal codes have at most 9 bits
        return;
    }
    SeqTables t;
    t.fill(lit, dist);
    uint8_t longest = 0;
    for (unsigned v = 0; v < 256; ++v) longest = std::max(longest, lit.lens[v]);
    if (longest <= 9)
        write_seqs<6>(out, blk, raw, lit, t);
    else if (longest <= 11)
        write_seqs<5>(out, blk, raw, lit, t);
    else if (longest <= 14)
        write_seqs<4>(out, blk, raw, lit, t);
    else
        write_seqs<3>(out, blk, raw, lit, t);
}

}  // namespace

void BlockCounts::clear_counts() {
    raw_len = 0;
    std::memset(litlen_freq, 0, sizeof litlen_freq);
    std::memset(lit_freq2, 0, sizeof lit_freq2);
    std::memset(dist_freq, 0, sizeof dist_freq);
}

void SymbolBlock::clear() {
    count = 0;
    clear_counts();
}

unsigned char *Scratch::room(size_t n) {
    if (n > size) {
        size_t want = std::max(n, size + size / 2);
        unsigned char *p = new unsigned char[want];
        delete[] data;
        data = p;
        size = want;
    }
    return data;
}

namespace {

// Prices the block that `blk` counts three ways (two without `dynamic`) and
// writes the cheapest; `body` writes the symbols with the codes chosen. The
// dynamic literal/length code has at most `lit_limit` bits.
template <class Body>
void write_counted(const BlockCounts &blk, const unsigned char *raw, bool final, BitState &bs, Scratch &scratch,
                   const ByteSink &sink, bool dynamic, unsigned lit_limit, Body body) {
    uint32_t lfreq[kNumLitLen];
    std::memcpy(lfreq, blk.litlen_freq, sizeof lfreq);
    for (unsigned c = 0; c < 256; ++c) lfreq[c] += blk.lit_freq2[c];
    lfreq[kEndOfBlock] = 1;

    // Extra bits cost the same whatever the codes.
    uint64_t extra = 0;
    for (unsigned c = 0; c < 29; ++c) extra += uint64_t{lfreq[257 + c]} * kLenExtra[c];
    for (unsigned c = 0; c < kNumDist; ++c) extra += uint64_t{blk.dist_freq[c]} * kDistExtra[c];

    Code lit, dist;
    unsigned hlit = kNumLitLen, hdist = kNumDist, hclen = kNumCodeLen;
    LengthTokens toks;
    uint8_t cl_lens[kNumCodeLen];
    uint16_t cl_codes[kNumCodeLen];
    uint64_t dyn = UINT64_MAX;
    if (dynamic) {
        build_lengths(lfreq, kNumLitLen, lit_limit, lit.lens);
        build_lengths(blk.dist_freq, kNumDist, kMaxCodeBits, dist.lens);
        while (hlit > 257 && lit.lens[hlit - 1] == 0) --hlit;
        while (hdist > 1 && dist.lens[hdist - 1] == 0) --hdist;
        toks.encode(lit.lens, hlit);
        toks.encode(dist.lens, hdist);
        build_lengths(toks.freq, kNumCodeLen, kMaxCodeLenBits, cl_lens);
        build_codes(cl_lens, kNumCodeLen, cl_codes);
        while (hclen > 4 && cl_lens[kCodeLenOrder[hclen - 1]] == 0) --hclen;
        dyn = 3 + 5 + 5 + 4 + 3 * hclen + extra + data_bits(lfreq, blk.dist_freq, lit.lens, dist.lens);
        for (unsigned s = 0; s < kNumCodeLen; ++s) dyn += uint64_t{toks.freq[s]} * (cl_lens[s] + kCodeLenExtra[s]);
    }
    const Code &flit = fixed_litlen(), &fdist = fixed_dist();
    uint64_t fix = 3 + extra + data_bits(lfreq, blk.dist_freq, flit.lens, fdist.lens);
    uint64_t sto = stored_bits(blk.raw_len, bs.bits);

    uint64_t best = std::min({dyn, fix, sto});
    Bits b{scratch.room(static_cast<size_t>(best / 8 + 32)), bs.acc, bs.bits};
    unsigned char *start = b.o;
    if (best == sto) {
        put_stored(b, raw, blk.raw_len, final);
    } else if (best == fix) {
        b.put(final ? 3 : 2, 3);  // BFINAL, then type 01 LSB first
        body(b, flit, fdist);
    } else {
        build_codes(lit.lens, kNumLitLen, lit.codes);
        build_codes(dist.lens, kNumDist, dist.codes);
        b.put(final ? 5 : 4, 3);  // BFINAL, then type 10
        b.put(hlit - 257, 5);
        b.put(hdist - 1, 5);
        b.put(hclen - 4, 4);
        b.flush();
        for (unsigned i = 0; i < hclen; ++i) {
            b.put(cl_lens[kCodeLenOrder[i]], 3);
            b.flush();
        }
        for (unsigned i = 0; i < toks.n; ++i) {
            unsigned s = toks.tok[i] & 31, x = toks.tok[i] >> 5;
            b.put(cl_codes[s] | x << cl_lens[s], cl_lens[s] + kCodeLenExtra[s]);
            b.flush();
        }
        body(b, lit, dist);
    }
    bs.acc = b.acc;
    bs.bits = b.n;
    sink.append(sink.ctx, start, static_cast<size_t>(b.o - start));
}

}  // namespace

void write_block(const SymbolBlock &blk, const unsigned char *raw, bool final, BitState &bs, Scratch &scratch,
                 const ByteSink &sink) {
    write_counted(blk, raw, final, bs, scratch, sink, true, kMaxCodeBits,
                  [&](Bits &b, const Code &lit, const Code &dist) { write_symbols(b, blk, lit, dist); });
}

void write_block(const SeqBlock &blk, const unsigned char *raw, bool final, BitState &bs, Scratch &scratch,
                 const ByteSink &sink) {
    // The fast level prices no dynamic code for blocks of under 256 input
    // bytes (mostly whole small streams: font widths, annotation
    // appearances): building one costs several times more than compressing
    // the block. On the corpus's streams that is 686 of 963 streams, 5 % of
    // the encoder's instructions, for 0.6 % more output.
    constexpr size_t kFastDynamicMin = 256;
    // Its literal/length codes are limited to 11 bits, so that the writer
    // puts five literals between stores (0.06 % more output on the
    // corpus's streams, 1.3 % fewer instructions).
    constexpr unsigned kFastLitBits = 11;
    write_counted(blk, raw, final, bs, scratch, sink, blk.raw_len >= kFastDynamicMin, kFastLitBits,
                  [&](Bits &b, const Code &lit, const Code &dist) { write_seqs(b, blk, raw, lit, dist); });
}

void write_stored(const unsigned char *raw, size_t len, bool final, BitState &bs, Scratch &scratch,
                  const ByteSink &sink) {
    Bits b{scratch.room(static_cast<size_t>(stored_bits(len, bs.bits) / 8 + 32)), bs.acc, bs.bits};
    unsigned char *start = b.o;
    put_stored(b, raw, len, final);
    bs.acc = b.acc;
    bs.bits = b.n;
    sink.append(sink.ctx, start, static_cast<size_t>(b.o - start));
}

void finish_bits(BitState &bs, const ByteSink &sink) {
    if (bs.bits == 0) return;
    unsigned char last = static_cast<unsigned char>(bs.acc);
    sink.append(sink.ctx, &last, 1);
    bs.acc = 0;
    bs.bits = 0;
}

}  // namespace sheetlay::deflate_detail

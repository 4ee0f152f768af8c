// Level 1 of the Flate encoder: one probe per position of a table keyed on
// eight bytes, two positions at a time, greedy, with larger steps through data where nothing matches (images
// already compressed), and sequences (a literal run, then a match) as its
// symbols. Its loop shares nothing with the hash chains of levels 2-9 in
// deflate.cpp, which also frames the stream and keeps the table this finder
// probes (between calls, per thread), so it is a unit of its own.
#include "deflate_fast.h"

#include <algorithm>
#include <bit>

#include "deflate.h"

namespace sheetlay::deflate_detail {

namespace {
constexpr size_t kFastBlockBytes = size_t{1} << 17;
}  // namespace

// Level 1: one table slot per hash of eight bytes, holding the last
// position seen, greedy, and sequences (a literal run, then a match)
// instead of single symbols. A match needs eight agreeing bytes although
// the format allows three: the short repeats of page content (" Td (",
// "0 0 ") seldom continue, while the last place where eight agree usually
// goes on further: fewer and longer matches. Every sequence costs the
// finder and the writer a few mispredicted branches, literals hardly any,
// so fewer sequences are faster; entering a match's last two positions
// and the second position of every probed pair wins back the size (on the
// corpus's content streams seven bytes, one position at a time, gave
// 0.947x zlib 1's size at 2.92x its speed; eight bytes in pairs 0.924x at
// 3.0x). A block ends after kFastBlockBytes of input or when its sequences
// fill the buffer; a run of literals is cut there too, so that a block of
// data that does not compress stays bounded.
void deflate_fast(const unsigned char *base, size_t n, bool last, uint32_t *const table, const uint32_t off,
                 FastOut &out) {
    auto hash = [](const unsigned char *q) {
        return static_cast<uint32_t>((load64(q) * 0x9E3779B97F4A7C15ull) >> (64 - kFastBits));
    };
    const unsigned char *ip = base, *anchor = base, *const end = base + n;
    // Positions before `limit` have eight readable bytes; the last seven
    // bytes go out as literals.
    const unsigned char *const limit = n >= 8 ? end - 7 : base;
    const unsigned char *block = base;  // first input byte of the open block
    // The block's sequences and counts are kept in locals while it fills
    // (the compiler would otherwise load and store them for every match);
    // the block covers [block, anchor) when it is written.
    SeqBlock &blk = out.blk;
    Seq *sq = blk.seq, *const sq_end = blk.seq + blk.capacity;
    // The counts are reached through the block itself, at fixed offsets
    // from one register, rather than through three pointers of their own.
    auto flush_seqs = [&](bool final) {
        blk.count = static_cast<size_t>(sq - blk.seq);
        blk.raw_len = static_cast<size_t>(anchor - block);
        write_block(blk, block, final, out.bits, out.scratch, out.sink);
        out.adler = deflate_adler32(out.adler, block, blk.raw_len);
        block = anchor;
        blk.clear();
        sq = blk.seq;
    };
    // Literals are counted where the probe loop passes them (see below),
    // not here: a run's own counting loop, of a length that changes with
    // every run, cost about one mispredicted branch per sequence. Only the
    // input's last bytes, which are never probed, are counted by this.
    auto count_lits = [&](const unsigned char *p, const unsigned char *e, int by) {
        for (; p < e; ++p) blk.litlen_freq[*p] += static_cast<uint32_t>(by);
    };
    // The literals [anchor, ip) (counted already), then a match unless dist
    // is 0.
    auto add = [&](unsigned len, unsigned dist) {
        if (sq == sq_end) [[unlikely]] {
            // The run's literals were counted into the block that is full;
            // they move to the next one with the run.
            count_lits(anchor, ip, -1);
            flush_seqs(false);
            count_lits(anchor, ip, 1);
        }
        const size_t k = static_cast<size_t>(ip - anchor);
        unsigned dc = 0;
        if (dist) {
            dc = dist_code(dist);
            ++blk.litlen_freq[257 + kLenCode[len - kMinMatch]];
            ++blk.dist_freq[dc];
        }
        *sq++ = Seq{static_cast<uint32_t>(k), static_cast<uint8_t>(len - kMinMatch), static_cast<uint8_t>(dc),
                    static_cast<uint16_t>(dist)};
    };
    for (;;) {
        const unsigned char *stop =
            limit - block > static_cast<ptrdiff_t>(kFastBlockBytes) ? block + kFastBlockBytes : limit;
        if (ip >= stop) {
            if (ip >= limit) break;
            // The block is full (matches can run past its nominal end).
            if (ip > anchor) {
                add(0, 0);
                anchor = ip;
            }
            flush_seqs(false);
            continue;
        }
        while (ip < stop) {
            // Positions are probed until one's slot holds an earlier position
            // within reach whose first eight bytes agree. The loop keeps only
            // the offset and the distance: with nothing else live, every
            // value stays in a register.
            size_t i = static_cast<size_t>(ip - base);
            const size_t stop_i = static_cast<size_t>(stop - base);
            uint32_t d;
            uint32_t *const freq = blk.litlen_freq;
            // Two positions a turn, the one after a match first: both slots
            // are loaded and replaced before either is tested, so that the
            // loads overlap, and one branch decides for the pair (the branch
            // that ends a run of misses mispredicts once a sequence; probing
            // the position after a match on its own added a second one half
            // the time). The second position of a pair whose first one
            // matches is entered too, which a later repeat finds: 2 % less
            // output on the corpus's content streams.
            unsigned misses = 0;
            while (i + 1 < stop_i) {
                const unsigned char *q = base + i;
                const uint32_t h0 = hash(q), h1 = hash(q + 1);
                const uint32_t pos = static_cast<uint32_t>(i) + off;
                const uint32_t s0 = table[h0], s1 = table[h1];
                table[h0] = pos;
                table[h1] = pos + 1;
                // Out of reach for an empty or an old slot.
                const uint32_t d0 = pos - s0, d1 = pos + 1 - s1;
                const bool ok0 = d0 <= kMaxDist && load64(q - d0) == load64(q);
                const bool ok1 = d1 <= kMaxDist && load64(q + 1 - d1) == load64(q + 1);
                if (ok0 | ok1) {
                    if (ok0) {
                        d = d0;
                    } else {
                        d = d1;
                        ++freq[base[i]];
                        ++i;
                    }
                    goto found;
                }
                // Misses are literals, counted here while their bytes are at
                // hand.
                ++freq[base[i]];
                ++freq[base[i + 1]];
                i += 2;
                // Through data that does not compress (image samples), the
                // step grows with every 8 misses in a row; the positions
                // stepped over are literals too.
                if (const size_t skip = (misses += 2) >> 3) [[unlikely]] {
                    const size_t to = std::min(i + skip, stop_i);
                    for (; i < to; ++i) ++freq[base[i]];
                }
            }
            if (i < stop_i) {
                // The block's last position, alone.
                const unsigned char *q = base + i;
                uint32_t &slot = table[hash(q)];
                const uint32_t pos = static_cast<uint32_t>(i) + off;
                d = pos - slot;
                slot = pos;
                if (d <= kMaxDist && load64(q - d) == load64(q)) goto found;
                ++freq[base[i]];
                ++i;
            }
            ip = stop;
            break;
        found:
            ip = base + i;
            const unsigned char *m = ip - d;
            unsigned len;
            if (end - ip >= 24 && std::endian::native == std::endian::little) {
                // Most matches end within the next sixteen bytes: the length
                // is taken from two words without a branch on which of them
                // differs first.
                const uint64_t x = load64(ip + 8) ^ load64(m + 8);
                const uint64_t y = load64(ip + 16) ^ load64(m + 16);
                if ((x | y) != 0) {
                    const unsigned cx = static_cast<unsigned>(std::countr_zero(x));
                    const unsigned cy = static_cast<unsigned>(std::countr_zero(y));
                    len = 8 + (cx == 64 ? 64 + cy : cx) / 8;
                } else {
                    unsigned max = static_cast<unsigned>(std::min<size_t>(kMaxMatch, static_cast<size_t>(end - ip)));
                    len = 24 + match_length(ip + 24, m + 24, max - 24);
                }
            } else {
                len = 8 + match_length(ip + 8, m + 8, static_cast<unsigned>(
                                                          std::min<size_t>(kMaxMatch, static_cast<size_t>(end - ip))) -
                                                          8);
            }
            const unsigned dist = static_cast<unsigned>(ip - m);
            add(len, dist);
            ip += len;
            // A repeat longer than the longest match goes on at the same
            // distance; its positions were never entered into the table.
            while (len == kMaxMatch && ip < limit && load32(ip) == load32(ip - dist)) {
                anchor = ip;
                unsigned max = static_cast<unsigned>(std::min<size_t>(kMaxMatch, static_cast<size_t>(end - ip)));
                len = 4 + match_length(ip + 4, ip + 4 - dist, max - 4);
                add(len, dist);
                ip += len;
            }
            anchor = ip;
            misses = 0;
            // The match's last two positions enter the table: a repeat
            // that goes on after a changed byte (a number in a line of
            // operators) is found from there.
            if (ip - 1 < limit) {
                table[hash(ip - 2)] = static_cast<uint32_t>(ip - 2 - base) + off;
                table[hash(ip - 1)] = static_cast<uint32_t>(ip - 1 - base) + off;
            }
        }
    }
    // Literals before ip are counted; the last bytes, never probed, not.
    count_lits(std::max(ip, anchor), end, 1);
    ip = end;
    if (ip > anchor) add(0, 0);
    anchor = end;
    flush_seqs(last);
}

}  // namespace sheetlay::deflate_detail

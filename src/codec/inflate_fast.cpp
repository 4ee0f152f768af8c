// The hot loop of the Flate decoder: the symbols of a compressed block while
// the input and the output area are far from their ends, and the copies of
// back-references. Kept apart from the block reader (inflate.cpp) because
// it is the one place where decoding time goes; see inflate_codes.h for the
// table entries it reads.
#include <atomic>

#include "codec/inflate_codes.h"

namespace sheetlay::inflate_detail {
namespace {

// Copies N bytes through a temporary, so that source and destination may
// overlap; compiles to one load and one store.
template <size_t N>
inline void copy_n(unsigned char *dst, const unsigned char *src) {
    unsigned char t[N];
    std::memcpy(t, src, N);
    std::memcpy(dst, t, N);
}

// A copy from fewer than 8 bytes back (dist 1 to 7), exactly len bytes:
// the first bytes one at a time until the copied bytes hold a whole
// multiple of the period that is at least 8 bytes, then 8-byte pieces
// that read that many bytes back, only bytes that are already final.
// Inline in the hot loop, which then calls nothing and keeps its state in
// registers.
#if defined(__GNUC__)
[[gnu::always_inline]]
#endif
inline void copy_period(unsigned char *o, size_t dist, size_t len) {
    // The smallest multiple of each period that is at least 8.
    static constexpr uint8_t kStep[8] = {0, 8, 8, 9, 8, 10, 12, 14};
    const size_t step = kStep[dist];
    const unsigned char *s = o - dist;
    size_t i = 0;
    for (; i < step - dist && i < len; ++i) o[i] = s[i];
    if (i == len) return;
    const unsigned char *p = o - step;
    for (; i + 8 <= len; i += 8) copy_n<8>(o + i, p + i);
    for (; i < len; ++i) o[i] = s[i];
}

}  // namespace

// Writes len (3 to 258) bytes at o, each a copy of the byte dist before it,
// so a copy that overlaps itself repeats the latest bytes. Writes nothing
// past o + len.
void copy_match(unsigned char *o, size_t dist, size_t len) {
    const unsigned char *s = o - dist;
    if (dist >= len) {  // source and destination apart
        if (len >= 16) {
            for (size_t i = 0; i + 16 <= len; i += 16) copy_n<16>(o + i, s + i);
            copy_n<16>(o + len - 16, s + len - 16);
        } else if (len >= 8) {
            uint64_t a, b;
            std::memcpy(&a, s, 8);
            std::memcpy(&b, s + len - 8, 8);
            std::memcpy(o, &a, 8);
            std::memcpy(o + len - 8, &b, 8);
        } else if (len >= 4) {
            uint32_t a, b;
            std::memcpy(&a, s, 4);
            std::memcpy(&b, s + len - 4, 4);
            std::memcpy(o, &a, 4);
            std::memcpy(o + len - 4, &b, 4);
        } else {
            o[0] = s[0];
            o[1] = s[1];
            o[2] = s[2];
        }
        return;
    }
    if (dist == 1) {  // a run of one byte
        if (len >= 8) {
            uint64_t v = uint64_t{s[0]} * 0x0101010101010101u;
            for (size_t i = 0; i + 8 <= len; i += 8) std::memcpy(o + i, &v, 8);
            std::memcpy(o + len - 8, &v, 8);
        } else {
            std::memset(o, s[0], len);
        }
        return;
    }
    // The bytes repeat with period dist, hence also with period step, the
    // first multiple of dist that is at least 8. Once the bytes from
    // o - dist on agree with that period, 8-byte pieces read step bytes back
    // only bytes that are already final.
    size_t step = dist;
    while (step < 8) step += dist;
    size_t i = 0;
    for (; i < step - dist && i < len; ++i) o[i] = s[i];
    const unsigned char *p = o - step;
    for (; i + 8 <= len; i += 8) copy_n<8>(o + i, p + i);
    if (i == len) return;
    if (len >= 8 + step - dist) {
        copy_n<8>(o + len - 8, p + len - 8);
    } else {
        for (; i < len; ++i) o[i] = s[i];
    }
}

// The number that the extra bits of entry e make: the bits of `bits` from
// the code's length (bits 8-11 of e, bits 12-13 being zero) up to the bits
// the entry takes (bits 0-5). Bmi2: compiled for processors that take the
// low n bits of a value in one instruction (written out, as the compiler
// does not find it, and instruction sets are chosen per function, not per
// inlined template).
template <bool Bmi2>
#if defined(__GNUC__)
[[gnu::always_inline]]
#endif
inline uint64_t extra_value(uint64_t bits, uint64_t e) {
    uint64_t low;
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
    if constexpr (Bmi2) {
        // bzhi reads the low byte of e: bits 0-5, and 6-7 zero.
        asm("bzhi %2, %1, %0" : "=r"(low) : "r"(bits), "r"(e) : "cc");
    } else {
        low = bits & kLowBits.m[e & kLenMask];
    }
#else
    low = bits & kLowBits.m[e & kLenMask];
#endif
    return low >> ((e >> 8) & 63);
}

// The hot loop of a compressed block, for as long as at least 16 input bytes
// and kFastOut bytes of output room remain: one step may refill twice
// (7 bytes each) and write up to five literals, or four and then a match.
// A refill leaves 56 bits, which cover a literal/length code with its extra
// bits and a distance code with its extra bits (15 + 5 + 15 + 13); so
// nothing is checked but the data. Works on local copies of the state,
// which the compiler can keep in registers although output bytes are
// written through a character pointer.
//
// A length or distance entry is taken whole, extra bits included, by one
// shift and one subtraction (see inflate_codes.h); the extra bits are read
// out of the bit buffer before it.
template <bool Bmi2>
#if defined(__GNUC__)
[[gnu::always_inline]]
#endif
inline Step fast_loop(Decoder &d, const BlockCodes &c) {
    const LitCode &lc = c.lit;
    const DistCode &dc = c.dist;
    constexpr uint64_t lit_mask = (1u << kLitBits) - 1;
    constexpr uint64_t dist_mask = (1u << kDistBits) - 1;
    if (!far_from_ends(d)) return Step::near_end;
    const unsigned char *in = d.in;
    const unsigned char *const in_last = d.end - kFastIn;
    // The output goes by its count, which is also the farthest a distance
    // may reach back.
    unsigned char *const out = d.out;
    size_t pos = d.outcnt;
    const size_t pos_last = d.cap - kFastOut;
    uint64_t bits = d.bits;
    // Only the low 6 bits of nbits count here: a code is consumed by
    // subtracting its whole entry, whose low 6 bits are what it takes.
    unsigned nbits = d.nbits;
    Step result = Step::near_end;

    while (in <= in_last && pos <= pos_last) {
        // The steps that certainly fit before either end: one takes at most
        // 14 input bytes (two refills) and writes at most four literals and
        // a match; the loop counts them down rather than checking both ends.
        size_t steps = std::min(static_cast<size_t>(in_last - in) / 14, (pos_last - pos) / (4 + kMaxMatch)) + 1;
        do {
            bits |= load_le64(in) << (nbits & 63);
            in += (~nbits & 63) >> 3;  // the whole bytes that fit above nbits & 63 bits
            nbits |= 56;
            uint32_t e = lc.table[bits & lit_mask];
            if (is_literal(e)) {
                unsigned char *const op = out + pos;
                bits >>= e & kLenMask;
                nbits -= e;
                op[0] = static_cast<unsigned char>(e >> 16);
                // Codes from the direct table are at most kLitBits long, so the
                // bits of a refill hold five literals.
                static_assert(5 * kLitBits <= 56);
                size_t k = 1;
#if defined(__GNUC__)
#pragma GCC unroll 4
#endif
                for (; k < 5; ++k) {
                    e = lc.table[bits & lit_mask];
                    if (!is_literal(e)) break;
                    bits >>= e & kLenMask;
                    nbits -= e;
                    op[k] = static_cast<unsigned char>(e >> 16);
                }
                pos += k;
                if (k == 5) continue;  // five literals: the next step
                // The entry that ended the run was looked up with at least 12
                // bits held (56 - 4 x 11), so it stands; a refill only adds bits
                // above those held, and the code and what follows it are read
                // from a full bit buffer.
                bits |= load_le64(in) << (nbits & 63);
                in += (~nbits & 63) >> 3;
                nbits |= 56;
            }
            // A length, most of them resolved (see inflate_codes.h): one test
            // keeps the others off the usual path.
            size_t len = e >> 16;
            if (e & (kNotLength | kMoreBits)) {
                if ((e & kLenMask) == 0) {  // a long code, or none
                    e = slow_lookup(lc, bits);
                    if (e == 0) {
                        result = Step::damaged;
                        goto done;
                    }
                    if (is_literal(e)) {
                        bits >>= e & kLenMask;
                        nbits -= e;
                        out[pos++] = static_cast<unsigned char>(e >> 16);
                        continue;
                    }
                    len = e >> 16;
                }
                if ((e & kKindMask) == kEndBlock) {
                    bits >>= e & kLenMask;
                    nbits -= e;
                    result = Step::ok;
                    goto done;
                }
                if ((e & kKindMask) == kBadSymbol) {
                    result = Step::damaged;
                    goto done;
                }
                if (e & kMoreBits) len += static_cast<size_t>(extra_value<Bmi2>(bits, e & ~kMoreBits));
            }
            bits >>= e & kLenMask;
            nbits -= e;

            // A slot no short code fills reads as a distance beyond the output.
            const int64_t signed_e = static_cast<int32_t>(dc.table[bits & dist_mask]);
            e = static_cast<uint32_t>(signed_e);
            size_t dist = static_cast<size_t>(signed_e >> 16) +
                          static_cast<size_t>(extra_value<Bmi2>(bits, static_cast<uint64_t>(signed_e)));
            bits >>= e & kLenMask;
            nbits -= e;
            if (dist > pos) {
                if (signed_e < 0) {  // a long code, or none; nothing was taken
                    e = slow_lookup(dc, bits);
                    if (e != 0) {
                        dist = (e >> 16) + static_cast<size_t>(extra_value<Bmi2>(bits, e));
                        bits >>= e & kLenMask;
                        nbits -= e;
                    }
                }
                if (e == 0 || dist > pos) {
                    result = Step::damaged;
                    goto done;
                }
            }
            // The usual cases inline, each writing exactly len bytes in pieces
            // that read only bytes that are already final (a piece may read
            // what the piece before it wrote). Matches in page content are
            // short and come from far back: two overlapping 2-, 4- or 8-byte
            // pieces cover a match of 3, 4 to 8 or 9 to 16 bytes; a longer
            // one goes in 16-byte pieces (8-byte ones from 8 to 15 back), the
            // last overlapping the one before. Copies from fewer than 8 bytes
            // back, short periods, go through copy_period.
            unsigned char *const op = out + pos;
            const unsigned char *from = op - dist;
            if (dist >= 8) {
                if (len <= 8) {
                    if (len >= 4) {
                        copy_n<4>(op, from);
                        copy_n<4>(op + len - 4, from + len - 4);
                    } else {
                        copy_n<2>(op, from);
                        copy_n<2>(op + 1, from + 1);
                    }
                } else if (len <= 16) {
                    copy_n<8>(op, from);
                    copy_n<8>(op + len - 8, from + len - 8);
                } else if (dist >= 16) {
                    for (size_t i = 0; i + 16 < len; i += 16) copy_n<16>(op + i, from + i);
                    copy_n<16>(op + len - 16, from + len - 16);
                } else {
                    for (size_t i = 0; i + 8 < len; i += 8) copy_n<8>(op + i, from + i);
                    copy_n<8>(op + len - 8, from + len - 8);
                }
            } else {
                copy_period(op, dist, len);
            }
            pos += len;
        } while (--steps);
    }
done:
    d.in = in;
    d.bits = bits;
    d.nbits = nbits & 63;
    d.outcnt = pos;
    return result;
}

namespace {
// Set by the tests to run the plain loop where the processor could run the
// BMI2 one; read once per compressed block.
std::atomic<bool> plain_only{false};
}  // namespace

void force_plain_fast_loop(bool on) { plain_only.store(on, std::memory_order_relaxed); }

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__) && !defined(__BMI2__)
namespace {

// The same loop compiled for processors with the BMI2 instructions, which
// shift by a count in any register without touching the source and take
// the low bits of a value in one step: the loop shifts and masks at every
// symbol. Which of the two runs is the processor's choice alone; they
// decode alike.
[[gnu::target("bmi,bmi2")]] Step fast_loop_bmi2(Decoder &d, const BlockCodes &c) {
    return fast_loop<true>(d, c);
}

bool have_bmi2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
}

}  // namespace

Step fast_codes(Decoder &d, const BlockCodes &c) {
    static const bool bmi2 = have_bmi2();
    return bmi2 && !plain_only.load(std::memory_order_relaxed) ? fast_loop_bmi2(d, c)
                                                                : fast_loop<false>(d, c);
}
#elif defined(__BMI2__) && defined(__x86_64__)
// Built for processors that have BMI2 in any case.
Step fast_codes(Decoder &d, const BlockCodes &c) {
    return plain_only.load(std::memory_order_relaxed) ? fast_loop<false>(d, c) : fast_loop<true>(d, c);
}
#else
Step fast_codes(Decoder &d, const BlockCodes &c) { return fast_loop<false>(d, c); }
#endif

}  // namespace sheetlay::inflate_detail

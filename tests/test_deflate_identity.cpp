// Byte identity of the hash-chain levels (2-9) over generated inputs of many
// shapes: the digests below were made with the encoder as it stood before its
// finder and block writer were reworked for speed, so a change to any match
// chosen, lazy decision, block end or code shows here, shape by shape and
// level by level. The shapes reach the finder's edges: inputs too short to
// hash or keyed on four bytes at their end, runs and periods (the last
// match's distance, long matches entering only their tails), distances at
// and past the window, chain steps past 16 bits, text of short repeats (the
// 3- and 4-byte tables), blocks ending on their symbol count, and inputs on
// both sides of the size where the tables are used whole.
// SHEETLAY_DEFLATE_DIGESTS=1 prints the rows instead of checking them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "codec/deflate.h"

namespace {

using Bytes = std::vector<unsigned char>;

// n bytes: random ones (words = false), or page-content words and numbers.
Bytes gen(size_t n, unsigned seed, bool words) {
    static const char *const w[] = {"q ", "Q\n", "BT ", "ET\n", " Td ", "(the) Tj\n", " 0 0 1 ", "re f\n", "/F1 ", "cm\n"};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n) s += words ? std::string(w[rng() % 10]) + (rng() % 3 ? "" : std::to_string(rng() % 2000))
                                    : std::string(1, static_cast<char>(rng()));
    return Bytes(s.begin(), s.begin() + static_cast<long>(n));
}

std::vector<Bytes> shapes() {
    std::vector<Bytes> v;
    for (size_t n : {0u, 1u, 3u, 4u, 7u, 8u, 9u, 300u, 5000u, 16384u, 16385u, 400000u}) v.push_back(gen(n, n, true));
    for (size_t n : {32767u, 32768u, 32769u}) v.push_back(gen(n, n, false));  // one literal per byte
    v.push_back(Bytes(100000, 0));
    for (size_t p : {3u, 7u, 257u, 259u, 4097u, 32768u, 32769u}) {
        // A period of p random bytes, one byte in 5000 changed.
        Bytes pat = gen(p, p, false), b(100000);
        std::mt19937 rng(p);
        for (size_t i = 0; i < b.size(); ++i) b[i] = rng() % 5000 ? pat[i % p] : static_cast<unsigned char>(rng());
        v.push_back(std::move(b));
    }
    // A page four times, random bytes past the window, the page again;
    // then copies 32767, 32768 and 32769 bytes back, and a token at gaps
    // up to past 16 bits.
    Bytes page = gen(9000, 11, true), b, r = gen(300000, 13, false);
    for (int i = 0; i < 5; ++i) {
        b.insert(b.end(), page.begin(), page.end());
        if (i == 3) b.insert(b.end(), r.begin(), r.begin() + 40000);
    }
    for (size_t d : {32767u, 32768u, 32769u}) std::copy(r.begin() + 1000, r.begin() + 1300, r.begin() + 1000 + d);
    size_t at = 30000;  // the last token ends at 292179, inside r
    for (size_t gap : {1u, 8u, 32768u, 32769u, 65535u, 65536u, 65545u, 9u})
        std::copy(page.begin(), page.begin() + 8, r.begin() + static_cast<long>(at += gap));
    v.push_back(std::move(b));
    v.push_back(std::move(r));
    return v;
}

const uint32_t kDigests[][8] = {  // levels 2 to 9, one row per shape
#include "deflate_identity_digests.inc"
};

TEST(DeflateIdentity, ChainLevelsKeepTheirBytes) {
    const std::vector<Bytes> in = shapes();
    const bool print = std::getenv("SHEETLAY_DEFLATE_DIGESTS") != nullptr;
    ASSERT_TRUE(print || in.size() == std::size(kDigests));
    for (size_t i = 0; i < in.size(); ++i) {
        for (int level = 2; level <= 9; ++level) {
            uint64_t h = 14695981039346656037ull;  // FNV-1a of the output
            for (unsigned char c : sheetlay::deflate_compress(in[i].data(), in[i].size(), level))
                h = (h ^ c) * 1099511628211ull;
            const uint32_t got = static_cast<uint32_t>(h ^ h >> 32);
            if (print)
                std::printf("%s0x%08x%s", level == 2 ? "    {" : "", got, level == 9 ? "},\n" : ", ");
            else
                EXPECT_EQ(got, kDigests[i][level - 2]) << "shape " << i << " level " << level;
        }
    }
}

}  // namespace

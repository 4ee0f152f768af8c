// Byte identity of the hash-chain levels (2-9): their output over generated
// inputs of many shapes must stay exactly what the table below records. The
// table was made with the encoder as it stood before its match finder and
// block writer were reworked for speed, so any change to a match chosen, a
// lazy decision, a block's end or its codes shows here, input by input and
// level by level. The shapes reach the finder's edges: inputs too short to
// hash, the last bytes keyed on four, runs and periods (the last match's
// distance, long matches entering only their tails), distances at and past
// the window, chain steps past 16 bits, text full of short repeats (the
// 3- and 4-byte tables), and blocks ending on their symbol limit.
//
// Rows are printed (to replace the table, after a change meant to alter the
// output) with SHEETLAY_DEFLATE_DIGESTS=1.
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

Bytes random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto &c : b) c = static_cast<unsigned char>(rng());
    return b;
}

// Text of words and numbers from a small vocabulary: many 3- to 6-byte
// repeats at every distance.
Bytes words(size_t n, unsigned seed) {
    static const char *const w[] = {"q ", "Q\n", "BT ", "ET\n", " Td ", "(the) Tj\n", " 0 0 1 ", "re f\n", "/F1 ",
                                    "cm\n"};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n) {
        s += w[rng() % 10];
        if (rng() % 3 == 0) s += std::to_string(rng() % 2000);
    }
    s.resize(n);
    return Bytes(s.begin(), s.end());
}

// `n` bytes repeating a random pattern of `period` bytes, with one byte in
// 5000 changed.
Bytes periodic(size_t n, size_t period, unsigned seed) {
    Bytes pat = random_bytes(period, seed), b(n);
    std::mt19937 rng(seed + 1);
    for (size_t i = 0; i < n; ++i) b[i] = rng() % 5000 == 0 ? static_cast<unsigned char>(rng()) : pat[i % period];
    return b;
}

std::vector<Bytes> shapes() {
    std::vector<Bytes> v;
    for (size_t n : {0u, 1u, 3u, 4u, 7u, 8u, 9u, 300u}) v.push_back(words(n, static_cast<unsigned>(n)));
    v.push_back(Bytes(100000, 0));
    {
        Bytes b;  // runs of every length
        std::mt19937 rng(3);
        while (b.size() < 150000) b.insert(b.end(), rng() % 600 + 1, static_cast<unsigned char>(rng() % 4));
        v.push_back(std::move(b));
    }
    for (size_t p : {3u, 7u, 64u, 257u, 259u, 4097u, 32767u, 32768u, 32769u})
        v.push_back(periodic(100000, p, static_cast<unsigned>(p)));
    // One literal per byte: blocks end on their symbol count.
    for (size_t n : {32767u, 32768u, 32769u, 70000u}) v.push_back(random_bytes(n, static_cast<unsigned>(n)));
    for (size_t n : {5000u, 20000u, 400000u}) v.push_back(words(n, static_cast<unsigned>(n)));
    {
        // A page repeated at once and after more than a window.
        Bytes page = words(9000, 11), b;
        for (int i = 0; i < 4; ++i) b.insert(b.end(), page.begin(), page.end());
        Bytes r = random_bytes(40000, 12);
        b.insert(b.end(), r.begin(), r.end());
        b.insert(b.end(), page.begin(), page.end());
        v.push_back(std::move(b));
    }
    {
        // Copies at distances 32767, 32768 and 32769, and tokens whose
        // chain steps reach past 16 bits.
        Bytes b = random_bytes(300000, 13);
        std::copy(b.begin(), b.begin() + 300, b.begin() + 32767);
        std::copy(b.begin() + 1000, b.begin() + 1300, b.begin() + 1000 + 32768);
        std::copy(b.begin() + 2000, b.begin() + 2300, b.begin() + 2000 + 32769);
        const unsigned char token[8] = {'0', ' ', '0', ' ', 'm', ' ', 'S', '\n'};
        size_t at = 40000;
        for (size_t gap : {1u, 8u, 32768u, 32769u, 65535u, 65536u, 65545u, 9u}) {
            at += gap;
            std::copy(token, token + 8, b.begin() + static_cast<long>(at));
        }
        v.push_back(std::move(b));
    }
    return v;
}

uint32_t digest(const Bytes &z) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : z) h = (h ^ c) * 1099511628211ull;
    return static_cast<uint32_t>(h ^ h >> 32);
}

// Levels 2 to 9, one row per shape, in order.
const uint32_t kDigests[][8] = {
#include "deflate_identity_digests.inc"
};

TEST(DeflateIdentity, ChainLevelsKeepTheirBytes) {
    const std::vector<Bytes> in = shapes();
    const bool print = std::getenv("SHEETLAY_DEFLATE_DIGESTS") != nullptr;
    ASSERT_TRUE(print || in.size() == std::size(kDigests));
    for (size_t i = 0; i < in.size(); ++i) {
        uint32_t got[8];
        for (int level = 2; level <= 9; ++level)
            got[level - 2] = digest(sheetlay::deflate_compress(in[i].data(), in[i].size(), level));
        if (print) {
            std::printf("    {");
            for (int k = 0; k < 8; ++k) std::printf("0x%08x%s", got[k], k < 7 ? ", " : "},\n");
            continue;
        }
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(got[k], kDigests[i][k]) << "shape " << i << " (" << in[i].size() << " bytes) level " << k + 2;
    }
}

}  // namespace

#pragma once

// The gain exponential two samples at a time, with the C library's bits.
//
// Every gain the engine applies must be the bits of std::exp. glibc (from 2.28) computes exp
// on x86-64 with one table-driven algorithm, which it builds in two arithmetic forms and
// picks between by processor: with fused multiply-adds where FMA and AVX2 are present, with
// separate multiplies and additions otherwise. `expPair` is the fused form, operation for
// operation, with the library's own table and coefficients, in the two lanes of a vector. It
// covers the library's main path, |x| from 2^-54 to below 512, and everything below it, zero
// and subnormals included: there the library returns 1 + x, which rounds to 1, and the main
// path's arithmetic gives that same 1 (k is 0, the scale is exactly 1, and what the last
// fused step adds to it is smaller than 2^-54 and rounds away), so no separate test is
// needed. The caller takes std::exp for a pair with a lane from 512 up, an infinity or a NaN.
//
// That this copy gives the library's bits is not assumed: `pairedGainsAvailable` compares it
// with std::exp once per process, over a sweep of arguments far wider than the engine's, and
// says no on processors without FMA and AVX2, on other processors and C libraries, and on any
// disagreement. The engine then keeps to std::exp, one gain at a time.
namespace gainexp
{
// Whether `expPair` may be used here. The first call runs the comparison (a few milliseconds):
// make it before any audio thread needs the answer.
bool pairedGainsAvailable();
} // namespace gainexp

#include "DoublePair.h"

// The copy follows glibc's x86-64 exp; a portable build keeps to std::exp.
#if defined(__x86_64__) && defined(__GNUC__) && ORVAN_PAIR_VECTOR
 #define ORVAN_PAIRED_GAINS 1

namespace gainexp
{
// glibc's table (LGPL-2.1+, from Arm's optimized-routines; see packaging/copyright): for each
// k in 0 ... 127, the relative rounding error of 2^(k/128), then the bits of 2^(k/128) as a
// double less k << 45, so that adding the shifted integer part of the scaled argument gives
// the scale.
extern const uint64_t table[256];

namespace constants
{
constexpr double invLn2N = 0x1.71547652b82fep+7;      // 128 / ln 2
constexpr double negLn2HiN = -0x1.62e42fefa0000p-8;   // -ln 2 / 128, leading bits
constexpr double negLn2LoN = -0x1.cf79abc9e3b3ap-47;  // and the rest
constexpr double shift = 0x1.8p+52;                   // adding it rounds to an integer
constexpr double c2 = 0x1.ffffffffffdbdp-2;           // the polynomial for exp (r) - 1 - r
constexpr double c3 = 0x1.555555555543cp-3;
constexpr double c4 = 0x1.55555cf172b91p-5;
constexpr double c5 = 0x1.1111167a4d017p-7;
} // namespace constants

// e^x in both lanes; `covered` is false when a lane's magnitude is 512 or more, infinite or
// NaN, and the result is then meaningless for that lane.
[[gnu::target ("avx2,fma")]] inline lanes::DoublePair expPair (lanes::DoublePair x, bool& covered) noexcept
{
    using namespace constants;
    using lanes::DoublePair;
    using lanes::WordPair;
    const auto all = DoublePair::both;

    covered = bothLess (abs (x), all (512.0));

    // x = k ln 2 / 128 + r, k rounded to an integer, |r| <= ln 2 / 256.
    DoublePair kd = fusedMultiplyAdd (x, all (invLn2N), all (shift));
    const WordPair ki = kd.bits();
    kd = kd - all (shift);
    DoublePair r = fusedMultiplyAdd (kd, all (negLn2HiN), x);
    r = fusedMultiplyAdd (kd, all (negLn2LoN), r);

    // exp (x) = 2^(k / 128) exp (r), 2^(k / 128) from the table.
    const uint64_t i0 = 2 * (ki.lane0() % 128);
    const uint64_t i1 = 2 * (ki.lane1() % 128);
    const DoublePair tail = WordPair::of (table[i0], table[i1]).asDoubles();
    const DoublePair scale = (WordPair::of (table[i0 + 1], table[i1 + 1]) + (ki << 45)).asDoubles();
    const DoublePair r2 = r * r;
    const DoublePair low = fusedMultiplyAdd (fusedMultiplyAdd (r, all (c3), all (c2)), r2, r + tail);
    const DoublePair tmp = fusedMultiplyAdd (r2 * r2, fusedMultiplyAdd (r, all (c5), all (c4)), low);
    return fusedMultiplyAdd (scale, tmp, scale);
}
} // namespace gainexp
#else
 #define ORVAN_PAIRED_GAINS 0
#endif

#pragma once

// Two doubles worked on side by side, so that the engine's paired arithmetic reads as
// arithmetic. Each operation is the same correctly rounded operation in each lane as the
// scalar one, so a pair gives exactly the bits of two scalar computations; `min` and `max`
// keep the vector instructions' rule for NaNs and zeros (the second operand unless the first
// is strictly smaller, or larger).
//
// With SSE2 (every x86-64) a pair is one vector register. Elsewhere, or when the build
// defines ORVAN_ENGINE_PORTABLE=1 to exercise that path on x86-64, it is two plain doubles.

#include <cstdint>
#include <cstring>

#ifndef ORVAN_ENGINE_PORTABLE
 #define ORVAN_ENGINE_PORTABLE 0
#endif

#if defined(__SSE2__) && ! ORVAN_ENGINE_PORTABLE
 #define ORVAN_PAIR_VECTOR 1
 #include <immintrin.h>
#else
 #define ORVAN_PAIR_VECTOR 0
 #include <cmath>
#endif

namespace lanes
{
struct WordPair;

struct DoublePair
{
#if ORVAN_PAIR_VECTOR
    __m128d v;

    static DoublePair of (double lane0, double lane1) noexcept { return { _mm_set_pd (lane1, lane0) }; }
    static DoublePair both (double value) noexcept { return { _mm_set1_pd (value) }; }
    static DoublePair load (const double* from) noexcept { return { _mm_loadu_pd (from) }; }
    void store (double* to) const noexcept { _mm_storeu_pd (to, v); }
    double lane0() const noexcept { return _mm_cvtsd_f64 (v); }
    double lane1() const noexcept { return _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v)); }
    inline WordPair bits() const noexcept;
#else
    double v0, v1;

    static DoublePair of (double lane0, double lane1) noexcept { return { lane0, lane1 }; }
    static DoublePair both (double value) noexcept { return { value, value }; }
    static DoublePair load (const double* from) noexcept { return { from[0], from[1] }; }
    void store (double* to) const noexcept
    {
        to[0] = v0;
        to[1] = v1;
    }
    double lane0() const noexcept { return v0; }
    double lane1() const noexcept { return v1; }
    inline WordPair bits() const noexcept;
#endif
};

// Two 64-bit words: the bit patterns of a DoublePair, for building doubles from their parts.
struct WordPair
{
#if ORVAN_PAIR_VECTOR
    __m128i v;

    static WordPair of (uint64_t lane0, uint64_t lane1) noexcept
    {
        return { _mm_set_epi64x ((long long) lane1, (long long) lane0) };
    }
    uint64_t lane0() const noexcept { return (uint64_t) _mm_cvtsi128_si64 (v); }
    // Only the exponential uses it, where SSE4.1 is present.
    [[gnu::target ("sse4.1")]] uint64_t lane1() const noexcept { return (uint64_t) _mm_extract_epi64 (v, 1); }
    DoublePair asDoubles() const noexcept { return { _mm_castsi128_pd (v) }; }
    friend WordPair operator+ (WordPair a, WordPair b) noexcept { return { _mm_add_epi64 (a.v, b.v) }; }
    friend WordPair operator<< (WordPair a, int shift) noexcept { return { _mm_slli_epi64 (a.v, shift) }; }
#else
    uint64_t v0, v1;

    static WordPair of (uint64_t lane0, uint64_t lane1) noexcept { return { lane0, lane1 }; }
    uint64_t lane0() const noexcept { return v0; }
    uint64_t lane1() const noexcept { return v1; }
    DoublePair asDoubles() const noexcept
    {
        DoublePair d;
        std::memcpy (&d.v0, &v0, sizeof d.v0);
        std::memcpy (&d.v1, &v1, sizeof d.v1);
        return d;
    }
    friend WordPair operator+ (WordPair a, WordPair b) noexcept { return { a.v0 + b.v0, a.v1 + b.v1 }; }
    friend WordPair operator<< (WordPair a, int shift) noexcept { return { a.v0 << shift, a.v1 << shift }; }
#endif
};

#if ORVAN_PAIR_VECTOR
inline WordPair DoublePair::bits() const noexcept { return { _mm_castpd_si128 (v) }; }

inline DoublePair operator+ (DoublePair a, DoublePair b) noexcept { return { _mm_add_pd (a.v, b.v) }; }
inline DoublePair operator- (DoublePair a, DoublePair b) noexcept { return { _mm_sub_pd (a.v, b.v) }; }
inline DoublePair operator* (DoublePair a, DoublePair b) noexcept { return { _mm_mul_pd (a.v, b.v) }; }
inline DoublePair operator/ (DoublePair a, DoublePair b) noexcept { return { _mm_div_pd (a.v, b.v) }; }
inline DoublePair min (DoublePair a, DoublePair b) noexcept { return { _mm_min_pd (a.v, b.v) }; }
inline DoublePair max (DoublePair a, DoublePair b) noexcept { return { _mm_max_pd (a.v, b.v) }; }
inline DoublePair abs (DoublePair a) noexcept { return { _mm_andnot_pd (_mm_set1_pd (-0.0), a.v) }; }
// Whether both lanes of a are smaller than those of b (false where a NaN is involved).
inline bool bothLess (DoublePair a, DoublePair b) noexcept
{
    return _mm_movemask_pd (_mm_cmplt_pd (a.v, b.v)) == 3;
}
// a * b + c rounded once, as the processor's fused multiply-add gives it.
[[gnu::target ("fma")]] inline DoublePair fusedMultiplyAdd (DoublePair a, DoublePair b, DoublePair c) noexcept
{
    return { _mm_fmadd_pd (a.v, b.v, c.v) };
}
#else
inline WordPair DoublePair::bits() const noexcept
{
    WordPair w;
    std::memcpy (&w.v0, &v0, sizeof w.v0);
    std::memcpy (&w.v1, &v1, sizeof w.v1);
    return w;
}

inline DoublePair operator+ (DoublePair a, DoublePair b) noexcept { return { a.v0 + b.v0, a.v1 + b.v1 }; }
inline DoublePair operator- (DoublePair a, DoublePair b) noexcept { return { a.v0 - b.v0, a.v1 - b.v1 }; }
inline DoublePair operator* (DoublePair a, DoublePair b) noexcept { return { a.v0 * b.v0, a.v1 * b.v1 }; }
inline DoublePair operator/ (DoublePair a, DoublePair b) noexcept { return { a.v0 / b.v0, a.v1 / b.v1 }; }
inline DoublePair min (DoublePair a, DoublePair b) noexcept
{
    return { a.v0 < b.v0 ? a.v0 : b.v0, a.v1 < b.v1 ? a.v1 : b.v1 };
}
inline DoublePair max (DoublePair a, DoublePair b) noexcept
{
    return { a.v0 > b.v0 ? a.v0 : b.v0, a.v1 > b.v1 ? a.v1 : b.v1 };
}
inline DoublePair abs (DoublePair a) noexcept { return { std::fabs (a.v0), std::fabs (a.v1) }; }
inline bool bothLess (DoublePair a, DoublePair b) noexcept { return a.v0 < b.v0 && a.v1 < b.v1; }
inline DoublePair fusedMultiplyAdd (DoublePair a, DoublePair b, DoublePair c) noexcept
{
    return { std::fma (a.v0, b.v0, c.v0), std::fma (a.v1, b.v1, c.v1) };
}
#endif
} // namespace lanes

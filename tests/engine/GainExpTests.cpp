// The engine's copy of the C library's exponential: used exactly where it gives the
// library's bits, and then giving them for any argument.
#include "GainExp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace
{
// What the library's exp should be here. A test run may tell glibc to use its plain form
// (GLIBC_TUNABLES) and say so in ORVAN_LIBRARY_EXP_FORM=plain; otherwise glibc on x86-64
// uses the fused form wherever the processor has FMA and AVX2.
bool libraryUsesFusedForm()
{
    const char* form = std::getenv ("ORVAN_LIBRARY_EXP_FORM");
    if (form != nullptr && std::string (form) == "plain")
        return false;
#if ORVAN_PAIRED_GAINS && defined(__GLIBC__)
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
#else
    return false;
#endif
}
} // namespace

TEST (GainExp, CopyIsTakenExactlyWhereTheLibraryComputesTheSameForm)
{
    EXPECT_EQ (gainexp::pairedGainsAvailable(), libraryUsesFusedForm());
}

#if ORVAN_PAIRED_GAINS
namespace
{
[[gnu::target ("avx2,fma")]] void expPairInto (double a, double b, double out[2], bool& covered)
{
    gainexp::expPair (lanes::DoublePair::of (a, b), covered).store (out);
}

bool sameBits (double a, double b)
{
    return std::memcmp (&a, &b, sizeof a) == 0;
}
} // namespace

TEST (GainExp, PairsGiveTheLibrarysBitsOverTheWholeRange)
{
    if (! gainexp::pairedGainsAvailable())
        GTEST_SKIP() << "the C library's exp is not the form copied here";

    // Uniform over everything a gain or a coefficient can ask for and more, and
    // log-uniform magnitudes down to the subnormal range, two million arguments in all.
    std::mt19937_64 random (18);
    std::uniform_real_distribution<double> wide (-760.0, 20.0), exponent (-1080.0, 9.0);
    int mismatches = 0;
    for (int i = 0; i < 1000000; ++i)
    {
        const double a = wide (random);
        const double b = (i % 2 == 0 ? -1.0 : 1.0) * std::exp2 (exponent (random));
        double out[2];
        bool covered;
        expPairInto (a, b, out, covered);
        const bool expectCovered = std::abs (a) < 512.0 && std::abs (b) < 512.0;
        ASSERT_EQ (covered, expectCovered) << a << " " << b;
        if (covered && (! sameBits (out[0], std::exp (a)) || ! sameBits (out[1], std::exp (b))))
            ++mismatches;
    }
    EXPECT_EQ (mismatches, 0);
}

TEST (GainExp, EdgesOfTheCopiedPathAreCoveredOrHandedBack)
{
    if (! gainexp::pairedGainsAvailable())
        GTEST_SKIP() << "the C library's exp is not the form copied here";

    struct Case
    {
        double x;
        bool covered;
    };
    const Case cases[] = {
        { 0.0, true }, { -0.0, true }, { 0x1p-1074, true }, { -0x1p-60, true }, { 0x1p-54, true },
        { -0x1.fffffffffffffp+8, true }, { 0x1.fffffffffffffp+8, true },
        { -512.0, false }, { 709.0, false }, { -745.2, false }, { INFINITY, false }, { NAN, false },
    };
    for (const auto& c : cases)
    {
        double out[2];
        bool covered;
        expPairInto (c.x, -1.0, out, covered);
        EXPECT_EQ (covered, c.covered) << c.x;
        if (covered)
        {
            EXPECT_TRUE (sameBits (out[0], std::exp (c.x))) << c.x;
        }
    }
}
#endif

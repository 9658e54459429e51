/*
 * A stereo lookahead limiter worked one frame at a time over two delay rings of bufferLength
 * frames. process reads out the oldest frame at writePos and writes the new input in its place. A
 * sign change between consecutive inputs closes a half-wave; analyseChannel then measures it
 * (peak, RMS, inter-sample peak) and has compress scale each of its samples in place inside the
 * ring, before they leave. compress keeps per-channel envelope and coefficient state across calls,
 * and reset must run before process. In mono only the left ring is measured and limited, while
 * both rings are still delayed.
 */
#include "ReferenceEngine.h"

#include <cmath>

namespace
{
double N (double v)
{
    // Maps NaN, infinities, zero and subnormals to 0.0, so none of them can enter envelope state.
    return std::isnormal (v) ? v : 0.0;
}
} // namespace

void ReferenceEngine::reset (int n)
{
    writePos = 0;
    prevL = 0;
    prevR = 0;
    bufferLength = n;
    bufferL.assign ((size_t) n, 0.0);
    bufferR.assign ((size_t) n, 0.0);
    for (int c = 0; c < 2; ++c)
    {
        attackEnv[c] = 0;
        releaseEnv[c] = 0;
        lastCurveOut[c] = 0;
        cachedAttackTime[c] = 0;
        cachedReleaseTime[c] = 0;
        attackCoef[c] = 0;
        releaseCoef[c] = 0;
        cachedRate[c] = 0;
    }
}

void ReferenceEngine::process (double inL, double inR, double* outL, double* outR,
                               double sampleRate, double levelDb, bool mono)
{
    int p = writePos;

    // This runs before the read-out so that a ring filled by one unclosed half-wave is gained
    // before its oldest sample leaves.
    if (steps.limitFullRing)
    {
        limitFullRing (0, bufferL, lastCrossL, p, sampleRate, levelDb);
        if (! mono)
            limitFullRing (1, bufferR, lastCrossR, p, sampleRate, levelDb);
    }

    *outL = bufferL[(size_t) p];
    *outR = bufferR[(size_t) p];
    // The input takes the slot just read, so each sample comes out bufferLength frames later.
    bufferL[(size_t) p] = inL;
    bufferR[(size_t) p] = inR;

    // The product is negative only when consecutive inputs have strictly opposite signs. A zero or
    // a NaN never closes a half-wave.
    double cL = prevL * inL;
    double cR = prevR * inR;
    prevL = inL;
    prevR = inR;

    analyseChannel (0, bufferL, lastCrossL, cL, p, sampleRate, levelDb);
    if (! mono)
        analyseChannel (1, bufferR, lastCrossR, cR, p, sampleRate, levelDb);

    writePos = (p + 1 < bufferLength) ? p + 1 : 0;
}

void ReferenceEngine::analyseChannel (int channel, std::vector<double>& ring, int& lastCross,
                                      double product, int p, double sampleRate, double levelDb)
{
    // 0.1 ms in whole frames, for example (int) 4.8 = 4 at 48000 Hz.
    int minimumLength = (int) ((0.1 * sampleRate) / 1000);

    if (! (product < 0))
        return;
    if (! (std::abs (p - lastCross) >= minimumLength))
        return;

    // lastCross is not cleared by reset, so it may lie beyond a shorter ring; the scan then starts
    // at 0.
    int s = lastCross;
    if (s >= bufferLength)
        s = 0;

    // 1. scan
    double B = 0, S = 0;
    int P = 0, Q = 0, Ncount = 0;
    // This walks from s up to, but not including, p, wrapping at the ring end. Slot p already
    // holds the new input, which opens the next half-wave.
    for (int i = s; i != p; i = (i + 1 == bufferLength) ? 0 : i + 1)
    {
        double x = ring[(size_t) i];
        if (std::abs (x) > B)
        {
            // Q is the previous record holder, not necessarily the second-largest sample.
            Q = P;
            P = i;
            B = std::abs (x);
        }
        S += x * x;
        Ncount += 1;
    }

    // 2 to 4
    double rms = std::sqrt (S / Ncount);
    double E1 = interSamplePeak (ring, P, sampleRate);
    double E2 = interSamplePeak (ring, Q, sampleRate);
    // Converts levelDb to a linear amplitude, 10^(levelDb/20).
    double lin = std::exp (levelDb / 20 * 2.302585092994046);

    // 5. empty segment
    bool empty = (s == p);
    if (! empty)
    {
        // 6. release time
        double Bp = B + 0.00001;
        double Rp = rms + 0.00001;
        double T;
        // T is the release time in milliseconds, scaled by crest. A sine with B = 1 and RMS 0.707
        // gives T ≈ 70.7, and a square wave gives T ≈ 100.
        if (Bp < Rp)
            T = 100;
        else
            T = (Rp / Bp) * 99.99 + 0.01;

        // 7. segment peak
        double Em = (E1 > E2) ? E1 : E2;
        // G is the inter-sample peak only when it exceeds the level; otherwise it is a tiny value.
        // In every case it is raised to at least the sample peak Bp.
        double G = (lin < Em) ? Em : 0.000001;
        G = (G > Bp) ? G : Bp;

        // 8. gain
        for (int j = s; j != p; j = (j + 1 == bufferLength) ? 0 : j + 1)
            compress (channel, ring[(size_t) j], G, &ring[(size_t) j], sampleRate, levelDb, T);
    }

    // 9.
    lastCross = p;
}

void ReferenceEngine::limitFullRing (int channel, std::vector<double>& ring, int& lastCross, int p,
                                     double sampleRate, double levelDb)
{
    // 1. start
    int s = lastCross;
    if (s >= bufferLength)
        s = 0;

    // 2. only when the open half-wave fills the ring: scan all of it, from p
    if (s != p)
        return;
    double B = 0, S = 0;
    int P = 0, Q = 0, Ncount = 0;
    int i = p;
    do
    {
        double x = ring[(size_t) i];
        if (std::abs (x) > B)
        {
            Q = P;
            P = i;
            B = std::abs (x);
        }
        S += x * x;
        Ncount += 1;
        i = (i + 1 == bufferLength) ? 0 : i + 1;
    } while (i != p);

    // 3. nothing but zeros and NaNs
    if (B == 0)
        return;

    // 4. steps 2 to 8 of a closed segment, over the whole ring
    double rms = std::sqrt (S / Ncount);
    double E1 = interSamplePeak (ring, P, sampleRate);
    double E2 = interSamplePeak (ring, Q, sampleRate);
    double lin = std::exp (levelDb / 20 * 2.302585092994046);

    double Bp = B + 0.00001;
    double Rp = rms + 0.00001;
    double T;
    if (Bp < Rp)
        T = 100;
    else
        T = (Rp / Bp) * 99.99 + 0.01;

    double Em = (E1 > E2) ? E1 : E2;
    double G = (lin < Em) ? Em : 0.000001;
    G = (G > Bp) ? G : Bp;

    int j = p;
    do
    {
        compress (channel, ring[(size_t) j], G, &ring[(size_t) j], sampleRate, levelDb, T);
        j = (j + 1 == bufferLength) ? 0 : j + 1;
    } while (j != p);

    lastCross = p;
    fullRingCount += 1;
}

double ReferenceEngine::interSamplePeak (const std::vector<double>& ring, int K, double sampleRate) const
{
    // s[1..4] hold the samples at K-1 through K+2, wrapping around the ring. Index 0 is unused.
    double s[5];
    s[1] = (K == 0) ? ring[(size_t) (bufferLength - 1)] : ring[(size_t) (K - 1)];
    s[2] = ring[(size_t) K];
    s[3] = (K + 1 == bufferLength) ? ring[0] : ring[(size_t) (K + 1)];
    s[4] = (K + 2 >= bufferLength) ? ring[(size_t) (K + 2 - bufferLength)] : ring[(size_t) (K + 2)];

    double kOverRate[5];
    for (int k = 1; k <= 4; ++k)
        kOverRate[k] = k / sampleRate;
    double piRate = 3.141592653589793 * sampleRate;

    double best = 0;
    // x reduces to (t-k)·π. t steps from 1.5 through about 3.3 and stays off integers, so x is
    // never zero.
    for (double t = 1.5; t < 3.5; t += 0.2)
    {
        double term[5];
        for (int k = 1; k <= 4; ++k)
        {
            double x = (t / sampleRate - kOverRate[k]) * piRate;
            term[k] = std::sin (x) * s[k] / x;
        }
        // The fixed summation order keeps rounding identical to the engine under test.
        double sum = ((term[1] + term[2]) + term[3]) + term[4];
        if (std::abs (sum) > best)
            best = std::abs (sum);
    }
    return best;
}

void ReferenceEngine::compress (int c, double x, double G, double* out,
                                double sampleRate, double levelDb, double T)
{
    double entryRate = cachedRate[c];

    // 1.
    double f;
    // At 48000 Hz this is exp(-1000/0.48) ≈ exp(-2083), which underflows to 0, so the attack is
    // instant.
    if (entryRate == sampleRate && cachedAttackTime[c] == 0.00001)
        f = attackCoef[c];
    else
        f = std::exp (-1000 / (0.00001 * sampleRate));
    cachedAttackTime[c] = 0.00001;
    attackCoef[c] = f;

    // 2.
    double h;
    if (entryRate == sampleRate && cachedReleaseTime[c] == T)
        h = releaseCoef[c];
    else
        h = std::exp (-1000 / (sampleRate * T));
    cachedReleaseTime[c] = T;
    releaseCoef[c] = h;
    // The rate cache is updated only after both coefficient checks have read the entry rate.
    cachedRate[c] = sampleRate;

    // 3.
    double L = N (levelDb);

    // 4.
    double m;
    if (x == 0)
    {
        // A zero sample counts as -160 dB.
        m = -160;
    }
    else
    {
        double M;
        // M is the larger of |x| and |G|, so m never falls below the segment peak's level. A NaN G
        // falls back to |x|.
        if (std::isnan (std::abs (G)))
            M = std::abs (x);
        else if (std::abs (x) > std::abs (G))
            M = std::abs (x);
        else
            M = std::abs (G);
        m = 20 * std::log10 (M);
    }
    m = N (m);

    // 5.
    double d = m - L;
    double r;
    // Below a 0.11 dB knee the curve is unity (no reduction). Inside the knee it follows a
    // quadratic soft bend. Above it, the output is L plus d/10000.
    if (d + d < -0.11)
    {
        r = m;
    }
    else if (std::abs (d) + std::abs (d) <= 0.11)
    {
        double k = ((-0.9999 * (d + 0.055)) * (d + 0.055)) / 0.22;
        r = N (m + k);
        if (r >= lastCurveOut[c])
            f = std::exp (-1000 / (sampleRate * 0.00002));
    }
    else
    {
        r = N (L + d / 10000);
    }

    // 6.
    double o = m - r;

    // 7.
    double u = (1 - h) * o + N (releaseEnv[c]) * h;
    // Taking the larger value makes reduction rise at once and fall only at the release rate.
    double v = (u > o) ? u : o;

    // 8.
    double a = N ((1 - f) * v + N (attackEnv[c]) * f);

    // 9.
    double w = std::exp (a / -20 * 2.302585092994046);
    // w = 10^(-a/20), capped at 1, so the gain never amplifies.
    w = (w < 1) ? w : 1;

    // 10.
    *out = w * x;

    // 11.
    attackEnv[c] = a;
    releaseEnv[c] = N (v);
    lastCurveOut[c] = r;
}

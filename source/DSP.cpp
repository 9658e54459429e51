#include "DSP.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace
{
using lanes::DoublePair;

constexpr double ln10 = 2.302585092994046;
constexpr double pi = 3.141592653589793;
constexpr double attackTime = 0.00001;     // ms: the exponent underflows, so the attack is instant
constexpr double kneeAttackTime = 0.00002; // ms: used inside the knee while the curve output rises
constexpr double silenceDb = -160.0;       // level given to an exact zero

constexpr int countPoints()
{
    int n = 0;
    for (double t = 1.5; t < 3.5; t += 0.2)
        ++n;
    return n;
}

// Keeps zeros, subnormals, infinities and NaNs out of everything the envelope stores.
inline double flush (double v) noexcept
{
    return std::isnormal (v) ? v : 0.0;
}
} // namespace

CDSP::CDSP()
    : pairedGains (gainexp::pairedGainsAvailable())
{
    static_assert (countPoints() == numPoints, "the evaluation points are ten");
}
CDSP::~CDSP() = default;

void CDSP::Reset (int length)
{
    writePos = 0;
    prevL = 0.0;
    prevR = 0.0;
    // Waiting gain steps are dropped with the rings: the gain state they would have left is
    // cleared below.
    pendingFrom[0] = pendingFrom[1] = -1;

    // The old rings go first so that their memory is free for the new ones, and the length
    // is recorded only once both exist: an allocation that throws leaves an engine that
    // knows it has no rings (not ready), never one that claims rings it does not have.
    bufferLength = 0;
    bufferL.reset();
    bufferR.reset();
    const int newLength = length > 0 ? length : 0;
    bufferL.reset (new double[(size_t) newLength + 1]());
    bufferR.reset (new double[(size_t) newLength + 1]());
    bufferLength = newLength;

    for (int c = 0; c < 2; ++c)
    {
        attackEnv[c] = 0.0;
        releaseEnv[c] = 0.0;
        lastCurveOut[c] = 0.0;
        cachedAttackTime[c] = 0.0;
        cachedReleaseTime[c] = 0.0;
        attackCoef[c] = 0.0;
        releaseCoef[c] = 0.0;
        cachedRate[c] = 0.0;
        gainInput[c] = 0.0;
        lastGain[c] = 1.0;
    }
}

bool CDSP::envelopeIsClean() const noexcept
{
    const auto clean = [] (double v) { return v == 0.0 || std::isnormal (v); };
    for (int c = 0; c < 2; ++c)
        if (! clean (attackEnv[c]) || ! clean (releaseEnv[c]) || ! clean (lastCurveOut[c])
            || ! clean (gainInput[c]) || ! std::isfinite (lastGain[c]))
            return false;
    return true;
}

void CDSP::prepareRateTables (double sampleRate)
{
    tableRate = sampleRate;

    const double minimum = (0.1 * sampleRate) / 1000.0;
    if (minimum >= 0.0 && minimum < (double) INT_MAX)
        minSegment = (int) minimum;
    else
        minSegment = minimum > 0.0 ? INT_MAX : 0;

    // The sinc arguments and their sines depend on the rate, the point and the tap only,
    // never on the signal, so they are computed here once, by the very same operations
    // the estimate would otherwise repeat for every half-wave.
    double kOverRate[taps];
    for (int k = 1; k <= taps; ++k)
        kOverRate[k - 1] = (double) k / sampleRate;
    const double piRate = pi * sampleRate;

    int evaluated = 0;
    for (double t = 1.5; t < 3.5; t += 0.2)
    {
        for (int k = 0; k < taps; ++k)
        {
            const double x = (t / sampleRate - kOverRate[k]) * piRate;
            sincArg[k][evaluated] = x;
            sincSin[k][evaluated] = std::sin (x);
        }
        ++evaluated;
    }

    for (int k = 0; k < taps; ++k)
    {
        tapBound[k] = 0.0;
        for (int point = 0; point < numPoints; ++point)
        {
            const double q = sincSin[k][point] / sincArg[k][point];
            sincQuot[k][point] = q;
            tapBound[k] = std::max (tapBound[k], std::abs (q));
        }
    }

    kneeAttackCoef = std::exp (-1000.0 / (sampleRate * kneeAttackTime));
}

void CDSP::processSegment (int channel, double* ring, int s, int p,
                           double sampleRate, double levelDb)
{
    if (s != p)
        limitSpan (channel, ring, s, p, sampleRate, levelDb, false);
}

void CDSP::rareFrame (double inL, double inR, double* outL, double* outR,
                      double sampleRate, double levelDb, bool mono)
{
    if (sampleRate != tableRate)
        prepareRateTables (sampleRate);

    const int p = writePos;
    for (int c = 0; c < 2; ++c)
        if (pendingFrom[c] == p)
            finishPending (c);
    limitWholeRings (p, sampleRate, levelDb, mono);
    frame (p, inL, inR, outL, outR, sampleRate, levelDb, mono);
}

// Whether any slot holds a value other than a zero of either sign. A NaN counts, and then
// the full scan, which ignores it, decides. Silence comes round here once per ring, so this
// is the cheap look: no branches, integer ORs that vectorise.
bool CDSP::holdsSound (const double* ring) const noexcept
{
    const auto bitsOf = [ring] (int i)
    {
        uint64_t b;
        std::memcpy (&b, &ring[i], sizeof b);
        return b;
    };
    uint64_t a = 0, b = 0, c = 0, d = 0;
    int i = 0;
    for (; i + 4 <= bufferLength; i += 4)
    {
        a |= bitsOf (i);
        b |= bitsOf (i + 1);
        c |= bitsOf (i + 2);
        d |= bitsOf (i + 3);
    }
    for (; i < bufferLength; ++i)
        a |= bitsOf (i);
    // Shifting out the sign bit leaves only what a zero of either sign lacks.
    return ((a | b | c | d) << 1) != 0;
}

// A channel whose open half-wave started at p has filled the ring with it and is about to
// hand out its oldest sample. Without a crossing in sight, the ring's contents are limited
// as one half-wave, so that no sample that carries sound leaves without a gain step.
void CDSP::limitWholeRings (int p, double sampleRate, double levelDb, bool mono)
{
    int* const lastCross[2] = { &lastCrossL, &lastCrossR };
    double* const rings[2] = { bufferL.get(), bufferR.get() };
    for (int c = 0; c < (mono ? 1 : 2); ++c)
    {
        if (startOf (*lastCross[c]) == p && holdsSound (rings[c])
            && limitSpan (c, rings[c], p, p, sampleRate, levelDb, true))
            *lastCross[c] = p;
    }
}

bool CDSP::limitSpan (int channel, double* ring, int s, int p, double sampleRate, double levelDb,
                      bool wholeRing)
{
    // The ring must hold what one half-wave's gain steps after the other would have left in
    // it by now.
    finishPending (channel);

    // The segment runs from s up to p, wrapping at the end of the ring at most once: as two
    // plain spans the loops need no wrap test per sample.
    const int firstEnd = p > s ? p : bufferLength;
    const int secondEnd = p > s ? 0 : p;

    // One pass for the peak, the position that held the record before it, and the energy.
    // The record is kept without branches: a half-wave's rise and fall would make the
    // branch unpredictable once per segment.
    double B = 0.0, S = 0.0;
    int P = 0, Q = 0;
    const auto scan = [&] (int from, int to)
    {
        for (int i = from; i < to; ++i)
        {
            const double x = ring[(size_t) i];
            const double magnitude = std::abs (x);
            const bool record = magnitude > B;
            Q = record ? P : Q;
            P = record ? i : P;
            B = record ? magnitude : B;
            S += x * x;
        }
    };
    scan (s, firstEnd);
    scan (0, secondEnd);
    // Counting in a double one by one gives exactly the integer count.
    const double N = (double) ((firstEnd - s) + secondEnd);

    // A ring of zeros and NaNs carries no sound: nothing to limit, nothing to change.
    if (wholeRing && B == 0.0)
        return false;

    if (levelDb != linLevelDb)
    {
        linLevelDb = levelDb;
        linLevel = std::exp (levelDb / 20.0 * ln10);
    }
    const double lin = linLevel;
    const double peakPlus = B + 0.00001;

    // An estimate no larger than both the ceiling and the padded sample peak leaves G at
    // the padded peak, whatever its exact value; only larger ones need computing.
    const double irrelevantBelow = lin > peakPlus ? lin : peakPlus;
    const double rms = std::sqrt (S / N);
    const double Em = largestEstimate (ring, P, Q, irrelevantBelow);

    // Release follows the crest factor: a lone spike lets go almost at once, a sine
    // half-wave after about 70 ms, a flat block after 100 ms.
    const double rmsPlus = rms + 0.00001;
    const double T = peakPlus < rmsPlus ? 100.0 : (rmsPlus / peakPlus) * 99.99 + 0.01;

    // The inter-sample estimate counts only once it rises above the ceiling.
    double G = lin < Em ? Em : 0.000001;
    G = G > peakPlus ? G : peakPlus;

    PendingSteps& steps = pending[channel];
    beginCompress (steps.run, channel, G, sampleRate, levelDb, T);
    steps.firstEnd = firstEnd;
    steps.secondEnd = secondEnd;
    // Both attack coefficients exactly 0 (every rate below about 67 kHz): the attack stage
    // hands the release stage's output through, the stored release value is that same
    // flushed output, and no sample of the segment can lie above the padded peak. The gain
    // computer then reduces to the release recurrence and its exponential.
    steps.releaseOnly = steps.run.f == 0.0 && steps.run.kneeF == 0.0 && steps.run.absG > B;
    pendingFrom[channel] = s;
    if (wholeRing)
        finishPending (channel);
    return true;
}

void CDSP::finishPending (int channel) noexcept
{
    const int s = pendingFrom[channel];
    if (s < 0)
        return;
    pendingFrom[channel] = -1;

    PendingSteps& steps = pending[channel];
    CompressRun& run = steps.run;
    double* const ring = channel == 0 ? bufferL.get() : bufferR.get();
    if (steps.releaseOnly)
    {
        compressSpan (run, ring + s, steps.firstEnd - s);
        compressSpan (run, ring, steps.secondEnd);
    }
    else
    {
        for (int j = s; j < steps.firstEnd; ++j)
            ring[(size_t) j] = Compress (run, ring[(size_t) j]);
        for (int j = 0; j < steps.secondEnd; ++j)
            ring[(size_t) j] = Compress (run, ring[(size_t) j]);
    }
    endCompress (channel, run);
}

// The exact sum at one point of an estimate: each tap's sine times its sample, divided by
// its argument, added up from the first tap to the last. This is the estimate's own
// arithmetic, division included; the limiter's output depends on its every rounding.
inline double CDSP::exactSum (const double* t, int point) const noexcept
{
    // Two taps to a pair: each lane's product and quotient are the same correctly rounded
    // operations, and the sum keeps its order.
    const DoublePair q01 = DoublePair::of (sincSin[0][point], sincSin[1][point]) * DoublePair::load (t)
                           / DoublePair::of (sincArg[0][point], sincArg[1][point]);
    const DoublePair q23 = DoublePair::of (sincSin[2][point], sincSin[3][point]) * DoublePair::load (t + 2)
                           / DoublePair::of (sincArg[2][point], sincArg[3][point]);
    return ((q01.lane0() + q01.lane1()) + q23.lane0()) + q23.lane1();
}

// The first look at the ten points of one estimate, through the precomputed quotients:
// each point's magnitude plus `margin` goes to `top`; returns the largest magnitude. The
// taps are finite here, so the order in which the largest is found is free.
inline double CDSP::firstLook (const double* t, double margin, double* top) const noexcept
{
    static_assert (numPoints % 2 == 0, "the points go two to a pair");
    const DoublePair t0 = DoublePair::both (t[0]), t1 = DoublePair::both (t[1]);
    const DoublePair t2 = DoublePair::both (t[2]), t3 = DoublePair::both (t[3]);
    const DoublePair pad = DoublePair::both (margin);
    DoublePair largest = DoublePair::both (0.0);
    for (int point = 0; point < numPoints; point += 2)
    {
        const DoublePair sum = ((DoublePair::load (&sincQuot[0][point]) * t0 + DoublePair::load (&sincQuot[1][point]) * t1)
                                + DoublePair::load (&sincQuot[2][point]) * t2)
                               + DoublePair::load (&sincQuot[3][point]) * t3;
        const DoublePair magnitude = abs (sum);
        largest = max (largest, magnitude);
        (magnitude + pad).store (top + point);
    }
    return std::max (largest.lane0(), largest.lane1());
}

// The larger of the two inter-sample estimates, around P and around Q: the largest magnitude
// of the four-tap sinc interpolation over the evaluation points of both. Only its value above
// `irrelevantBelow` matters to the caller, which treats anything at or below it as 0.
//
// The exact sums divide at every tap and point. A first look multiplies by precomputed
// quotients instead; it differs from the exact sums by a few roundings, far less than the
// margin put around it, so it shows which points can still hold the largest value that
// matters, and only those get their exact sum. The value returned is exactly the estimate
// whenever that exceeds `irrelevantBelow`.
double CDSP::largestEstimate (const double* ring, int P, int Q, double irrelevantBelow) const noexcept
{
    double s[2][taps];
    for (int e = 0; e < 2; ++e)
    {
        const int k = e == 0 ? P : Q;
        s[e][0] = ring[(size_t) (k == 0 ? bufferLength - 1 : k - 1)];
        s[e][1] = ring[(size_t) k];
        s[e][2] = ring[(size_t) (k + 1 == bufferLength ? 0 : k + 1)];
        s[e][3] = ring[(size_t) (k + 2 >= bufferLength ? k + 2 - bufferLength : k + 2)];
    }

    double estimate = 0.0;
    double top[2][numPoints];            // each point's first look plus its estimate's margin
    bool looked[2] = { false, false };
    double floorOfLargest = 0.0;
    bool anyTop = false;
    for (int e = 0; e < 2; ++e)
    {
        const double* t = s[e];
        // A bound on every point's magnitude: quiet half-waves end here. A NaN or
        // overflowing bound never passes the test.
        const double bound = tapBound[0] * std::abs (t[0]) + tapBound[1] * std::abs (t[1])
                             + tapBound[2] * std::abs (t[2]) + tapBound[3] * std::abs (t[3]);
        if (bound * (1.0 + 1.0e-9) + 1.0e-300 <= irrelevantBelow)
            continue;

        if (! (bound < 1.0e300))
        {
            // Infinities, NaNs or huge values among the taps: every point's exact sum,
            // skipping NaNs.
            for (int point = 0; point < numPoints; ++point)
            {
                const double magnitude = std::abs (exactSum (t, point));
                if (magnitude > estimate)
                    estimate = magnitude;
            }
            continue;
        }

        // The first look's distance from each exact sum is a few roundings of the terms'
        // magnitudes; the margin allows a hundred, plus an absolute term for results near
        // the subnormal range.
        const double margin = bound * 1.0e-14 + 1.0e-290;
        const double largest = firstLook (t, margin, top[e]);
        looked[e] = true;
        floorOfLargest = std::max (floorOfLargest, largest - margin);
        anyTop = anyTop || largest + margin > irrelevantBelow;
    }
    if (! anyTop)
        return estimate;

    // The largest exact magnitude lies at or above floorOfLargest, so only points whose top
    // reaches that (and rises above what matters) can hold it: nearly always one. The test
    // stays a branch per point: predicted, it lets the exact sum of the likely point start
    // before the first look is done.
    for (int e = 0; e < 2; ++e)
    {
        if (! looked[e])
            continue;
        for (int point = 0; point < numPoints; ++point)
        {
            if (top[e][point] >= floorOfLargest && top[e][point] > irrelevantBelow)
            {
                const double magnitude = std::abs (exactSum (s[e], point));
                if (magnitude > estimate)
                    estimate = magnitude;
            }
        }
    }
    return estimate;
}

void CDSP::beginCompress (CompressRun& run, int c, double G, double sampleRate, double levelDb, double T)
{
    // The coefficient caches behave exactly as if they were consulted per sample: the first
    // sample of a run settles them, and every later sample of the run, having the same
    // rate and times, finds the values the first one left.
    const double rateOnEntry = cachedRate[c];

    const double f = (rateOnEntry == sampleRate && cachedAttackTime[c] == attackTime)
                         ? attackCoef[c]
                         : std::exp (-1000.0 / (attackTime * sampleRate));
    cachedAttackTime[c] = attackTime;
    attackCoef[c] = f;

    const double h = (rateOnEntry == sampleRate && cachedReleaseTime[c] == T)
                         ? releaseCoef[c]
                         : std::exp (-1000.0 / (sampleRate * T));
    cachedReleaseTime[c] = T;
    releaseCoef[c] = h;
    cachedRate[c] = sampleRate;

    run.absG = std::abs (G);
    run.L = flush (levelDb);
    run.f = f;
    run.h = h;
    run.kneeF = kneeAttackCoef;
    run.attackEnv = attackEnv[c];
    run.releaseEnv = releaseEnv[c];
    run.lastCurveOut = lastCurveOut[c];
    run.gainInput = gainInput[c];
    run.lastGain = lastGain[c];
    run.levelInput = levelInput;
    run.levelOutput = levelOutput;
    run.pairedGains = pairedGains;

    // G is at least the padded segment peak, so every nonzero sample of the segment meets
    // the curve at the level of |G| and every zero at silence: two points, worked out once.
    if (run.L != silentCurveLevel)
    {
        silentCurveLevel = run.L;
        silentCurve = staticCurve (run, silenceDb);
    }
    run.silent = silentCurve;
    run.signal = staticCurve (run, levelOf (run, run.absG));
}

// 20 log10 of a magnitude, through the run's one-entry cache.
inline double CDSP::levelOf (CompressRun& run, double magnitude) noexcept
{
    if (magnitude != run.levelInput)
    {
        run.levelInput = magnitude;
        run.levelOutput = 20.0 * std::log10 (magnitude);
    }
    return run.levelOutput;
}

// The static curve at input level m (dB): soft knee 0.11 dB wide, 10000:1 above it.
inline CDSP::CurvePoint CDSP::staticCurve (const CompressRun& run, double level) noexcept
{
    CurvePoint point;
    const double m = flush (level);
    const double L = run.L;
    const double d = m - L;
    const double twoD = d + d;
    const double twoAbsD = std::abs (d) + std::abs (d);
    point.inKnee = false;
    if (twoD < -0.11)
    {
        point.r = m;
    }
    else if (twoAbsD <= 0.11)
    {
        const double k = ((-0.9999 * (d + 0.055)) * (d + 0.055)) / 0.22;
        point.r = flush (m + k);
        point.inKnee = true;
    }
    else
    {
        point.r = flush (L + d / 10000.0);
    }
    point.o = m - point.r;
    return point;
}

void CDSP::endCompress (int c, const CompressRun& run) noexcept
{
    attackEnv[c] = run.attackEnv;
    releaseEnv[c] = run.releaseEnv;
    lastCurveOut[c] = run.lastCurveOut;
    gainInput[c] = run.gainInput;
    lastGain[c] = run.lastGain;
    levelInput = run.levelInput;
    levelOutput = run.levelOutput;
}

// The release recurrence over a span, for runs whose attack coefficients are both 0: what
// Compress computes then, step by step and bit for bit, with nothing it would discard.
void CDSP::compressSpan (CompressRun& run, double* x, int n) noexcept
{
    if (n <= 0)
        return;
#if ORVAN_PAIRED_GAINS
    if (run.pairedGains)
    {
        compressSpanPaired (run, x, n);
        return;
    }
#endif
    const double h = run.h;
    const double oneMinusH = 1.0 - h;
    const double oSilent = run.silent.o, oSignal = run.signal.o;
    double release = run.releaseEnv;   // stored flushed, so the flush on reading is a no-op
    double gainInput = run.gainInput, lastGain = run.lastGain;
    bool silent = false;
    for (int j = 0; j < n; ++j)
    {
        const double sample = x[j];
        silent = sample == 0.0;
        const double o = silent ? oSilent : oSignal;
        const double u = oneMinusH * o + release * h;
        const double v = u > o ? u : o;
        release = flush (v);
        // A zero leaves as zero whatever its gain: its exponential is not needed.
        if (release != gainInput && ! silent)
        {
            gainInput = release;
            lastGain = std::exp (release / -20.0 * ln10);
        }
        x[j] = (lastGain < 1.0 ? lastGain : 1.0) * sample;
    }
    run.attackEnv = release;
    run.releaseEnv = release;
    run.lastCurveOut = silent ? run.silent.r : run.signal.r;
    run.gainInput = gainInput;
    run.lastGain = lastGain;
}

#if ORVAN_PAIRED_GAINS
// The same, with the gains taken two at a time by the library's own exponential copied
// (GainExp.h): the recurrence stays one short dependent chain, and each pair of gains is
// computed alongside it instead of through a library call that loses every vector register.
// Every sample takes the exponential of the reduction in effect, a zero sample too: the gain
// and its reduction are kept in step everywhere, so retaking it gives the gain already held,
// and a zero leaves as zero whatever its gain.
void CDSP::compressSpanPaired (CompressRun& run, double* x, int n) noexcept
{
    const double h = run.h;
    const double oneMinusH = 1.0 - h;
    const double oSilent = run.silent.o, oSignal = run.signal.o;
    const double pullSilent = oneMinusH * oSilent, pullSignal = oneMinusH * oSignal;
    double release = run.releaseEnv;
    double gainInput = run.gainInput, lastGain = run.lastGain;
    bool silent = false;
    // One step of the release recurrence; returns the reduction in effect for the sample.
    const auto step = [&] (double sample)
    {
        silent = sample == 0.0;
        const double o = silent ? oSilent : oSignal;
        const double u = (silent ? pullSilent : pullSignal) + release * h;
        const double v = u > o ? u : o;
        release = flush (v);
        // A zero keeps the reduction it found.
        gainInput = silent ? gainInput : release;
        return gainInput;
    };
    for (int j = 0; j < n; j += 2)
    {
        const double g0 = step (x[j]);
        const double g1 = j + 1 < n ? step (x[j + 1]) : g0;
        const DoublePair argument = DoublePair::of (g0, g1) / DoublePair::both (-20.0) * DoublePair::both (ln10);
        bool covered;
        DoublePair gain = gainexp::expPair (argument, covered);
        if (__builtin_expect (! covered, 0))
        {
            const double gain0 = std::exp (g0 / -20.0 * ln10);
            gain = DoublePair::of (gain0, std::exp (g1 / -20.0 * ln10));
        }
        const DoublePair w = min (gain, DoublePair::both (1.0));
        x[j] = w.lane0() * x[j];
        lastGain = gain.lane0();
        if (j + 1 < n)
        {
            x[j + 1] = w.lane1() * x[j + 1];
            lastGain = gain.lane1();
        }
    }
    run.attackEnv = release;
    run.releaseEnv = release;
    run.lastCurveOut = silent ? run.silent.r : run.signal.r;
    run.gainInput = gainInput;
    run.lastGain = lastGain;
}
#endif

// One sample through the static curve and the envelope; returns the gain-adjusted sample.
// Works on the run's local copy of the channel state, so that the loop over a segment
// keeps it in registers while it writes into the ring.
inline double CDSP::Compress (CompressRun& run, double x) noexcept
{
    const double h = run.h;

    CurvePoint point;
    if (x == 0.0)
    {
        point = run.silent;
    }
    else
    {
        const double absX = std::abs (x);
        const double absG = run.absG;
        // Only a sample above the padded peak would meet the curve elsewhere.
        point = std::isnan (absG) || absX > absG ? staticCurve (run, levelOf (run, absX)) : run.signal;
    }

    // Inside the knee a rising curve output is followed with the knee's own attack.
    const double r = point.r;
    const double f = point.inKnee && r >= run.lastCurveOut ? run.kneeF : run.f;
    const double o = point.o;

    // A rising target is taken at once; a falling one decays by h per sample.
    const double u = (1.0 - h) * o + flush (run.releaseEnv) * h;
    const double v = u > o ? u : o;

    const double a = flush ((1.0 - f) * v + flush (run.attackEnv) * f);

    // The smoothed reduction is constant across most of a segment, so its exponential
    // is only taken again when it changes.
    if (a != run.gainInput)
    {
        run.gainInput = a;
        run.lastGain = std::exp (a / -20.0 * ln10);
    }
    const double w = run.lastGain < 1.0 ? run.lastGain : 1.0;

    run.attackEnv = a;
    run.releaseEnv = flush (v);
    run.lastCurveOut = r;
    return w * x;
}

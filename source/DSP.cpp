// The life of a half-wave, in the order the code below meets it.
//
// 1. A frame arrives. DoProcess (DSP.h) hands out the frame stored one ring length ago and
//    stores the new one in its slot (frame). The rare cases go through rareFrame first: new
//    rate tables (prepareRateTables), gain steps still waiting whose first slot is due, and a
//    half-wave that has filled the whole ring without a crossing (limitWholeRings).
// 2. A crossing closes a half-wave: a channel's previous and new samples have opposite signs
//    and at least 0.1 ms has passed since its last crossing. processSegment hands the slots
//    from the last crossing up to the new one to limitSpan.
// 3. The analysis measures it. limitSpan scans for the peak, the position that held the
//    record before it and the energy; largestEstimate finds the inter-sample peak around
//    both positions (firstLook, then exactSum where it matters); the crest factor sets the
//    release time. beginGainRun settles the coefficients and the two places where the
//    half-wave's samples meet the static curve (staticCurve).
// 4. Its gain steps wait (`pending`) until the channel's next crossing or the frame that
//    reads out its first slot, whichever comes first. finishPending then runs them:
//    runGainSteps, or runReleaseStepsPaired for runs without an attack stage on processors
//    that take the gains two at a time, each step through Envelope::step, each sample
//    scaled in its slot; endGainRun keeps the envelope for the channel's next half-wave.
// 5. The samples leave limited: one ring length after they arrived, frame reads them out.
//
// Legend. The line-by-line transcription in tests/oracle keeps the algorithm's letters; here
// they are: B peak, S energy, Ncount count, P peakPos, Q priorPeakPos, Em estimate, Bp and Rp
// paddedPeak and paddedRms, G segmentPeak, T releaseMs, L ceilingDb, M and m a sample's
// magnitude and its level, d over, k bend, r curveOut, o reduction, h releaseCoef,
// f attackCoef (kneeAttackCoef inside the knee), u decayed, v released, a attack, w the gain.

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
constexpr double shortestHalfWaveMs = 0.1; // a sign change sooner after a crossing is none

// The static curve: a soft knee 0.11 dB wide centred on the ceiling, 10000:1 above it.
constexpr double kneeWidthDb = 0.11;
constexpr double ratio = 10000.0;
constexpr double kneeSlope = 1.0 - 1.0 / ratio; // the fall in slope from below the knee to above
static_assert (kneeWidthDb / 2 == 0.055 && kneeWidthDb * 2 == 0.22 && kneeSlope == 0.9999,
               "the knee's constants are exactly the decimal ones");

// Added to the sample peak and to the RMS: a silent half-wave then has a crest factor of 1
// and a release of longestReleaseMs, and nothing divides by zero.
constexpr double peakAndRmsPad = 0.00001;
// The segment peak where the inter-sample estimate does not rise above the ceiling; the
// padded sample peak always exceeds it, so that one counts.
constexpr double estimateBelowCeiling = 0.000001;
// Release time (ms) from the crest factor: shortest + range * rms / peak, at most longest.
constexpr double shortestReleaseMs = 0.01;
constexpr double longestReleaseMs = 100.0;
constexpr double releaseRangeMs = longestReleaseMs - shortestReleaseMs;
static_assert (releaseRangeMs == 99.99, "the release range is exactly the decimal one");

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

// The linear gain that takes off a reduction given in dB.
inline double gainOf (double reductionDb) noexcept
{
    return std::exp (reductionDb / -20.0 * ln10);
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

    const double minimum = (shortestHalfWaveMs * sampleRate) / 1000.0;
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

// One pass over a span for the peak, the position that held the record before it, and the
// energy. The record is kept without branches: a half-wave's rise and fall would make the
// branch unpredictable once per segment.
inline void CDSP::SegmentScan::add (const double* ring, int from, int to) noexcept
{
    for (int i = from; i < to; ++i)
    {
        const double x = ring[(size_t) i];
        const double magnitude = std::abs (x);
        const bool record = magnitude > peak;
        priorPeakPos = record ? peakPos : priorPeakPos;
        peakPos = record ? i : peakPos;
        peak = record ? magnitude : peak;
        energy += x * x;
    }
}

// Release follows the crest factor: a lone spike lets go almost at once, a sine half-wave
// after about 70 ms, a flat block after 100 ms.
inline double CDSP::releaseTimeFor (double paddedPeak, double paddedRms) noexcept
{
    return paddedPeak < paddedRms ? longestReleaseMs
                                  : (paddedRms / paddedPeak) * releaseRangeMs + shortestReleaseMs;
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

    SegmentScan scan;
    scan.add (ring, s, firstEnd);
    scan.add (ring, 0, secondEnd);
    const double peak = scan.peak;
    // Counting in a double one by one gives exactly the integer count.
    const double count = (double) ((firstEnd - s) + secondEnd);

    // A ring of zeros and NaNs carries no sound: nothing to limit, nothing to change.
    if (wholeRing && peak == 0.0)
        return false;

    if (levelDb != linLevelDb)
    {
        linLevelDb = levelDb;
        linLevel = std::exp (levelDb / 20.0 * ln10);
    }
    const double ceiling = linLevel;
    const double paddedPeak = peak + peakAndRmsPad;

    // An estimate no larger than both the ceiling and the padded sample peak leaves the
    // segment peak at the padded peak, whatever its exact value; only larger ones need
    // computing.
    const double irrelevantBelow = ceiling > paddedPeak ? ceiling : paddedPeak;
    const double rms = std::sqrt (scan.energy / count);
    const double estimate = largestEstimate (ring, scan.peakPos, scan.priorPeakPos, irrelevantBelow);
    const double releaseMs = releaseTimeFor (paddedPeak, rms + peakAndRmsPad);

    // The inter-sample estimate counts only once it rises above the ceiling.
    double segmentPeak = ceiling < estimate ? estimate : estimateBelowCeiling;
    segmentPeak = segmentPeak > paddedPeak ? segmentPeak : paddedPeak;

    PendingSteps& steps = pending[channel];
    beginGainRun (steps.run, channel, segmentPeak, sampleRate, levelDb, releaseMs);
    steps.firstEnd = firstEnd;
    steps.secondEnd = secondEnd;
    // Both attack coefficients exactly 0 (every rate below about 67 kHz): the attack stage
    // hands the release stage's output through, the stored release value is that same
    // flushed output, and no sample of the segment can lie above the padded peak. The gain
    // computer then reduces to the release recurrence and its exponential.
    const Envelope& envelope = steps.run.envelope;
    steps.releaseOnly = envelope.attackCoef == 0.0 && envelope.kneeAttackCoef == 0.0
                        && steps.run.segmentPeak > peak;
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
    GainRun& run = steps.run;
    double* const ring = channel == 0 ? bufferL.get() : bufferR.get();
    if (! steps.releaseOnly)
    {
        runGainSteps<true> (run, ring + s, steps.firstEnd - s);
        runGainSteps<true> (run, ring, steps.secondEnd);
    }
#if ORVAN_PAIRED_GAINS
    else if (run.pairedGains)
    {
        runReleaseStepsPaired (run, ring + s, steps.firstEnd - s);
        runReleaseStepsPaired (run, ring, steps.secondEnd);
    }
#endif
    else
    {
        runGainSteps<false> (run, ring + s, steps.firstEnd - s);
        runGainSteps<false> (run, ring, steps.secondEnd);
    }
    endGainRun (channel, run);
}

// The exact sum at one point of an estimate: each tap's sine times its sample, divided by
// its argument, added up from the first tap to the last. This is the estimate's own
// arithmetic, division included; the limiter's output depends on its every rounding.
inline double CDSP::exactSum (const double* t, int point) const noexcept
{
    // Two taps to a pair: each lane's product and quotient are the same correctly rounded
    // operations, and the sum keeps its order.
    const auto tapPair = [point] (const double (&table)[taps][numPoints], int first)
    {
        return DoublePair::of (table[first][point], table[first + 1][point]);
    };
    const DoublePair q01 = tapPair (sincSin, 0) * DoublePair::load (t) / tapPair (sincArg, 0);
    const DoublePair q23 = tapPair (sincSin, 2) * DoublePair::load (t + 2) / tapPair (sincArg, 2);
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
    const DoublePair marginPair = DoublePair::both (margin);
    DoublePair largest = DoublePair::both (0.0);
    for (int point = 0; point < numPoints; point += 2)
    {
        const auto quot = [this, point] (int tap) { return DoublePair::load (&sincQuot[tap][point]); };
        const DoublePair sum = ((quot (0) * t0 + quot (1) * t1) + quot (2) * t2) + quot (3) * t3;
        const DoublePair magnitude = abs (sum);
        largest = max (largest, magnitude);
        (magnitude + marginPair).store (top + point);
    }
    return std::max (largest.lane0(), largest.lane1());
}

// The four samples an estimate around slot k reads: k - 1 up to k + 2, wrapping.
inline void CDSP::tapsAround (const double* ring, int k, double* t) const noexcept
{
    t[0] = ring[(size_t) (k == 0 ? bufferLength - 1 : k - 1)];
    t[1] = ring[(size_t) k];
    t[2] = ring[(size_t) (k + 1 == bufferLength ? 0 : k + 1)];
    t[3] = ring[(size_t) (k + 2 >= bufferLength ? k + 2 - bufferLength : k + 2)];
}

// The larger of the two inter-sample estimates, around the peak and around the position that
// held the record before it: the largest magnitude of the four-tap sinc interpolation over the
// evaluation points of both. Only its value above `irrelevantBelow` matters to the caller,
// which treats anything at or below it as 0.
//
// The exact sums divide at every tap and point. A first look multiplies by precomputed
// quotients instead; it differs from the exact sums by a few roundings, far less than the
// margin put around it, so it shows which points can still hold the largest value that
// matters, and only those get their exact sum. The value returned is exactly the estimate
// whenever that exceeds `irrelevantBelow`.
double CDSP::largestEstimate (const double* ring, int peakPos, int priorPeakPos,
                              double irrelevantBelow) const noexcept
{
    double around[2][taps];              // the taps around the peak, and around the prior one
    tapsAround (ring, peakPos, around[0]);
    tapsAround (ring, priorPeakPos, around[1]);

    double estimate = 0.0;
    double top[2][numPoints];            // each point's first look plus its estimate's margin
    bool looked[2] = { false, false };
    double floorOfLargest = 0.0;
    bool anyTop = false;
    for (int e = 0; e < 2; ++e)
    {
        const double* t = around[e];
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
                const double magnitude = std::abs (exactSum (around[e], point));
                if (magnitude > estimate)
                    estimate = magnitude;
            }
        }
    }
    return estimate;
}

void CDSP::beginGainRun (GainRun& run, int c, double segmentPeak, double sampleRate, double levelDb,
                         double releaseMs)
{
    // The coefficient caches behave exactly as if they were consulted per sample: the first
    // sample of a run settles them, and every later sample of the run, having the same
    // rate and times, finds the values the first one left.
    const double rateOnEntry = cachedRate[c];

    const double attack = (rateOnEntry == sampleRate && cachedAttackTime[c] == attackTime)
                              ? attackCoef[c]
                              : std::exp (-1000.0 / (attackTime * sampleRate));
    cachedAttackTime[c] = attackTime;
    attackCoef[c] = attack;

    const double release = (rateOnEntry == sampleRate && cachedReleaseTime[c] == releaseMs)
                               ? releaseCoef[c]
                               : std::exp (-1000.0 / (sampleRate * releaseMs));
    cachedReleaseTime[c] = releaseMs;
    releaseCoef[c] = release;
    cachedRate[c] = sampleRate;

    run.envelope.releaseCoef = release;
    run.envelope.attackCoef = attack;
    run.envelope.kneeAttackCoef = kneeAttackCoef;
    run.envelope.release = releaseEnv[c];
    run.envelope.attack = attackEnv[c];
    run.envelope.lastCurveOut = lastCurveOut[c];
    run.segmentPeak = std::abs (segmentPeak);
    run.ceilingDb = flush (levelDb);
    run.gainInput = gainInput[c];
    run.lastGain = lastGain[c];
    run.levelInput = levelInput;
    run.levelOutput = levelOutput;
    run.pairedGains = pairedGains;

    // The segment peak is at least the padded sample peak, so every nonzero sample of the
    // segment meets the curve at the level of the segment peak and every zero at silence:
    // two points, worked out once.
    if (run.ceilingDb != silentCurveLevel)
    {
        silentCurveLevel = run.ceilingDb;
        silentCurve = staticCurve (run.ceilingDb, silenceDb);
    }
    run.silent = silentCurve;
    run.signal = staticCurve (run.ceilingDb, levelOf (run, run.segmentPeak));
}

void CDSP::endGainRun (int c, const GainRun& run) noexcept
{
    attackEnv[c] = run.envelope.attack;
    releaseEnv[c] = run.envelope.release;
    lastCurveOut[c] = run.envelope.lastCurveOut;
    gainInput[c] = run.gainInput;
    lastGain[c] = run.lastGain;
    levelInput = run.levelInput;
    levelOutput = run.levelOutput;
}

// 20 log10 of a magnitude, through the run's one-entry cache.
inline double CDSP::levelOf (GainRun& run, double magnitude) noexcept
{
    if (magnitude != run.levelInput)
    {
        run.levelInput = magnitude;
        run.levelOutput = 20.0 * std::log10 (magnitude);
    }
    return run.levelOutput;
}

// The static curve at an input level (dB): the output follows the input below the knee,
// rises 1 dB for every `ratio` dB above it, and a parabola joins the two across the knee,
// which is kneeWidthDb wide and centred on the ceiling.
inline CDSP::CurvePoint CDSP::staticCurve (double ceilingDb, double level) noexcept
{
    CurvePoint point;
    const double in = flush (level);
    const double over = in - ceilingDb;
    const double twoOver = over + over;
    const double twoAbsOver = std::abs (over) + std::abs (over);
    point.inKnee = false;
    if (twoOver < -kneeWidthDb)
    {
        point.curveOut = in;
    }
    else if (twoAbsOver <= kneeWidthDb)
    {
        const double intoKnee = over + kneeWidthDb / 2;
        const double bend = ((-kneeSlope * intoKnee) * intoKnee) / (kneeWidthDb * 2);
        point.curveOut = flush (in + bend);
        point.inKnee = true;
    }
    else
    {
        point.curveOut = flush (ceilingDb + over / ratio);
    }
    point.reduction = in - point.curveOut;
    return point;
}

// Where a sample meets the curve: a zero at silence, anything up to the segment peak at the
// segment peak's level, and only a sample above it (one the analysis did not see) at its own.
inline CDSP::CurvePoint CDSP::curvePointOf (GainRun& run, double sample) noexcept
{
    if (sample == 0.0)
        return run.silent;
    const double magnitude = std::abs (sample);
    const double segmentPeak = run.segmentPeak;
    return std::isnan (segmentPeak) || magnitude > segmentPeak
               ? staticCurve (run.ceilingDb, levelOf (run, magnitude))
               : run.signal;
}

// Where a sample of a run without samples above its segment peak meets the curve: at silence
// or at the segment peak's level. Chosen field by field, so that both points stay in registers.
inline CDSP::CurvePoint CDSP::pointFor (bool silent, const CurvePoint& silentPoint,
                                        const CurvePoint& signalPoint) noexcept
{
    return { silent ? silentPoint.curveOut : signalPoint.curveOut,
             silent ? silentPoint.reduction : signalPoint.reduction,
             silent ? silentPoint.inKnee : signalPoint.inKnee };
}

// The gain recurrence. The release stage takes a rising reduction at once and lets a falling
// one decay by releaseCoef per sample; the attack stage smooths the release stage's output,
// with the knee's own coefficient while a rising curve output lies inside the knee. Runs
// without an attack stage (both its coefficients 0) hand the release stage's output through.
template <bool withAttack>
inline double CDSP::Envelope::step (const CurvePoint& point) noexcept
{
    const double target = point.reduction;
    const double decayed = (1.0 - releaseCoef) * target + release * releaseCoef;
    const double released = decayed > target ? decayed : target;
    release = flush (released);
    if constexpr (withAttack)
    {
        const double coef = point.inKnee && point.curveOut >= lastCurveOut ? kneeAttackCoef : attackCoef;
        attack = flush ((1.0 - coef) * released + attack * coef);
        lastCurveOut = point.curveOut;
        return attack;
    }
    else
    {
        // Nothing reads the attack stage or the curve output during such a run, so they are
        // brought up to date once it ends (endWithoutAttack).
        return release;
    }
}

// The state a run carries on, field by field: a copy of the whole envelope would become one
// 32-byte store in the paired loop, which costs every call a realigned stack.
inline void CDSP::Envelope::keepStateIn (Envelope& to) const noexcept
{
    to.release = release;
    to.attack = attack;
    to.lastCurveOut = lastCurveOut;
}

// Where a run without an attack stage leaves the envelope after its last step, towards `last`.
inline void CDSP::Envelope::endWithoutAttack (const CurvePoint& last) noexcept
{
    attack = release;
    lastCurveOut = last.curveOut;
}

// The gain steps over a span of the ring, one exponential at a time: each sample through the
// curve and the envelope, then scaled by the gain of the reduction in effect (never above 1).
// `withAttack` false is for runs without an attack stage, whose samples all lie at or below
// the segment peak.
template <bool withAttack>
void CDSP::runGainSteps (GainRun& run, double* x, int n) noexcept
{
    if (n <= 0)
        return;
    Envelope envelope = run.envelope;
    const CurvePoint silentPoint = run.silent, signalPoint = run.signal;
    double gainInputNow = run.gainInput, gain = run.lastGain;
    bool silent = false;
    for (int j = 0; j < n; ++j)
    {
        const double sample = x[j];
        silent = sample == 0.0;
        CurvePoint point;
        if constexpr (withAttack)
            point = curvePointOf (run, sample);
        else
            point = pointFor (silent, silentPoint, signalPoint);
        const double reduction = envelope.step<withAttack> (point);
        // The reduction is constant across most of a segment, so its exponential is only taken
        // again when it changes; a zero leaves as zero whatever its gain, so it needs none.
        if (reduction != gainInputNow && ! silent)
        {
            gainInputNow = reduction;
            gain = gainOf (reduction);
        }
        x[j] = (gain < 1.0 ? gain : 1.0) * sample;
    }
    if constexpr (! withAttack)
        envelope.endWithoutAttack (pointFor (silent, silentPoint, signalPoint));
    envelope.keepStateIn (run.envelope);
    run.gainInput = gainInputNow;
    run.lastGain = gain;
}

#if ORVAN_PAIRED_GAINS
// The same for runs without an attack stage, with the gains taken two at a time by the
// library's own exponential copied (GainExp.h): the recurrence stays one short dependent
// chain, and each pair of gains is computed alongside it instead of through a library call
// that loses every vector register. Every sample takes the exponential of the reduction in
// effect, a zero sample too: retaking it gives the gain already held, and a zero leaves as
// zero whatever its gain.
void CDSP::runReleaseStepsPaired (GainRun& run, double* x, int n) noexcept
{
    if (n <= 0)
        return;
    Envelope envelope = run.envelope;
    const CurvePoint silentPoint = run.silent, signalPoint = run.signal;
    double gainInputNow = run.gainInput, gain = run.lastGain;
    bool silent = false;
    // One step; returns the reduction in effect for the sample. A zero keeps the one it found.
    const auto step = [&] (double sample)
    {
        silent = sample == 0.0;
        const double reduction = envelope.step<false> (pointFor (silent, silentPoint, signalPoint));
        gainInputNow = silent ? gainInputNow : reduction;
        return gainInputNow;
    };
    for (int j = 0; j < n; j += 2)
    {
        const double g0 = step (x[j]);
        const double g1 = j + 1 < n ? step (x[j + 1]) : g0;
        // The argument of gainOf, two at a time.
        const DoublePair argument = DoublePair::of (g0, g1) / DoublePair::both (-20.0)
                                    * DoublePair::both (ln10);
        bool covered;
        DoublePair gains = gainexp::expPair (argument, covered);
        if (__builtin_expect (! covered, 0))
        {
            const double gain0 = gainOf (g0);
            gains = DoublePair::of (gain0, gainOf (g1));
        }
        const DoublePair capped = min (gains, DoublePair::both (1.0));
        x[j] = capped.lane0() * x[j];
        gain = gains.lane0();
        if (j + 1 < n)
        {
            x[j + 1] = capped.lane1() * x[j + 1];
            gain = gains.lane1();
        }
    }
    envelope.endWithoutAttack (pointFor (silent, silentPoint, signalPoint));
    envelope.keepStateIn (run.envelope);
    run.gainInput = gainInputNow;
    run.lastGain = gain;
}
#endif

#pragma once

#include "GainExp.h"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

// The limiter engine: two lookahead delay rings, the half-wave analysis with its
// inter-sample peak estimate, and the gain computer with its envelope. DSP.cpp opens with the
// life of a half-wave through them.
//
// Plain C++ with no framework in sight; the processor drives it one sample frame at a
// time. Everything is double precision and follows a fixed order of operations (compile
// without fast-math and with floating-point contraction off), so the same input gives the
// same bits with the same build, C library and processor class. The C library's exp and
// log10 are part of that: glibc picks an FMA or a plain variant of each by processor, and
// the two differ in the last bit for a few arguments in thousands.
class CDSP
{
public:
    CDSP();
    ~CDSP();

    CDSP (const CDSP&) = delete;
    CDSP& operator= (const CDSP&) = delete;

    // Reallocates both rings to `length` samples (the lookahead), clears them and clears
    // the per-channel gain state. The last-crossing positions survive on purpose.
    void Reset (int length);

    // One sample frame: hands back the frame stored `bufferLength` calls earlier (already
    // scaled if its half-wave has closed), stores the new one and analyses any half-wave
    // that the new samples close. Defined below, so that a caller's per-sample loop keeps
    // the common case (no crossing) inline.
    inline void DoProcess (double inL, double inR, double* outL, double* outR,
                           double sampleRate, double levelDb, bool mono);

    // The analysis reads up to two slots beyond a position and wraps them once, so it
    // needs at least three slots; the processor passes audio through untouched otherwise.
    static constexpr int minimumLength = 3;
    bool isReady() const noexcept { return bufferLength >= minimumLength; }
    int getLength() const noexcept { return bufferLength; }

    // Whether the gain state carried from one step to the next (both envelopes, the curve
    // output and the gain taken from them) is finite and free of subnormals, as the last gain
    // steps run left it (a closed half-wave may still be waiting for its own). The rings and
    // the previous inputs carry the audio as it came, hostile samples included, and the
    // coefficient caches are keyed by what they were computed from; the envelope may never
    // be poisoned. For tests and diagnostics.
    bool envelopeIsClean() const noexcept;

private:
    // Evaluation points of the inter-sample estimate: t from 1.5 in steps of 0.2 while
    // t < 3.5. The points do not depend on the rate, and the accumulated additions make
    // exactly ten of them.
    static constexpr int numPoints = 10;
    static constexpr int taps = 4;

    // Where a channel's open half-wave starts in the ring: a last crossing left beyond a
    // ring that a reset shortened counts as position 0.
    int startOf (int lastCross) const noexcept { return lastCross >= bufferLength ? 0 : lastCross; }
    // Analyses and limits the half-wave from s up to p; s == p is an empty one.
    void processSegment (int channel, double* ring, int s, int p,
                         double sampleRate, double levelDb);
    // Analyses all slots from s up to p, wrapping, and limits them; s == p is the whole ring.
    // The gain steps of an ordinary half-wave wait (see `pending`); those of a whole ring run
    // at once, since its first slot is read out in this very frame. Returns false, having
    // changed nothing, when `wholeRing` is set and every slot is zero or NaN.
    bool limitSpan (int channel, double* ring, int s, int p, double sampleRate, double levelDb,
                    bool wholeRing);
    // What one pass over a half-wave's slots finds.
    struct SegmentScan
    {
        double peak = 0.0;      // largest magnitude
        double energy = 0.0;    // sum of the squares, in slot order
        int peakPos = 0;        // slot of the first sample with that magnitude
        int priorPeakPos = 0;   // slot that held the record before it
        void add (const double* ring, int from, int to) noexcept;
    };
    static double releaseTimeFor (double paddedPeak, double paddedRms) noexcept;
    void limitWholeRings (int p, double sampleRate, double levelDb, bool mono);
    bool holdsSound (const double* ring) const noexcept;
    // One frame after the delay line's step: read out, store, and the crossings.
    inline void frame (int p, double inL, double inR, double* outL, double* outR,
                       double sampleRate, double levelDb, bool mono);
    void rareFrame (double inL, double inR, double* outL, double* outR,
                    double sampleRate, double levelDb, bool mono);
    double largestEstimate (const double* ring, int peakPos, int priorPeakPos,
                            double irrelevantBelow) const noexcept;
    void tapsAround (const double* ring, int k, double* t) const noexcept;
    double exactSum (const double* t, int point) const noexcept;
    double firstLook (const double* t, double margin, double* top) const noexcept;

    // Where a sample's level meets the static curve.
    struct CurvePoint
    {
        double curveOut;    // dB: the curve's output for that level
        double reduction;   // dB: the level less curveOut, what the envelope is asked to follow
        bool inKnee;        // whether the level lies inside the soft knee
    };

    // The envelope as the gain steps carry it from one sample to the next. The gain loops work
    // on a local copy, so that it stays in registers while they write into the ring.
    struct Envelope
    {
        double releaseCoef;     // per sample: how much of a falling reduction is kept
        double attackCoef;      // per sample: the attack stage's smoothing
        double kneeAttackCoef;  // the same inside the knee while the curve output rises
        double release;         // dB of reduction after the release stage; always stored flushed
        double attack;          // dB of reduction after the attack stage, flushed: the one applied
        double lastCurveOut;    // dB: the curve output of the previous step

        // One step of the gain recurrence towards `point`; returns the reduction to apply.
        template <bool withAttack>
        double step (const CurvePoint& point) noexcept;
        void endWithoutAttack (const CurvePoint& last) noexcept;
        void keepStateIn (Envelope& to) const noexcept;
    };

    // One half-wave's gain steps: set up by beginGainRun from the analysis and the channel's
    // state, advanced by the gain loops, written back to the channel by endGainRun.
    struct GainRun
    {
        Envelope envelope;
        double segmentPeak;     // the larger of the padded sample peak and the estimate
        double ceilingDb;       // dB: the level, flushed, where the curve's knee is centred
        double gainInput;       // dB of reduction whose gain is in lastGain
        double lastGain;        // its linear gain, uncapped
        double levelInput;      // magnitude whose level (dB) is in levelOutput
        double levelOutput;     // 20 log10 of levelInput
        CurvePoint silent;      // the curve at silence: where every zero sample meets it
        CurvePoint signal;      // the curve at segmentPeak: where every other sample meets it
        bool pairedGains;       // take the gains two at a time (GainExp.h)
    };
    static double levelOf (GainRun& run, double magnitude) noexcept;
    static CurvePoint staticCurve (double ceilingDb, double level) noexcept;
    static CurvePoint curvePointOf (GainRun& run, double sample) noexcept;
    static CurvePoint pointFor (bool silent, const CurvePoint& silentPoint,
                                const CurvePoint& signalPoint) noexcept;
    void beginGainRun (GainRun& run, int channel, double segmentPeak, double sampleRate,
                       double levelDb, double releaseMs);
    template <bool withAttack>
    static void runGainSteps (GainRun& run, double* x, int n) noexcept;
#if ORVAN_PAIRED_GAINS
    [[gnu::target ("avx2,fma")]] static void runReleaseStepsPaired (GainRun& run, double* x, int n) noexcept;
#endif
    void endGainRun (int channel, const GainRun& run) noexcept;
    // Runs the waiting gain steps of a channel's last closed half-wave, if any.
    void finishPending (int channel) noexcept;

    // A closed half-wave whose analysis is done and whose gain steps have not run yet. They
    // run at the channel's next crossing, before the next analysis reads the ring, or in the
    // frame that reads out the half-wave's first slot, whichever comes first; nothing else
    // reads those slots or that channel's gain state in between, so the result is the same,
    // bit for bit. Meanwhile the analysis' long chain of divisions, the square root and the
    // library calls for the release coefficient and the level runs alongside the frames that
    // follow instead of holding up the gain steps.
    struct PendingSteps
    {
        GainRun run;            // coefficients, curve points and the envelope state on entry
        int firstEnd = 0;       // the half-wave's slots: pendingFrom[c] up to firstEnd,
        int secondEnd = 0;      // then 0 up to secondEnd when it wraps
        bool releaseOnly = false; // both attack coefficients 0, no sample above the segment peak
    };
    void prepareRateTables (double sampleRate);

    PendingSteps pending[2] {};             // per channel, valid while pendingFrom[c] >= 0
    int pendingFrom[2] { -1, -1 };          // first slot of each channel's waiting half-wave (-1: none)
    const bool pairedGains;                 // whether this machine takes the gains two at a time (GainExp.h)
    int bufferLength = 0;                   // ring length in samples: the lookahead and the latency
    std::unique_ptr<double[]> bufferL;      // left ring; a slot holds the input until its half-wave
    std::unique_ptr<double[]> bufferR;      // is processed, then the gain-adjusted value
    int writePos = 0;                       // slot of the current frame: read out, then overwritten
    int lastCrossL = 0;                     // slot where the open left half-wave began (survives Reset)
    int lastCrossR = 0;                     // the same for the right channel
    double prevL = 0.0;                     // left input of the previous call, for the crossing test
    double prevR = 0.0;                     // right input of the previous call

    // Per channel, the envelope between half-waves: read by beginGainRun, written by endGainRun
    // (and cleared by Reset). See Envelope for what each holds.
    double attackEnv[2] {};                 // dB of reduction after the attack stage, flushed
    double releaseEnv[2] {};                // dB of reduction after the release stage, flushed
    double lastCurveOut[2] {};              // static-curve output (dB) of the channel's last step
    // Per channel, the coefficient caches, written by beginGainRun.
    double cachedAttackTime[2] {};          // ms for which attackCoef was computed (0 after Reset)
    double cachedReleaseTime[2] {};         // ms for which releaseCoef was computed
    double attackCoef[2] {};                // attack smoothing coefficient, per sample
    double releaseCoef[2] {};               // release smoothing coefficient, per sample
    double cachedRate[2] {};                // Hz at which the channel's coefficients were last computed

    // Derived caches, not state: each holds a pure function of its key, recomputed with
    // exactly the operations it replaces whenever the key changes.
    double tableRate = 0.0;                 // rate the tables below were built for (0: none yet)
    int minSegment = 0;                     // 0.1 ms in whole samples at tableRate
    double sincArg[taps][numPoints] {};     // x_k at each tap and point, at tableRate
    double sincSin[taps][numPoints] {};     // sin (x_k); tap-major so the points vectorise
    double tapBound[taps] {};               // largest |sin (x_k) / x_k| of each tap over all points
    double sincQuot[taps][numPoints] {};    // sin (x_k) / x_k, for a close first look at each point
    double kneeAttackCoef = 0.0;            // attack coefficient inside the knee, at tableRate
    double linLevelDb = 0.0;                // level for which linLevel was computed
    double linLevel = 1.0;                  // that level as a linear amplitude
    double silentCurveLevel = std::numeric_limits<double>::quiet_NaN(); // ceilingDb of silentCurve (NaN: none)
    CurvePoint silentCurve {};              // the static curve at silence for that level
    double levelInput = 1.0;                // magnitude whose level (dB) is in levelOutput
    double levelOutput = 0.0;               // 20 log10 of levelInput (kept by endGainRun)
    double gainInput[2] {};                 // dB of reduction whose gain is in lastGain
    double lastGain[2] { 1.0, 1.0 };        // linear gain of gainInput, uncapped (endGainRun)
};

inline void CDSP::DoProcess (double inL, double inR, double* outL, double* outR,
                             double sampleRate, double levelDb, bool mono)
{
    // Rare work, all on one branch: new rate tables, a channel whose open half-wave may fill
    // the whole ring (it started here, or at position 0 when its last crossing lies beyond a
    // ring that a reset shortened), and a half-wave still waiting for its gain steps whose
    // first slot is read out now. That frame runs out of line, so the common one keeps its
    // values in registers.
    const int p = writePos;
    if (__builtin_expect (p == lastCrossL || p == lastCrossR || p == 0 || p == pendingFrom[0]
                              || p == pendingFrom[1] || sampleRate != tableRate, 0))
        rareFrame (inL, inR, outL, outR, sampleRate, levelDb, mono);
    else
        frame (p, inL, inR, outL, outR, sampleRate, levelDb, mono);
}

inline void CDSP::frame (int p, double inL, double inR, double* outL, double* outR,
                         double sampleRate, double levelDb, bool mono)
{
    *outL = bufferL[(size_t) p];
    *outR = bufferR[(size_t) p];
    bufferL[(size_t) p] = inL;
    bufferR[(size_t) p] = inR;

    const double crossL = prevL * inL;
    const double crossR = prevR * inR;
    prevL = inL;
    prevR = inR;

    // A crossing needs a strictly negative product (an exact zero or a NaN never makes
    // one) and a plain position difference of at least 0.1 ms from the last one. Both tests
    // of both channels are combined without branches: a sign change that comes too soon is
    // frequent in busy material and would cost a mispredicted branch each time.
    const bool acceptL = (crossL < 0.0) & (std::abs (p - lastCrossL) >= minSegment);
    const bool acceptR = (! mono) & (crossR < 0.0) & (std::abs (p - lastCrossR) >= minSegment);
    if (__builtin_expect (acceptL | acceptR, 0))
    {
        if (acceptL)
        {
            processSegment (0, bufferL.get(), startOf (lastCrossL), p, sampleRate, levelDb);
            lastCrossL = p;
        }
        if (acceptR)
        {
            processSegment (1, bufferR.get(), startOf (lastCrossR), p, sampleRate, levelDb);
            lastCrossR = p;
        }
    }

    writePos = p + 1 < bufferLength ? p + 1 : 0;
}

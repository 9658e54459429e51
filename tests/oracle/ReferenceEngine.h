#pragma once

#include <vector>

// A plain, line-by-line transcription of the limiter engine's algorithm, kept only as
// the tests' oracle: no caches, no tables, every sine, logarithm and exponential taken
// where the algorithm names it. The production engine must match it bit for bit.
class ReferenceEngine
{
public:
    // The changes adopted into the plain algorithm over time, each a step that can be
    // switched off to see the engine without it.
    struct Steps
    {
        // Before a frame is read out, a channel whose open half-wave fills the whole ring
        // has the ring limited as one closed half-wave, so that no nonzero sample leaves
        // without a gain step.
        bool limitFullRing = true;
    };

    ReferenceEngine() = default;
    explicit ReferenceEngine (Steps s) : steps (s) {}

    void reset (int length);
    void process (double inL, double inR, double* outL, double* outR,
                  double sampleRate, double levelDb, bool mono);

    // How many times the full-ring step has limited a ring (a ring of zeros and NaNs is
    // left alone and not counted).
    int fullRingLimits() const { return fullRingCount; }

private:
    void limitFullRing (int channel, std::vector<double>& ring, int& lastCross, int p,
                        double sampleRate, double levelDb);
    void analyseChannel (int channel, std::vector<double>& ring, int& lastCross, double product,
                         int p, double sampleRate, double levelDb);
    double interSamplePeak (const std::vector<double>& ring, int K, double sampleRate) const;
    void compress (int channel, double x, double G, double* out,
                   double sampleRate, double levelDb, double T);

    Steps steps;
    int fullRingCount = 0;
    int bufferLength = 0;
    std::vector<double> bufferL, bufferR;
    int writePos = 0;
    int lastCrossL = 0, lastCrossR = 0;
    double prevL = 0.0, prevR = 0.0;
    double attackEnv[2] {}, releaseEnv[2] {}, lastCurveOut[2] {};
    double cachedAttackTime[2] {}, cachedReleaseTime[2] {};
    double attackCoef[2] {}, releaseCoef[2] {}, cachedRate[2] {};
};

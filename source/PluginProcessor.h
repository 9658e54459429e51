#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class CDSP;

// How the running host is treated: some hosts get no latency report, and Bitwig keeps a
// running limiter across repeated prepares at the same rate.
struct HostPolicy
{
    bool latencyExempt = false;
    bool bitwig = false;

    static HostPolicy forHost (const juce::PluginHostType& host);
    static HostPolicy forRunningHost();
};

// Sets a parameter as a host's automation or a control surface does: one gesture, one
// normalised value, announced to the host and every listener.
void automateParameter (juce::AudioProcessorParameter& parameter, float normalisedValue);

class OrvanAudioProcessor : public juce::AudioProcessor
{
public:
    OrvanAudioProcessor();
    explicit OrvanAudioProcessor (HostPolicy policy);
    ~OrvanAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;

    // The host's bypass keeps the audio in time: the input comes out delayed by the same
    // lookahead as ever, so a host that compensates the reported latency hears no jump.
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;
    bool supportsDoublePrecisionProcessing() const override { return true; }

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // Non-owning: the framework's parameter list owns both objects.
    juce::AudioParameterBool* enableParameter = nullptr;
    juce::AudioParameterFloat* levelParameter = nullptr;

    int getLookaheadSamples() const noexcept { return lookaheadSamples; }

    // The lookahead (orvan::parameters::lookaheadMs) at the given rate, in whole samples.
    static int lookaheadFor (double sampleRate);

    // The channel set of an accepted channel count (disabled for any other), and the layout
    // a host asks for to run with that many channels in and out: mono for 1, else stereo.
    static juce::AudioChannelSet channelSetFor (int numChannels);
    static BusesLayout layoutFor (int numChannels);

    // Switching on or off, or the host's bypass, moves between the limited and the plain
    // delayed signal over this many samples (5 ms, at least one sample).
    static int crossfadeFor (double sampleRate);

private:
    bool isEnabled() const noexcept { return enableParameter->get(); }

    // Both precisions meet here: `wantLimited` is false while switched off or bypassed.
    void process (juce::AudioBuffer<double>& buffer, bool wantLimited) noexcept;
    template <typename Call>
    void processWidened (juce::AudioBuffer<float>& buffer, Call&& processDouble);
    bool canProcess() const noexcept;

    // The unprocessed signal, delayed exactly as long as the engine's rings delay it, so
    // that switching off keeps the audio where it was in time.
    struct PlainDelay
    {
        std::unique_ptr<double[]> left, right;
        int length = 0;     // samples; 0 until both lines exist
        int position = 0;   // slot read out, then overwritten, by the current frame

        void reset (int newLength);
        // Stores `n` frames as the per-frame step would, without reading anything out.
        void write (const double* l, const double* r, int n) noexcept;
    };

    std::unique_ptr<CDSP> dsp;          // the limiter engine, owned for the processor's life
    int lookaheadSamples = 0;           // ring length from the last complete prepare
    bool isBitwig = false;              // the last complete prepare ran in Bitwig
    double lastSampleRate = 0.0;        // rate of the most recent prepare
    const HostPolicy hostPolicy;        // how the running host is treated, fixed at construction
    bool prepared = false;              // the last prepare allocated everything it needed
    PlainDelay dry;                     // the input delayed by the lookahead, kept in every state
    int crossfadeSamples = 1;           // length of a switch's crossfade, from the last prepare
    int crossfadePosition = 0;          // 0: only the plain delay is heard; crossfadeSamples: only the limiter

    // The single-precision path widens each block into this buffer; it is sized in
    // prepare and grows only when a host sends more than it announced.
    juce::AudioBuffer<double> doubleBuffer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrvanAudioProcessor)
};

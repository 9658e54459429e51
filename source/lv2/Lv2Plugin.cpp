// The DSP side of the LV2 plug-ins: each instance drives one OrvanAudioProcessor exactly as
// a host drives it through any other format. The host's control ports become parameter
// values at the start of each run, as automation sets them; audio goes through the
// single-precision processBlock, or through the processor's bypass path when the host's
// lv2:enabled port says so; the processor's latency goes out on the latency port.

#include "Lv2Features.h"
#include "Lv2Ports.h"
#include "PluginParameters.h"
#include "PluginProcessor.h"

#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace
{
using namespace orvan::lv2;

// What the processor is prepared for and each run is cut into when the host names no
// largest block. Any block length works: longer runs are processed in pieces of this size.
constexpr int defaultBlockLength = 1024;
// A host's announced block length beyond this buys nothing but memory.
constexpr int longestPiece = 8192;

// The largest block the host announces through the options feature, if it does.
int announcedBlockLength (const LV2_Feature* const* features)
{
    const auto* map = static_cast<const LV2_URID_Map*> (findFeature (features, LV2_URID__map));
    const auto* options = static_cast<const LV2_Options_Option*> (findFeature (features, LV2_OPTIONS__options));
    if (map == nullptr || options == nullptr)
        return 0;

    const LV2_URID intType = map->map (map->handle, "http://lv2plug.in/ns/ext/atom#Int");
    const LV2_URID maxKey = map->map (map->handle, LV2_BUF_SIZE__maxBlockLength);
    const LV2_URID nominalKey = map->map (map->handle, LV2_BUF_SIZE__nominalBlockLength);
    int nominal = 0, maximum = 0;
    for (auto* o = options; o->key != 0 || o->value != nullptr; ++o)
    {
        if (o->context != LV2_OPTIONS_INSTANCE || o->type != intType || o->size != sizeof (int32_t) || o->value == nullptr)
            continue;
        const int32_t value = *static_cast<const int32_t*> (o->value);
        if (o->key == maxKey)
            maximum = value;
        else if (o->key == nominalKey)
            nominal = value;
    }
    return maximum > 0 ? maximum : std::max (nominal, 0);
}

// A parameter's new value as a host's automation sets it, from the audio thread: stored, and
// announced to nobody, since nothing on this side listens.
void automate (juce::AudioProcessorParameter& parameter, float normalisedValue)
{
    parameter.setValue (normalisedValue);
}

class Instance
{
public:
    Instance (double rate, int numChannels, const LV2_Feature* const* features)
        : sampleRate (rate),
          channels (numChannels),
          pieceLength (std::clamp (announcedBlockLength (features) > 0 ? announcedBlockLength (features) : defaultBlockLength,
                                   1, longestPiece))
    {
        // The processor asks which format it runs in (its program name depends on it).
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_LV2;
        processor = std::make_unique<OrvanAudioProcessor>();

        if (! processor->setBusesLayout (OrvanAudioProcessor::layoutFor (numChannels)))
            throw std::runtime_error ("layout refused");

        scratch.setSize (numChannels, pieceLength);
        lastLevel = processor->levelParameter->get();
        lastEnable = processor->enableParameter->get() ? 1.0f : 0.0f;
    }

    void connect (uint32_t port, void* data)
    {
        switch (port)
        {
            case levelPort:   level = static_cast<const float*> (data); return;
            case enablePort:  enable = static_cast<const float*> (data); return;
            case enabledPort: enabled = static_cast<const float*> (data); return;
            case latencyPort: latency = static_cast<float*> (data); return;
            default: break;
        }
        const uint32_t audio = port - firstAudioPort;
        if (audio < (uint32_t) channels)
            inputs[audio] = static_cast<const float*> (data);
        else if (audio < (uint32_t) (2 * channels))
            outputs[audio - (uint32_t) channels] = static_cast<float*> (data);
    }

    void activate()
    {
        processor->setRateAndBufferSizeDetails (sampleRate, pieceLength);
        processor->prepareToPlay (sampleRate, pieceLength);
    }

    void deactivate() { processor->releaseResources(); }

    void run (uint32_t numFrames)
    {
        applyControls();
        const bool bypassed = enabled != nullptr && std::isfinite (*enabled) && *enabled < 0.5f;

        bool connected = true;
        for (int ch = 0; ch < channels; ++ch)
            connected = connected && inputs[ch] != nullptr && outputs[ch] != nullptr;

        for (uint32_t done = 0; connected && done < numFrames;)
        {
            const int n = (int) std::min<uint32_t> (numFrames - done, (uint32_t) pieceLength);

            // The host may hand the same buffer as input and output, or cross them, so each
            // piece is taken in whole before any of it is written back.
            for (int ch = 0; ch < channels; ++ch)
                std::memcpy (scratch.getWritePointer (ch), inputs[ch] + done, sizeof (float) * (size_t) n);

            juce::AudioBuffer<float> piece (scratch.getArrayOfWritePointers(), channels, n);
            if (bypassed)
                processor->processBlockBypassed (piece, midi);
            else
                processor->processBlock (piece, midi);

            for (int ch = 0; ch < channels; ++ch)
                std::memcpy (outputs[ch] + done, scratch.getReadPointer (ch), sizeof (float) * (size_t) n);
            done += (uint32_t) n;
        }

        if (latency != nullptr)
            *latency = (float) processor->getLatencySamples();
    }

private:
    // A port value becomes a parameter value only when the host has moved it: a port left at
    // its published default leaves the processor's own default alone.
    void applyControls()
    {
        if (level != nullptr && std::isfinite (*level) && *level != lastLevel)
        {
            lastLevel = *level;
            auto* parameter = processor->levelParameter;
            automate (*parameter, parameter->convertTo0to1 (std::clamp (lastLevel, orvan::parameters::levelMinimumDb, orvan::parameters::levelMaximumDb)));
        }
        if (enable != nullptr && std::isfinite (*enable) && *enable != lastEnable)
        {
            lastEnable = *enable;
            automate (*processor->enableParameter, lastEnable >= 0.5f ? 1.0f : 0.0f);
        }
    }

    const double sampleRate;
    const int channels;
    const int pieceLength;

    std::unique_ptr<OrvanAudioProcessor> processor;
    juce::AudioBuffer<float> scratch;   // one piece of every channel, sized once
    juce::MidiBuffer midi;              // always empty

    const float* level = nullptr;
    const float* enable = nullptr;
    const float* enabled = nullptr;
    float* latency = nullptr;
    const float* inputs[orvan::parameters::stereoChannels] = {};
    float* outputs[orvan::parameters::stereoChannels] = {};

    float lastLevel = 0.0f;             // the level port's value at the last run, dB
    float lastEnable = 1.0f;            // the switch port's value at the last run
};

template <int numChannels>
LV2_Handle instantiate (const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features)
{
    try
    {
        return new Instance (rate, numChannels, features);
    }
    catch (...)
    {
        return nullptr;
    }
}

template <int numChannels>
constexpr LV2_Descriptor descriptorFor (const char* uri)
{
    return { uri,
             instantiate<numChannels>,
             [] (LV2_Handle h, uint32_t port, void* data) { static_cast<Instance*> (h)->connect (port, data); },
             [] (LV2_Handle h) { static_cast<Instance*> (h)->activate(); },
             [] (LV2_Handle h, uint32_t frames) { static_cast<Instance*> (h)->run (frames); },
             [] (LV2_Handle h) { static_cast<Instance*> (h)->deactivate(); },
             [] (LV2_Handle h) { delete static_cast<Instance*> (h); },
             [] (const char*) -> const void* { return nullptr; } };
}

const LV2_Descriptor stereoDescriptor = descriptorFor<orvan::parameters::stereoChannels> (pluginUri);
const LV2_Descriptor monoDescriptor = descriptorFor<orvan::parameters::monoChannels> (monoPluginUri);
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    switch (index)
    {
        case 0: return &stereoDescriptor;
        case 1: return &monoDescriptor;
        default: return nullptr;
    }
}

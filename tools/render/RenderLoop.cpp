#include "RenderLoop.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>

namespace orvan::render
{
namespace
{
juce::RangedAudioParameter* findParameter (juce::AudioProcessor& processor, const juce::String& id)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (ranged->getParameterID() == id)
                return ranged;
    return nullptr;
}

// As a host's automation writes a parameter: one gesture, one normalised value.
void automate (juce::RangedAudioParameter& parameter, float normalisedValue)
{
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (normalisedValue);
    parameter.endChangeGesture();
}

// The file is read in large pieces whatever the host block size, so small blocks cost no
// extra reads.
class ChunkedReader
{
public:
    ChunkedReader (const Input& input_, int minimumChunk)
        : input (input_), staging (input_.numChannels(), std::max (minimumChunk, 1 << 16))
    {
    }

    // Copies frames [position, position + count) of the input into `destination`.
    bool read (juce::AudioBuffer<float>& destination, juce::int64 position, int count)
    {
        if (position + count > stagedStart + staged)
        {
            stagedStart = position;
            staged = (int) std::min<juce::int64> (staging.getNumSamples(), input.frames() - position);
            if (! input.reader().read (staging.getArrayOfWritePointers(), input.numChannels(), stagedStart, staged))
                return false;
        }
        for (int ch = 0; ch < input.numChannels(); ++ch)
            destination.copyFrom (ch, 0, staging, ch, (int) (position - stagedStart), count);
        return true;
    }

private:
    const Input& input;
    juce::AudioBuffer<float> staging;
    juce::int64 stagedStart = 0;
    int staged = 0;
};
// The delay the processor puts on the audio while switched off: the lookahead, when it keeps
// switched-off audio in time with the limited audio, or none, when it passes it straight
// through. Read from a scratch instance, switched off and prepared like the real one, as
// the position of an impulse sent through it.
int delayWhenOff (const juce::AudioProcessor::BusesLayout& layout, double rate)
{
    std::unique_ptr<juce::AudioProcessor> probe (createPluginFilter());
    auto* enable = findParameter (*probe, "dbEnable");
    if (enable == nullptr || ! probe->setBusesLayout (layout))
        return 0;
    automate (*enable, 0.0f);
    constexpr int blockSize = 4096;
    probe->setRateAndBufferSizeDetails (rate, blockSize);
    probe->prepareToPlay (rate, blockSize);
    const juce::int64 frames = (juce::int64) probe->getLatencySamples() + 1;
    juce::AudioBuffer<float> block (layout.getMainInputChannels(), blockSize);
    juce::MidiBuffer midi;
    int loudest = 0;
    float loudestValue = -1.0f;
    for (juce::int64 position = 0; position < frames; position += blockSize)
    {
        const int n = (int) std::min<juce::int64> (blockSize, frames - position);
        block.clear();
        if (position == 0)
            for (int ch = 0; ch < block.getNumChannels(); ++ch)
                block.setSample (ch, 0, 1.0f);
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), block.getNumChannels(), n);
        probe->processBlock (view, midi);
        for (int i = 0; i < n; ++i)
            if (std::fabs (view.getSample (0, i)) > loudestValue)
            {
                loudestValue = std::fabs (view.getSample (0, i));
                loudest = (int) (position + i);
            }
    }
    probe->releaseResources();
    return loudest;
}
} // namespace

double gainFactor (double gainDb) noexcept
{
    return std::pow (10.0, gainDb / 20.0);
}

std::optional<Measurement> measure (const Input& input, std::string& error)
{
    const int numChannels = input.numChannels();
    constexpr int chunk = 1 << 16;
    ChunkedReader reader (input, chunk);
    juce::AudioBuffer<float> buffer (numChannels, chunk);
    LoudnessMeter meter (numChannels, input.sampleRate());
    for (juce::int64 position = 0; position < input.frames(); position += chunk)
    {
        const int n = (int) std::min<juce::int64> (chunk, input.frames() - position);
        if (! reader.read (buffer, position, n))
        {
            error = input.path().name() + ": read error at frame " + std::to_string (position);
            return std::nullopt;
        }
        for (int i = 0; i < n; ++i)
        {
            for (int ch = 0; ch < numChannels; ++ch)
                meter.add (ch, buffer.getReadPointer (ch)[i]);
            meter.endFrame();
        }
    }
    return meter.result();
}

std::optional<Rendered> renderOnce (const Input& input, const OutputFormat& format, const RenderSettings& settings,
                                    const Path& target, PendingOutput& destination, std::string& error,
                                    const Progress& progress)
{
    const double rate = input.sampleRate();
    const int numChannels = input.numChannels();
    const juce::int64 frames = input.frames();
    const auto& encoding = format.encoding;
    const auto outputName = target.name();

    // The processor, created and set up as a host sets up an insert.
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    auto* enable = findParameter (*processor, "dbEnable");
    auto* level = dynamic_cast<juce::AudioParameterFloat*> (findParameter (*processor, "dbMain"));
    if (enable == nullptr || level == nullptr)
    {
        error = "the processor lacks its parameters";
        return std::nullopt;
    }

    const auto channelSet = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channelSet);
    layout.outputBuses.add (channelSet);
    if (! processor->setBusesLayout (layout))
    {
        error = "the processor refuses the " + channelSet.getDescription().toStdString() + " layout";
        return std::nullopt;
    }

    automate (*enable, settings.enabled ? 1.0f : 0.0f);
    if (settings.levelDb)
        automate (*level, level->convertTo0to1 ((float) *settings.levelDb));

    const int blockSize = settings.blockSize;
    processor->setRateAndBufferSizeDetails (rate, blockSize);
    processor->prepareToPlay (rate, blockSize);

    Rendered rendered;
    auto& report = rendered.report;
    report.inputName = input.path().name();
    report.outputName = outputName;
    report.gainDb = settings.gainDb;
    report.levelDb = (double) level->get();
    report.enabled = enable->getValue() >= 0.5f;
    report.frames = frames;
    report.sampleRate = rate;
    report.numChannels = numChannels;
    report.outputFormat = format.description;
    const int latency = report.enabled ? processor->getLatencySamples() : delayWhenOff (layout, rate);
    report.latencySamples = latency;
    report.compensated = latency > 0 && ! settings.keepLatency;
    const juce::int64 skip = report.compensated ? latency : 0;
    const juce::int64 totalFrames = frames + skip;

    if (! destination.create (target, error))
        return std::nullopt;
    auto writer = createWriter (format, destination, rate, numChannels);
    if (writer == nullptr)
    {
        error = outputName + ": cannot write a " + format.description.toStdString() + " file at this rate";
        return std::nullopt;
    }

    ChunkedReader reader (input, blockSize);
    const double gain = gainFactor (settings.gainDb);
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::AudioBuffer<float> aligned (numChannels, blockSize);   // the driven input that lines up with each output frame
    std::vector<int> encoded ((size_t) (numChannels * blockSize));
    std::vector<const int*> encodedChannels ((size_t) numChannels + 1, nullptr);
    for (int ch = 0; ch < numChannels; ++ch)
        encodedChannels[(size_t) ch] = encoded.data() + ch * blockSize;
    std::vector<std::vector<float>> delayLine ((size_t) numChannels, std::vector<float> ((size_t) latency + 1, 0.0f));
    size_t delayPos = 0;
    juce::MidiBuffer midi;

    LoudnessMeter inputMeter (numChannels, rate);
    rendered.outputMeter = std::make_shared<LoudnessMeter> (numChannels, rate);
    auto& outputMeter = *rendered.outputMeter;
    double minGain = 1.0;
    if (settings.plot)
        rendered.plot = std::make_unique<PlotData> (plotColumns, frames);

    const double started = juce::Time::getMillisecondCounterHiRes();
    int lastPermille = -1;

    for (juce::int64 position = 0; position < totalFrames;)
    {
        const int n = (int) std::min<juce::int64> (blockSize, totalFrames - position);
        const int fromFile = (int) juce::jlimit<juce::int64> (0, n, frames - position);

        buffer.clear();
        if (fromFile > 0 && ! reader.read (buffer, position, fromFile))
        {
            error = input.path().name() + ": read error at frame " + std::to_string (position);
            return std::nullopt;
        }

        if (settings.measureInput)
            for (int i = 0; i < fromFile; ++i)
            {
                for (int ch = 0; ch < numChannels; ++ch)
                    inputMeter.add (ch, buffer.getReadPointer (ch)[i]);
                inputMeter.endFrame();
            }

        for (int ch = 0; ch < numChannels; ++ch)
        {
            float* in = buffer.getWritePointer (ch);
            float* al = aligned.getWritePointer (ch);
            auto& line = delayLine[(size_t) ch];
            size_t pos = delayPos;
            for (int i = 0; i < n; ++i)
            {
                in[i] = (float) ((double) in[i] * gain);
                line[pos] = in[i];
                pos = pos + 1 == line.size() ? 0 : pos + 1;
                al[i] = line[pos];
            }
        }
        delayPos = (delayPos + (size_t) n) % delayLine[0].size();

        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), numChannels, n);
        processor->processBlock (block, midi);

        // Output frames [first, n) of this block go to the file; output frame i lines up
        // with input frame position + i - latency.
        const int first = (int) juce::jlimit<juce::int64> (0, n, skip - position);
        const int count = (int) std::min<juce::int64> (n - first, frames - std::max<juce::int64> (0, position + first - skip));
        if (count > 0)
        {
            float* stored[2] {};
            float storedValues[2] {};
            for (int ch = 0; ch < numChannels; ++ch)
                stored[ch] = buffer.getWritePointer (ch, first);

            for (int i = 0; i < count; ++i)
            {
                float outLow = 0.0f, outHigh = 0.0f, inLow = 0.0f, inHigh = 0.0f;
                double frameGain = 1.0;
                const juce::int64 inputFrame = position + first + i - latency;
                for (int ch = 0; ch < numChannels; ++ch)
                {
                    const float raw = stored[ch][i];
                    float value = raw;
                    if (! encoding.isFloat)
                    {
                        encoded[(size_t) (ch * blockSize + i)] = encoding.encode (raw, storedValues[ch]);
                        value = storedValues[ch];
                    }
                    outputMeter.add (ch, value);

                    const float in = aligned.getReadPointer (ch)[first + i];
                    // The processor scales whole half-waves, so out / in is the gain it applied.
                    if (inputFrame >= 0 && std::fabs (in) > 1.0e-5f)
                        frameGain = std::min (frameGain, std::fabs ((double) raw / (double) in));
                    outLow = std::min (outLow, value);
                    outHigh = std::max (outHigh, value);
                    inLow = std::min (inLow, in);
                    inHigh = std::max (inHigh, in);
                }
                outputMeter.endFrame();
                minGain = std::min (minGain, frameGain);
                if (rendered.plot != nullptr && inputFrame >= 0)
                    rendered.plot->add (inputFrame, inLow, inHigh, outLow, outHigh, frameGain);
            }

            const bool written = encoding.isFloat
                                     ? writer->writeFromFloatArrays (const_cast<const float**> (stored), numChannels, count)
                                     : writer->write (const_cast<const int**> (encodedChannels.data()), count);
            if (! written || destination.failed())
            {
                error = outputName + ": write error (disk full?)";
                return std::nullopt;
            }
        }

        position += n;

        if (progress)
        {
            const int permille = (int) (position * 1000 / totalFrames);
            if (permille != lastPermille)
            {
                lastPermille = permille;
                progress (permille / 1000.0);
            }
        }
    }

    processor->releaseResources();

    // The writer completes the header as it goes; only then can the file's status tell.
    writer.reset();
    if (! destination.finish (error))
        return std::nullopt;

    report.seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    report.realtimeFactor = report.seconds > 0.0 ? (double) frames / rate / report.seconds : 0.0;
    if (settings.measureInput)
        report.input = inputMeter.result();
    report.output = outputMeter.result();
    report.maxGainReductionDb = minGain < 1.0 && minGain > 0.0 ? -20.0 * std::log10 (minGain) : 0.0;
    return rendered;
}
} // namespace orvan::render

#include "RenderLoop.h"

#include "Pipeline.h"
#include "PluginParameters.h"
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>

namespace orvan::render
{
namespace
{
// The processor's parameters, found by ID as a host finds them, or null.
juce::RangedAudioParameter* findParameter (juce::AudioProcessor& processor, const juce::String& id)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (ranged->getParameterID() == id)
                return ranged;
    return nullptr;
}

juce::RangedAudioParameter* enableParameter (juce::AudioProcessor& processor)
{
    return findParameter (processor, orvan::parameters::enableId);
}

juce::AudioParameterFloat* levelParameter (juce::AudioProcessor& processor)
{
    return dynamic_cast<juce::AudioParameterFloat*> (findParameter (processor, orvan::parameters::levelId));
}

// Frames pass between the stages in pieces of this many, whatever the host's block size;
// each stream holds a few pieces, so the memory is small and fixed however long the file.
constexpr int pieceFrames = 16384;
constexpr int piecesPerStream = 4;

// A run of frames of every channel.
struct Frames
{
    juce::AudioBuffer<float> audio;
    int count = 0;
};

// The processor's input as driven (after the gain) and its output, for the same frames.
struct Limited
{
    juce::AudioBuffer<float> driven, limited;
    int count = 0;
};

// Output frames as the file stores them: the values, which the meters read, and for an
// integer format the integers the writer takes.
struct Encoded
{
    juce::AudioBuffer<float> stored;
    std::vector<int> integers;   // channel after channel, pieceFrames each
    int count = 0;
};

// Reads frames [0, total) of the input into `stream`, silence past the input's end.
void readInput (Pipeline& pipeline, Pipeline::Stream<Frames>& stream, const Input& input, juce::int64 total)
{
    for (juce::int64 position = 0; position < total;)
    {
        auto* piece = stream.acquire();
        if (piece == nullptr)
            return;
        const int n = (int) std::min<juce::int64> (pieceFrames, total - position);
        const int fromFile = (int) juce::jlimit<juce::int64> (0, n, input.frames() - position);
        if (fromFile > 0 && ! input.reader().read (piece->audio.getArrayOfWritePointers(), input.numChannels(), position, fromFile))
        {
            pipeline.fail (input.path().name() + ": read error at frame " + std::to_string (position));
            return;
        }
        for (int ch = 0; ch < input.numChannels(); ++ch)
            piece->audio.clear (ch, fromFile, n - fromFile);
        piece->count = n;
        stream.publish (piece);
        position += n;
    }
    stream.finish();
}

// A meter beside a stream, reading each piece's `audio`: its loudness and its peaks each on
// a thread of their own.
template <typename Piece>
void meterBeside (Pipeline::Stream<Piece>& stream, int firstConsumer, LoudnessMeter& meter, juce::AudioBuffer<float> Piece::*audio)
{
    stream.consume (firstConsumer, [&meter, audio] (Piece& piece) { meter.addLoudness ((piece.*audio).getArrayOfReadPointers(), piece.count); });
    if (meter.measuresPeaks())
        stream.consume (firstConsumer + 1, [&meter, audio] (Piece& piece) { meter.addPeaks ((piece.*audio).getArrayOfReadPointers(), piece.count); });
}

// How many consumers meterBeside adds to a stream.
int meterConsumers (const LoudnessMeter& meter)
{
    return meter.measuresPeaks() ? 2 : 1;
}

// Frames of a stream taken in runs of any length.
class FramesIn
{
public:
    FramesIn (Pipeline::Stream<Frames>& stream_, int consumer_) : stream (stream_), consumer (consumer_) {}
    ~FramesIn()
    {
        if (current != nullptr)
            stream.release (consumer);
    }

    // Copies the next `count` frames into `destination`; false when the stream ends first.
    bool take (juce::AudioBuffer<float>& destination, int count)
    {
        for (int done = 0; done < count;)
        {
            if (current == nullptr || used == current->count)
            {
                if (current != nullptr)
                    stream.release (consumer);
                current = stream.next (consumer);
                used = 0;
                if (current == nullptr)
                    return false;
            }
            const int n = std::min (count - done, current->count - used);
            for (int ch = 0; ch < destination.getNumChannels(); ++ch)
                destination.copyFrom (ch, done, current->audio, ch, used, n);
            done += n;
            used += n;
        }
        return true;
    }

private:
    Pipeline::Stream<Frames>& stream;
    int consumer;
    Frames* current = nullptr;
    int used = 0;
};

// Runs of driven and limited frames gathered into whole pieces of a stream.
class LimitedOut
{
public:
    explicit LimitedOut (Pipeline::Stream<Limited>& stream_) : stream (stream_) {}

    // False when the pipeline has stopped.
    bool put (const juce::AudioBuffer<float>& driven, const juce::AudioBuffer<float>& limited, int count)
    {
        for (int done = 0; done < count;)
        {
            if (current == nullptr)
            {
                current = stream.acquire();
                if (current == nullptr)
                    return false;
                current->count = 0;
            }
            const int n = std::min (count - done, pieceFrames - current->count);
            for (int ch = 0; ch < driven.getNumChannels(); ++ch)
            {
                current->driven.copyFrom (ch, current->count, driven, ch, done, n);
                current->limited.copyFrom (ch, current->count, limited, ch, done, n);
            }
            current->count += n;
            done += n;
            if (current->count == pieceFrames)
            {
                stream.publish (current);
                current = nullptr;
            }
        }
        return true;
    }

    void finish()
    {
        if (current != nullptr)
            stream.publish (current);
        current = nullptr;
        stream.finish();
    }

private:
    Pipeline::Stream<Limited>& stream;
    Limited* current = nullptr;
};

// Lines the output up with the driven input, follows the gain the processor applied (for the
// report and the plot), and encodes the frames that go to the file. Output frame i of the
// processor lines up with driven frame i - latency; the first `skip` output frames (the
// lookahead, when compensated) and any past the input's length stay out of the file.
class OutputStage
{
public:
    OutputStage (int numChannels_, int latency_, juce::int64 skip_, juce::int64 frames_, const Encoding& encoding_, PlotData* plot_)
        : numChannels (numChannels_), latency (latency_), skip (skip_), frames (frames_), encoding (encoding_), plot (plot_),
          driven ((size_t) numChannels_, std::vector<float> ((size_t) (latency_ + pieceFrames), 0.0f))
    {
    }

    // The part of a piece of `n` frames, starting at the processor's next frame, that goes to
    // the file: [first, first + count). Mono and stereo only, as the processor takes.
    int framesToFile (int n, int& first) const
    {
        first = (int) juce::jlimit<juce::int64> (0, n, skip - position);
        return (int) std::max<juce::int64> (0, std::min<juce::int64> (n - first, frames - std::max<juce::int64> (0, position + first - skip)));
    }

    // Takes in a piece's driven frames: driven[ch][latency + i] holds its frame i, and
    // driven[ch][i] the frame that lines up with its output frame i.
    void begin (const Limited& piece)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            std::copy_n (piece.driven.getReadPointer (ch), piece.count, driven[(size_t) ch].data() + latency);
    }

    void process (const Limited& piece, int first, int count, Encoded& out)
    {

        const float* raw[maxChannels] {};
        const float* stored[maxChannels] {};
        const float* in[maxChannels] {};
        for (int ch = 0; ch < numChannels; ++ch)
        {
            raw[ch] = piece.limited.getReadPointer (ch, first);
            float* values = out.stored.getWritePointer (ch);
            stored[ch] = values;
            in[ch] = driven[(size_t) ch].data() + first;
            if (encoding.isFloat)
            {
                std::copy_n (raw[ch], count, values);
            }
            else
            {
                int* integers = out.integers.data() + ch * pieceFrames;
                for (int i = 0; i < count; ++i)
                    integers[i] = encoding.encode (raw[ch][i], values[i]);
            }
        }
        out.count = count;

        // Output frames before the first input frame have no gain to follow.
        const int followed = (int) std::max<juce::int64> (0, latency - position - first);
        if (plot == nullptr)
            followGain (raw, in, followed, count);
        else
            followGainAndPlot (raw, stored, in, followed, count, position + first - latency);
    }

private:
    // The processor scales whole half-waves, so out / in is the gain it applied to a frame
    // (the smallest over its channels). Only the smallest of all counts for the report:
    // a ratio that cannot be below it (with a margin for rounding) needs no division.
    void followGain (const float* const* raw, const float* const* in, int start, int count)
    {
        for (int i = start; i < count; ++i)
            for (int ch = 0; ch < numChannels; ++ch)
            {
                const double input = std::fabs ((double) in[ch][i]);
                if (input > (double) 1.0e-5f && std::fabs ((double) raw[ch][i]) < input * minGain * (1.0 + 1.0e-12))
                    minGain = std::min (minGain, std::fabs ((double) raw[ch][i] / (double) in[ch][i]));
            }
    }

    // The same, and the plot's envelopes and gain of every frame.
    void followGainAndPlot (const float* const* raw, const float* const* stored, const float* const* in, int start, int count,
                            juce::int64 inputFrameAtZero)
    {
        for (int i = start; i < count; ++i)
        {
            float outLow = 0.0f, outHigh = 0.0f, inLow = 0.0f, inHigh = 0.0f;
            double frameGain = 1.0;
            for (int ch = 0; ch < numChannels; ++ch)
            {
                const float value = stored[ch][i], input = in[ch][i];
                if (std::fabs (input) > 1.0e-5f)
                    frameGain = std::min (frameGain, std::fabs ((double) raw[ch][i] / (double) input));
                outLow = std::min (outLow, value);
                outHigh = std::max (outHigh, value);
                inLow = std::min (inLow, input);
                inHigh = std::max (inHigh, input);
            }
            minGain = std::min (minGain, frameGain);
            plot->add (inputFrameAtZero + i, inLow, inHigh, outLow, outHigh, frameGain);
        }
    }

public:
    // Moves on past a piece of `n` frames: its last `latency` driven frames line up with the
    // next piece's first output frames.
    void advance (int n)
    {
        for (auto& channel : driven)
            std::copy_n (channel.data() + n, latency, channel.data());
        position += n;
    }

    // The smallest gain the processor applied to any frame (1: none).
    double smallestGain() const { return minGain; }

    static constexpr int maxChannels = 2;

private:
    const int numChannels, latency;
    const juce::int64 skip, frames;
    const Encoding& encoding;
    PlotData* const plot;
    std::vector<std::vector<float>> driven;   // per channel: `latency` frames of the past, then the piece
    juce::int64 position = 0;                 // the processor's frame that starts the next piece
    double minGain = 1.0;
};

// The delay the processor puts on the audio while switched off: the lookahead, when it keeps
// switched-off audio in time with the limited audio, or none, when it passes it straight
// through. Read from a scratch instance, switched off and prepared like the real one, as
// the position of an impulse sent through it.
int delayWhenOff (const juce::AudioProcessor::BusesLayout& layout, double rate)
{
    std::unique_ptr<juce::AudioProcessor> probe (createPluginFilter());
    auto* enable = enableParameter (*probe);
    if (enable == nullptr || ! probe->setBusesLayout (layout))
        return 0;
    automateParameter (*enable, 0.0f);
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
// The processor, created and set up as a host sets up an insert: the layout, the parameters
// as automation writes them, the rate and the block size. Null, with the reason, if it
// cannot be.
std::unique_ptr<juce::AudioProcessor> prepareProcessor (int numChannels, double rate, const RenderSettings& settings,
                                                        juce::AudioProcessor::BusesLayout& layout, std::string& error)
{
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    auto* enable = enableParameter (*processor);
    auto* level = levelParameter (*processor);
    if (enable == nullptr || level == nullptr)
    {
        error = "the processor lacks its parameters";
        return nullptr;
    }

    layout = OrvanAudioProcessor::layoutFor (numChannels);
    if (! processor->setBusesLayout (layout))
    {
        error = "the processor refuses the " + layout.getMainInputChannelSet().getDescription().toStdString() + " layout";
        return nullptr;
    }

    automateParameter (*enable, settings.enabled ? 1.0f : 0.0f);
    if (settings.levelDb)
        automateParameter (*level, level->convertTo0to1 ((float) *settings.levelDb));

    processor->setRateAndBufferSizeDetails (rate, settings.blockSize);
    processor->prepareToPlay (rate, settings.blockSize);
    return processor;
}

// What the report says of the render before it runs: the files, the settings as the
// processor holds them, and the delay it puts on the audio.
void describe (Report& report, const Input& input, const OutputFormat& format, const Path& target,
               const RenderSettings& settings, juce::AudioProcessor& processor, const juce::AudioProcessor::BusesLayout& layout)
{
    report.inputName = input.path().name();
    report.outputName = target.name();
    report.gainDb = settings.gainDb;
    report.levelDb = (double) levelParameter (processor)->get();
    report.enabled = enableParameter (processor)->getValue() >= 0.5f;
    report.frames = input.frames();
    report.sampleRate = input.sampleRate();
    report.numChannels = input.numChannels();
    report.outputFormat = format.description;
    const int latency = report.enabled ? processor.getLatencySamples() : delayWhenOff (layout, input.sampleRate());
    report.latencySamples = latency;
    report.compensated = latency > 0 && ! settings.keepLatency;
}

// The output stage on a thread of its own, from the limited pieces to the encoded ones.
void runOutputStage (Pipeline& pipeline, Pipeline::Stream<Limited>& limited, Pipeline::Stream<Encoded>& encoded, OutputStage& stage)
{
    pipeline.run ([&]
    {
        while (auto* piece = limited.next (0))
        {
            stage.begin (*piece);
            int first = 0;
            const int count = stage.framesToFile (piece->count, first);
            if (count > 0)
            {
                auto* out = encoded.acquire();
                if (out == nullptr)
                    return;
                stage.process (*piece, first, count, *out);
                encoded.publish (out);
            }
            stage.advance (piece->count);
            limited.release (0);
        }
        encoded.finish();
    });
}

// The writer on a thread of its own, as the first consumer of the encoded pieces.
void runWriter (Pipeline& pipeline, Pipeline::Stream<Encoded>& encoded, juce::AudioFormatWriter& writer,
                PendingOutput& destination, const Encoding& encoding, int numChannels, const std::string& outputName)
{
    std::vector<const int*> integerChannels ((size_t) numChannels + 1, nullptr);
    encoded.consume (0, [&pipeline, &writer, &destination, &encoding, numChannels, outputName, integerChannels] (Encoded& piece) mutable
    {
        if (pipeline.failed())
            return;
        bool written = false;
        if (encoding.isFloat)
        {
            written = writer.writeFromFloatArrays (piece.stored.getArrayOfReadPointers(), numChannels, piece.count);
        }
        else
        {
            for (int ch = 0; ch < numChannels; ++ch)
                integerChannels[(size_t) ch] = piece.integers.data() + ch * pieceFrames;
            written = writer.write (integerChannels.data(), piece.count);
        }
        if (! written || destination.failed())
            pipeline.fail (outputName + ": write error (disk full?)");
    });
}

// The processor, driven as a host drives it: the gain plug-in in front of it, then the same
// blocks, in order, on this thread. Stops early if the pipeline does.
void driveProcessor (juce::AudioProcessor& processor, const RenderSettings& settings, int numChannels, juce::int64 totalFrames,
                     Pipeline::Stream<Frames>& source, Pipeline::Stream<Limited>& limited, const Progress& progress)
{
    const int blockSize = settings.blockSize;
    const double gain = gainFactor (settings.gainDb);
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::AudioBuffer<float> driven (numChannels, blockSize);
    juce::MidiBuffer midi;
    FramesIn in (source, 0);
    LimitedOut out (limited);
    int lastPermille = -1;

    for (juce::int64 position = 0; position < totalFrames;)
    {
        const int n = (int) std::min<juce::int64> (blockSize, totalFrames - position);
        if (! in.take (buffer, n))
            break;
        for (int ch = 0; ch < numChannels; ++ch)
        {
            float* samples = buffer.getWritePointer (ch);
            for (int i = 0; i < n; ++i)
                samples[i] = (float) ((double) samples[i] * gain);
            driven.copyFrom (ch, 0, buffer, ch, 0, n);
        }

        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), numChannels, n);
        processor.processBlock (block, midi);
        if (! out.put (driven, buffer, n))
            break;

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
    out.finish();
}

// The output file created for `target` and a writer of `format` onto it; or null, with the
// reason.
std::unique_ptr<juce::AudioFormatWriter> createOutput (const OutputFormat& format, const Path& target,
                                                      PendingOutput& destination, double rate, int numChannels,
                                                      std::string& error)
{
    if (! destination.create (target, error))
        return nullptr;
    auto writer = createWriter (format, destination, rate, numChannels);
    if (writer == nullptr)
        error = target.name() + ": cannot write a " + format.description.toStdString() + " file at this rate";
    return writer;
}

// Everything the stages of one render read, drive, write or measure. It all outlives them.
struct Stages
{
    const Input& input;
    juce::int64 totalFrames;   // driven through the processor: the input's, and the lookahead taken out after
    const RenderSettings& settings;
    juce::AudioProcessor& processor;
    OutputStage& outputStage;
    juce::AudioFormatWriter& writer;
    PendingOutput& destination;
    const Encoding& encoding;
    std::string outputName;
    LoudnessMeter& inputMeter;
    LoudnessMeter& outputMeter;
};

// Reading with the input's meter beside it, the processor on this thread, the output stage,
// and the writer with the output's meter beside it: a pipeline of streams of pieces (see
// Pipeline.h), each stage on a thread of its own, so that two cores share the work while the
// processor sees exactly what a host would give it. Returns the failure, or empty.
std::string runStages (const Stages& stages, const Progress& progress)
{
    const int numChannels = stages.input.numChannels();
    const bool measureInput = stages.settings.measureInput;
    Pipeline pipeline;
    auto& source = pipeline.stream<Frames> (piecesPerStream, 1 + (measureInput ? meterConsumers (stages.inputMeter) : 0),
                                            [&] { return Frames { juce::AudioBuffer<float> (numChannels, pieceFrames) }; });
    auto& limited = pipeline.stream<Limited> (piecesPerStream, 1,
                                              [&] { return Limited { juce::AudioBuffer<float> (numChannels, pieceFrames),
                                                                     juce::AudioBuffer<float> (numChannels, pieceFrames) }; });
    auto& encoded = pipeline.stream<Encoded> (piecesPerStream, 1 + meterConsumers (stages.outputMeter),
                                              [&]
                                              {
                                                  return Encoded { juce::AudioBuffer<float> (numChannels, pieceFrames),
                                                                   std::vector<int> ((size_t) (numChannels * pieceFrames)) };
                                              });

    pipeline.run ([&] { readInput (pipeline, source, stages.input, stages.totalFrames); });
    if (measureInput)
        meterBeside (source, 1, stages.inputMeter, &Frames::audio);
    runOutputStage (pipeline, limited, encoded, stages.outputStage);
    runWriter (pipeline, encoded, stages.writer, stages.destination, stages.encoding, numChannels, stages.outputName);
    meterBeside (encoded, 1, stages.outputMeter, &Encoded::stored);

    driveProcessor (stages.processor, stages.settings, numChannels, stages.totalFrames, source, limited, progress);
    return pipeline.join();
}

// The deepest gain reduction in dB from the smallest gain applied (1: none).
double reductionDb (double minGain)
{
    return minGain < 1.0 && minGain > 0.0 ? -20.0 * std::log10 (minGain) : 0.0;
}
} // namespace

double gainFactor (double gainDb) noexcept
{
    return std::pow (10.0, gainDb / 20.0);
}

std::optional<Measurement> measure (const Input& input, std::string& error)
{
    const int numChannels = input.numChannels();
    LoudnessMeter meter (numChannels, input.sampleRate());

    Pipeline pipeline;
    auto& source = pipeline.stream<Frames> (piecesPerStream, meterConsumers (meter),
                                            [&] { return Frames { juce::AudioBuffer<float> (numChannels, pieceFrames) }; });
    meterBeside (source, 0, meter, &Frames::audio);
    readInput (pipeline, source, input, input.frames());
    error = pipeline.join();
    if (! error.empty())
        return std::nullopt;
    return meter.result();
}

std::optional<Rendered> renderOnce (const Input& input, const OutputFormat& format, const RenderSettings& settings,
                                    const Path& target, PendingOutput& destination, std::string& error,
                                    const Progress& progress)
{
    const double rate = input.sampleRate();
    const int numChannels = input.numChannels();
    const juce::int64 frames = input.frames();

    juce::AudioProcessor::BusesLayout layout;
    const auto processor = prepareProcessor (numChannels, rate, settings, layout, error);
    if (processor == nullptr)
        return std::nullopt;

    Rendered rendered;
    auto& report = rendered.report;
    describe (report, input, format, target, settings, *processor, layout);
    const int latency = report.latencySamples;
    const juce::int64 skip = report.compensated ? latency : 0;

    auto writer = createOutput (format, target, destination, rate, numChannels, error);
    if (writer == nullptr)
        return std::nullopt;

    LoudnessMeter inputMeter (numChannels, rate, settings.metering);
    rendered.outputMeter = std::make_shared<LoudnessMeter> (numChannels, rate, settings.metering);
    if (settings.plot)
        rendered.plot = std::make_unique<PlotData> (plotColumns, frames);
    OutputStage outputStage (numChannels, latency, skip, frames, format.encoding, rendered.plot.get());

    const double started = juce::Time::getMillisecondCounterHiRes();
    error = runStages ({ input, frames + skip, settings, *processor, outputStage, *writer, destination, format.encoding,
                         target.name(), inputMeter, *rendered.outputMeter },
                       progress);
    processor->releaseResources();
    if (! error.empty())
        return std::nullopt;

    // The writer completes the header as it goes; only then can the file's status tell.
    writer.reset();
    if (! destination.finish (error))
        return std::nullopt;

    report.seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    report.realtimeFactor = report.seconds > 0.0 ? (double) frames / rate / report.seconds : 0.0;
    if (settings.measureInput)
        report.input = inputMeter.result();
    report.output = rendered.outputMeter->result();
    report.maxGainReductionDb = reductionDb (outputStage.smallestGain());
    return rendered;
}
} // namespace orvan::render

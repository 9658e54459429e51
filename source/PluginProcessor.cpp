#include "PluginProcessor.h"

#include "DSP.h"
#include "PluginEditor.h"
#include "PluginParameters.h"

#include <cmath>
#include <cstring>

namespace
{
namespace params = orvan::parameters;

constexpr const char* stateTag = "MYPLUGINSETTINGS";
// A saved state names each value by its parameter's ID.
constexpr const char* enableAttribute = params::enableId;
constexpr const char* levelAttribute = params::levelId;
constexpr juce::uint32 stateMagic = 0x21324356; // "VC2!" read as a little-endian integer

// A saved state is one flat element, and these kinds of text make the framework's XML
// parser take the host down, so they are refused before the parser sees them:
// - deep nesting: the parser descends one call per level (and frees the parsed tree the
//   same way), so a blob nested some hundred thousand levels deep overflows the stack.
//   Every level needs a '<' of its own, so a cap on their count caps the depth, whatever
//   quotes, comments or stray closing marks stand around them.
// - a processing instruction inside an element followed by text: the parser skips the
//   instruction, finds text, steps back to read it, meets the instruction again and loops
//   for ever. Only a leading instruction (the declaration) is let through.
// - a document type: entities that refer to each other send the parser's expansion into
//   an endless loop. Markup declarations ("<!" and a letter) are refused; comments and
//   character data ("<!--", "<![CDATA[") are not.
// - a numeric character reference that is beyond Unicode or not closed by ';': the parser
//   writes whatever number comes out as UTF-8, which its own reader then runs past, and
//   steps over the closing mark without looking, also when the text ends there.
// - any other reference: the parser takes an unknown name up to the next ';' and, when it
//   starts with '<', parses it again as markup from a copy that may end inside a character
//   reference, which it then reads past. Only the five predefined entities and numeric
//   references are let through; nothing else appears in a state the framework writes.
constexpr int mostMarkupInAState = 256;

// Whether the digits after "&#" (decimal, or hexadecimal after an x) name a character and
// are closed by ';'.
bool namesACharacter (juce::CharPointer_UTF8 p)
{
    const bool hex = *p == 'x' || *p == 'X';
    if (hex)
        ++p;
    juce::int64 value = 0;
    for (int digits = 0;; ++p, ++digits)
    {
        const auto c = *p;
        const int digit = hex ? juce::CharacterFunctions::getHexDigitValue (c)
                              : (c >= '0' && c <= '9' ? (int) (c - '0') : -1);
        if (digit < 0)
            return digits > 0 && c == ';';
        value = value * (hex ? 16 : 10) + digit;
        if (value > 0x10ffff)
            return false;
    }
}

// Whether the text after a '&' is a reference the parser reads safely: a character by
// number, or one of the five entities XML predefines (in any case, as the parser takes them).
bool isSafeReference (juce::CharPointer_UTF8 p)
{
    if (*p == '#')
        return namesACharacter (p + 1);
    for (const char* name : { "amp;", "lt;", "gt;", "quot;", "apos;" })
        if (p.compareIgnoreCaseUpTo (juce::CharPointer_ASCII (name), (int) std::strlen (name)) == 0)
            return true;
    return false;
}

bool isSafeToParse (const juce::String& text)
{
    auto p = text.getCharPointer();
    p.incrementToEndOfWhitespace();
    if (p[0] == '<' && p[1] == '?')
        p += 2;

    int markup = 0;
    for (; ! p.isEmpty(); ++p)
    {
        if (*p == '&' && ! isSafeReference (p + 1))
            return false;
        if (*p != '<')
            continue;
        if (p[1] == '?' || (p[1] == '!' && juce::CharacterFunctions::isLetter (p[2]))
            || ++markup > mostMarkupInAState)
            return false;
    }
    return true;
}

// The XML text of a state blob: the header's length, cut to the bytes that are there, or
// nothing when the blob is too short, has another magic, a length of 0 or less, or bytes
// that are not UTF-8.
juce::String stateText (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 9 || juce::ByteOrder::littleEndianInt (data) != stateMagic)
        return {};
    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (length <= 0)
        return {};
    // The framework steps through UTF-8 by the count its lead bytes announce, so a text cut
    // inside a sequence (or one with stray lead bytes) would be read past its end by the
    // parser; such bytes are no text that Orvan ever wrote.
    const auto* text = static_cast<const char*> (data) + 8;
    const int textLength = juce::jmin (sizeInBytes - 8, length);
    if (! juce::CharPointer_UTF8::isValidString (text, textLength))
        return {};
    return juce::String::fromUTF8 (text, textLength);
}
} // namespace

HostPolicy HostPolicy::forHost (const juce::PluginHostType& host)
{
    HostPolicy policy;
    policy.latencyExempt = host.isAbletonLive() || host.isCubase() || host.isNuendo()
                           || host.isWavelab() || host.isDaVinciResolve();
    policy.bitwig = host.isBitwigStudio();
    return policy;
}

HostPolicy HostPolicy::forRunningHost()
{
    return forHost (juce::PluginHostType());
}

OrvanAudioProcessor::OrvanAudioProcessor()
    : OrvanAudioProcessor (HostPolicy::forRunningHost())
{
}

OrvanAudioProcessor::OrvanAudioProcessor (HostPolicy policy)
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", channelSetFor (params::stereoChannels), true)
                          .withOutput ("Output", channelSetFor (params::stereoChannels), true)),
      dsp (std::make_unique<CDSP>()),
      hostPolicy (policy)
{
    enableParameter = new juce::AudioParameterBool (juce::ParameterID { params::enableId, params::idVersion },
                                                    params::enableName, params::enableDefault);
    addParameter (enableParameter);

    levelParameter = new juce::AudioParameterFloat (
        juce::ParameterID { params::levelId, params::idVersion }, params::levelName,
        juce::NormalisableRange<float> (params::levelMinimumDb, params::levelMaximumDb, params::levelStepDb, 1.0f, false),
        params::levelDefaultDb,
        juce::AudioParameterFloatAttributes().withCategory (juce::AudioProcessorParameter::genericParameter));
    addParameter (levelParameter);
}

OrvanAudioProcessor::~OrvanAudioProcessor() = default;

const juce::String OrvanAudioProcessor::getName() const
{
    return "Orvan";
}

const juce::String OrvanAudioProcessor::getProgramName (int)
{
    // Steinberg's validator rejects an empty program name, and the VST3 wrapper publishes
    // our one program as a program list.
    return wrapperType == wrapperType_VST3 ? "Default" : juce::String();
}

namespace
{
// A length in samples truncated to a whole count: 0 for a negative or NaN length, the
// largest int for one beyond it (an absurd rate must not overflow).
int wholeSamples (double samples)
{
    if (! (samples >= 0.0))
        return 0;
    return samples < (double) std::numeric_limits<int>::max() ? (int) samples
                                                               : std::numeric_limits<int>::max();
}
} // namespace

int OrvanAudioProcessor::lookaheadFor (double sampleRate)
{
    return wholeSamples (sampleRate * params::lookaheadMs / 1000.0);
}

int OrvanAudioProcessor::crossfadeFor (double sampleRate)
{
    // Long enough that a switch mid-note makes no click, short enough (well under 10 ms)
    // that the change is heard where it was made.
    return juce::jmax (1, wholeSamples (sampleRate * 5.0 / 1000.0));
}

void OrvanAudioProcessor::PlainDelay::reset (int newLength)
{
    // As with the engine's rings: the length is recorded only once both lines exist.
    length = 0;
    position = 0;
    left.reset();
    right.reset();
    const int n = juce::jmax (1, newLength);
    left.reset (new double[(size_t) n]());
    right.reset (new double[(size_t) n]());
    length = n;
}

void OrvanAudioProcessor::PlainDelay::write (const double* l, const double* r, int n) noexcept
{
    // Of a block longer than the line only its last `length` samples stay; the position
    // ends where writing every sample in turn would leave it.
    const int skip = n > length ? n - length : 0;
    position = (int) (((juce::int64) position + skip) % length);
    for (int done = skip; done < n;)
    {
        const int chunk = juce::jmin (n - done, length - position);
        std::memcpy (left.get() + position, l + done, (size_t) chunk * sizeof (double));
        std::memcpy (right.get() + position, r + done, (size_t) chunk * sizeof (double));
        done += chunk;
        position += chunk;
        if (position == length)
            position = 0;
    }
}

bool OrvanAudioProcessor::canProcess() const noexcept
{
    return prepared && dsp->isReady();
}

void OrvanAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const double previousRate = lastSampleRate;
    lastSampleRate = sampleRate;

    // Bitwig prepares again at the same rate while playing; the running limiter keeps its state.
    if (isBitwig && sampleRate == previousRate)
        return;

    lookaheadSamples = lookaheadFor (sampleRate);
    crossfadeSamples = crossfadeFor (sampleRate);
    prepared = false;
    try
    {
        dsp->Reset (lookaheadSamples);
        dry.reset (lookaheadSamples);
        doubleBuffer.setSize (juce::jmax (2, getTotalNumInputChannels(), getTotalNumOutputChannels()),
                              juce::jmax (1, maximumExpectedSamplesPerBlock), false, true, false);
        prepared = true;
    }
    catch (const std::exception&)
    {
        // Out of memory, or a rate so absurd that no ring fits: the host keeps running and
        // hears its audio untouched, with no latency, rather than losing the process.
    }

    // The switch's current position holds from the first sample on; only a change fades.
    crossfadePosition = isEnabled() ? crossfadeSamples : 0;

    // A ring too short to analyse passes audio through undelayed, so it reports no latency.
    if (! hostPolicy.latencyExempt)
        setLatencySamples (canProcess() ? lookaheadSamples : 0);

    // A failed prepare is tried again in full next time, even in Bitwig at the same rate.
    isBitwig = prepared && hostPolicy.bitwig;
}

void OrvanAudioProcessor::releaseResources()
{
    if (hostPolicy.bitwig || getLatencySamples() == 0)
        return;
    if (hostPolicy.latencyExempt)
        return;
    setLatencySamples (0);
}

juce::AudioChannelSet OrvanAudioProcessor::channelSetFor (int numChannels)
{
    if (numChannels == params::monoChannels)
        return juce::AudioChannelSet::mono();
    if (numChannels == params::stereoChannels)
        return juce::AudioChannelSet::stereo();
    return juce::AudioChannelSet::disabled();
}

juce::AudioProcessor::BusesLayout OrvanAudioProcessor::layoutFor (int numChannels)
{
    const auto set = numChannels == params::monoChannels ? channelSetFor (params::monoChannels)
                                                          : channelSetFor (params::stereoChannels);
    BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    return layout;
}

bool OrvanAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    if (output != channelSetFor (params::monoChannels) && output != channelSetFor (params::stereoChannels))
        return false;
    return layouts.getMainInputChannelSet() == output;
}

void OrvanAudioProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
{
    process (buffer, isEnabled());
}

void OrvanAudioProcessor::processBlockBypassed (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
{
    process (buffer, false);
}

void OrvanAudioProcessor::process (juce::AudioBuffer<double>& buffer, bool wantLimited) noexcept
{
    // Before any prepare, after one that failed, or at a rate too low for a ring, the audio
    // passes untouched (and no latency is reported).
    if (! canProcess())
        return;

    const int numInputs = getTotalNumInputChannels();
    const int numOutputs = getTotalNumOutputChannels();
    const int numSamples = buffer.getNumSamples();

    for (int ch = numInputs; ch < numOutputs && ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, numSamples);

    if (numInputs < 1 || numOutputs < 1 || buffer.getNumChannels() < 1)
        return;

    const double* inL = buffer.getReadPointer (0);
    double* outL = buffer.getWritePointer (0);
    const double* inR = nullptr;
    double* outR = nullptr;
    if (numInputs >= 2 && numOutputs >= 2 && buffer.getNumChannels() >= 2)
    {
        inR = buffer.getReadPointer (1);
        outR = buffer.getWritePointer (1);
    }
    if (inR == nullptr || outR == nullptr)
    {
        inR = inL;
        outR = outL;
    }

    const bool mono = numOutputs < 2;
    const double sampleRate = getSampleRate();

    // The engine runs in every state, so that switching on brings the limited audio of this
    // moment, never a ring frozen when it was switched off. The plain delay runs beside it,
    // and the output is one of the two, or on the way from one to the other: a linear
    // crossfade that moves one step per sample towards what is wanted, so a change during a
    // fade turns back from where it is. At either end the chosen signal is copied, not
    // mixed, so the audio is the limiter's or the plain delay's to the bit.
    const int fadeLength = crossfadeSamples;
    int fade = crossfadePosition;

    // Settled on the limiter, nothing reads the plain delay during this block: it only has
    // to hold the latest input when the block ends, which one copy does for the whole block
    // before the engine writes over it.
    if (wantLimited && fade == fadeLength)
    {
        dry.write (inL, inR, numSamples);
        for (int i = 0; i < numSamples; ++i)
        {
            const double levelDb = (double) levelParameter->get();
            const double left = inL[i];
            const double right = inR[i];
            double l = 0.0, r = 0.0;
            dsp->DoProcess (left, right, &l, &r, sampleRate, levelDb, mono);
            outL[i] = l;
            if (! mono)
                outR[i] = r;
        }
        return;
    }

    double* dryLeft = dry.left.get();
    double* dryRight = dry.right.get();
    int dryPos = dry.position;
    const int dryLength = dry.length;

    for (int i = 0; i < numSamples; ++i)
    {
        const double levelDb = (double) levelParameter->get();
        const double left = inL[i];
        const double right = inR[i];
        double l = 0.0, r = 0.0;
        dsp->DoProcess (left, right, &l, &r, sampleRate, levelDb, mono);

        const double plainL = dryLeft[dryPos];
        const double plainR = dryRight[dryPos];
        dryLeft[dryPos] = left;
        dryRight[dryPos] = right;
        if (++dryPos == dryLength)
            dryPos = 0;

        if (wantLimited)
            fade += fade < fadeLength ? 1 : 0;
        else
            fade -= fade > 0 ? 1 : 0;

        if (fade == 0)
        {
            l = plainL;
            r = plainR;
        }
        else if (fade < fadeLength)
        {
            const double g = (double) fade / (double) fadeLength;
            l = g * l + (1.0 - g) * plainL;
            r = g * r + (1.0 - g) * plainR;
        }

        outL[i] = l;
        if (! mono)
            outR[i] = r;
    }

    crossfadePosition = fade;
    dry.position = dryPos;
}

template <typename Call>
void OrvanAudioProcessor::processWidened (juce::AudioBuffer<float>& buffer, Call&& processDouble)
{
    if (! canProcess())
        return;

    // Allocation-free in steady state: the copy reuses the buffer sized in prepare.
    doubleBuffer.makeCopyOf (buffer, true);
    processDouble (doubleBuffer);

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const double* source = doubleBuffer.getReadPointer (ch);
        float* destination = buffer.getWritePointer (ch);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            destination[i] = (float) source[i];
    }
}

void OrvanAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processWidened (buffer, [this, &midi] (juce::AudioBuffer<double>& widened) { processBlock (widened, midi); });
}

void OrvanAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processWidened (buffer, [this, &midi] (juce::AudioBuffer<double>& widened) { processBlockBypassed (widened, midi); });
}

juce::AudioProcessorEditor* OrvanAudioProcessor::createEditor()
{
    return new OrvanAudioProcessorEditor (*this);
}

void OrvanAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::XmlElement xml (stateTag);
    xml.setAttribute (enableAttribute, isEnabled() ? 1 : 0);
    xml.setAttribute (levelAttribute, (double) levelParameter->get());

    destData.reset();
    copyXmlToBinary (xml, destData);
}

void OrvanAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto text = stateText (data, sizeInBytes);
    if (text.isEmpty() || ! isSafeToParse (text))
        return;

    const auto xml = juce::parseXML (text);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateTag))
        return;

    // A missing attribute, or one whose text reads as NaN, keeps the current value.
    const auto readNumber = [&xml] (const char* name, double current)
    {
        if (! xml->hasAttribute (name))
            return current;
        const double value = xml->getStringAttribute (name).getDoubleValue();
        return std::isnan (value) ? current : value;
    };

    // Each value is announced as it is set, so that the host and the editor learn of it;
    // a restore is no gesture of the user's.
    // The switch keeps a stored fraction (0.7 is on), kept within the normalised range
    // so that hosts never see a value outside 0 to 1.
    const double enable = readNumber (enableAttribute, isEnabled() ? 1.0 : 0.0);
    const float enableValue = juce::jlimit (0.0f, 1.0f, (float) enable);
    enableParameter->setValueNotifyingHost (enableValue);

    const double level = readNumber (levelAttribute, (double) levelParameter->get());
    const float levelValue = levelParameter->convertTo0to1 ((float) level);
    levelParameter->setValueNotifyingHost (levelValue);
}

void automateParameter (juce::AudioProcessorParameter& parameter, float normalisedValue)
{
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (normalisedValue);
    parameter.endChangeGesture();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new OrvanAudioProcessor();
}

#include "AudioFiles.h"

#include "FlacLength.h"
#include "PcmReader.h"
#include "PcmWriter.h"

#include <FLAC/format.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orvan::render
{
namespace
{
// Lends a stream to a writer, which insists on owning one: the stream stays with its
// PendingOutput, which checks and commits it after the writer has finished the header.
class StreamView : public juce::OutputStream
{
public:
    explicit StreamView (juce::OutputStream& target_) : target (target_) {}
    void flush() override { target.flush(); }
    bool setPosition (juce::int64 position) override { return target.setPosition (position); }
    juce::int64 getPosition() override { return target.getPosition(); }
    bool write (const void* data, size_t numBytes) override { return target.write (data, numBytes); }

private:
    juce::OutputStream& target;
};

} // namespace

namespace
{
// The partial files being written, for the interrupt handler: fixed buffers, because a
// signal handler may only call async-signal-safe functions. A batch writes one file per
// worker at a time, so the table holds more than the most workers allowed.
struct PendingFiles
{
    static constexpr int count = 2 * maximumJobs + 2;
    static constexpr size_t pathLength = 4096;
    char paths[count][pathLength] {};
    std::atomic<int> armed[count] {};        // 1 while paths[i] names a partial file on disk
    std::atomic<bool> taken[count] {};       // the slot belongs to a PendingOutput
};
static_assert (std::atomic<int>::is_always_lock_free, "the interrupt handler reads these");
PendingFiles pending;

extern "C" void removePartialFilesAndExit (int signalNumber)
{
    for (int i = 0; i < PendingFiles::count; ++i)
        if (pending.armed[i].load() != 0)
            ::unlink (pending.paths[i]);
    std::signal (signalNumber, SIG_DFL);
    std::raise (signalNumber);
}

int takeSlot()
{
    for (int i = 0; i < PendingFiles::count; ++i)
    {
        bool expected = false;
        if (pending.taken[i].compare_exchange_strong (expected, true))
            return i;
    }
    return -1;
}

// The path with every symbolic link resolved; for a file that does not exist yet, its
// folder's resolved path and its name.
std::string canonicalPath (const juce::File& f)
{
    if (char* resolved = ::realpath (f.getFullPathName().toRawUTF8(), nullptr))
    {
        std::string result (resolved);
        std::free (resolved);
        return result;
    }
    if (char* resolved = ::realpath (f.getParentDirectory().getFullPathName().toRawUTF8(), nullptr))
    {
        std::string result (resolved);
        std::free (resolved);
        return result + "/" + f.getFileName().toStdString();
    }
    return f.getFullPathName().toStdString();
}

juce::AudioFormatManager& formatList()
{
    // Filled once, on first use, and only read afterwards.
    static juce::AudioFormatManager formats;
    [[maybe_unused]] static const bool registered = [] { formats.registerBasicFormats(); return true; }();
    return formats;
}

// WAV and AIFF are written by our own writer; anything else (FLAC) by the framework's.
Container containerOf (const juce::AudioFormat& format)
{
    if (format.getFormatName() == juce::WavAudioFormat().getFormatName())
        return Container::wav;
    if (format.getFormatName() == juce::AiffAudioFormat().getFormatName())
        return Container::aiff;
    return Container::unknown;
}

juce::AudioFormat* formatNamed (const juce::String& name)
{
    auto& formats = formatList();
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
        if (formats.getKnownFormat (i)->getFormatName() == name)
            return formats.getKnownFormat (i);
    return nullptr;
}

// Standard input's bytes, to its end, in a block that grows only as the bytes arrive.
bool readToEnd (std::istream& in, juce::MemoryBlock& bytes)
{
    juce::MemoryOutputStream collected (bytes, false);
    std::vector<char> chunk (1 << 16);
    while (in)
    {
        in.read (chunk.data(), (std::streamsize) chunk.size());
        if (in.gcount() > 0 && ! collected.write (chunk.data(), (size_t) in.gcount()))
            return false;
    }
    return ! in.bad();
}

// The rate and channel count the limiter can take, whatever the container.
bool checkShape (const std::string& name, double rate, int numChannels, std::string& error)
{
    if (! (rate >= minimumRate) || ! std::isfinite (rate))
    {
        char text[64];
        std::snprintf (text, sizeof (text), "%g", rate);
        error = name + ": sample rate " + text + " Hz is below the 100 Hz the limiter needs";
        return false;
    }
    if (rate > maximumRate)
    {
        char text[64];
        std::snprintf (text, sizeof (text), "%g", rate);
        error = name + ": sample rate " + text + " Hz is above the highest a WAV header can state";
        return false;
    }
    if (numChannels < 1 || numChannels > 2)
    {
        error = name + ": has " + std::to_string (numChannels) + " channels; only mono and stereo files can be limited";
        return false;
    }
    return true;
}

// Standard input read to its end into `bytes`, and a stream over them; or null with the
// reason. A WAV stream cannot be re-read, and the renders read their input more than once.
std::unique_ptr<juce::InputStream> streamStandardInput (std::istream& in, const std::string& name,
                                                        juce::MemoryBlock& bytes, std::string& error)
{
    if (! readToEnd (in, bytes))
    {
        error = name + ": read error";
        return nullptr;
    }
    if (bytes.isEmpty())
    {
        error = name + ": empty; expected a WAV stream";
        return nullptr;
    }
    return std::make_unique<juce::MemoryInputStream> (bytes, false);
}

// The file open for reading, or null with the reason: it is missing, a folder, or unreadable.
std::unique_ptr<juce::InputStream> openFileStream (const juce::File& file, const std::string& name, std::string& error)
{
    if (! file.exists())
    {
        error = name + ": no such file";
        return nullptr;
    }
    if (file.isDirectory())
    {
        error = name + ": is a folder, not a sound file";
        return nullptr;
    }
    if (::access (file.getFullPathName().toRawUTF8(), R_OK) != 0)
    {
        error = name + ": cannot be read (" + std::strerror (errno) + ")";
        return nullptr;
    }
    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (stream->failedToOpen())
    {
        error = name + ": cannot be read (" + stream->getStatus().getErrorMessage().toStdString() + ")";
        return nullptr;
    }
    return stream;
}

// Where a WAV or AIFF keeps its audio, once its chunks are made out and its samples are ones
// the limiter can take; or nothing with the reason.
std::optional<PcmLayout> limitableLayout (juce::InputStream& stream, Container container, const std::string& name,
                                          std::string& error)
{
    std::string why;
    auto layout = scan (container, stream, why);
    if (! layout)
    {
        error = name + ": not a " + (container == Container::wav ? "WAV" : "AIFF") + " file that can be read (" + why + ")";
        return std::nullopt;
    }
    if (! checkShape (name, layout->sampleRate, layout->numChannels, error))
        return std::nullopt;
    if (! layout->unsupported.empty())
    {
        error = name + ": " + layout->unsupported;
        return std::nullopt;
    }
    if (layout->frames <= 0)
    {
        error = name + ": holds no audio";
        return std::nullopt;
    }
    return layout;
}
} // namespace

std::string shown (const juce::File& f)
{
    return f.getFullPathName().toStdString();
}

std::unique_ptr<Input> Input::open (const Path& path, std::istream& standardInput, std::string& error)
{
    auto input = std::unique_ptr<Input> (new Input());
    input->source = path;
    const auto name = path.name();

    auto stream = path.isStream ? streamStandardInput (standardInput, name, input->streamed, error)
                                : openFileStream (path.file, name, error);
    if (stream == nullptr)
        return nullptr;

    const auto container = sniff (*stream);
    if (path.isStream && container != Container::wav)
    {
        error = name + ": not a WAV stream that can be read";
        return nullptr;
    }
    if (container == Container::unknown)
        return openFlac (std::move (input), std::move (stream), error);

    const auto layout = limitableLayout (*stream, container, name, error);
    if (! layout)
        return nullptr;
    input->length = layout->frames;
    if (layout->lengthFromEnd)
        input->notice = name + ": header gives no length; read " + std::to_string (layout->frames) + " frames to the end";
    input->formatReader = createPcmReader (std::move (stream), *layout, container);
    return input;
}

std::unique_ptr<Input> Input::openFlac (std::unique_ptr<Input> input, std::unique_ptr<juce::InputStream> stream,
                                        std::string& error)
{
    const auto name = input->source.name();
    auto* flac = formatNamed (juce::FlacAudioFormat().getFormatName());
    if (flac != nullptr && stream->setPosition (0))
        input->formatReader.reset (flac->createReaderFor (stream.release(), true));
    // The length is measured on a stream of its own: the framework's reader keeps its decoder
    // positioned on the one it owns.
    juce::FileInputStream measured (input->source.file);
    const auto length = input->formatReader != nullptr && measured.openedOk()
                            ? measureFlacLength (measured, input->formatReader->lengthInSamples)
                            : std::nullopt;
    if (! length)
    {
        error = name + ": not a WAV, AIFF or FLAC file that can be read";
        return nullptr;
    }
    if (! checkShape (name, input->sampleRate(), input->numChannels(), error))
        return nullptr;
    if (length->frames <= 0)
    {
        error = name + ": holds no audio";
        return nullptr;
    }
    input->length = length->frames;
    input->formatReader->lengthInSamples = length->frames;
    if (! length->stated)
        input->notice = name + ": header gives no length; read " + std::to_string (length->frames) + " frames to the end";
    return input;
}

bool sameFile (const juce::File& a, const juce::File& b)
{
    struct stat sa, sb;
    if (::stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return canonicalPath (a) == canonicalPath (b);
}

bool checkWritablePath (const juce::File& f, const Path& input, std::string& error)
{
    if (f.isDirectory())
    {
        error = shown (f) + ": is a folder, not a file name";
        return false;
    }
    if (! f.getParentDirectory().isDirectory())
    {
        error = shown (f) + ": the folder does not exist";
        return false;
    }
    if (! input.isStream && sameFile (f, input.file))
    {
        error = shown (f) + ": is the input file; write the result under another name";
        return false;
    }
    return true;
}

namespace
{
// The name of the container an output extension picks, or empty.
juce::String containerNameFor (const juce::String& extension)
{
    const auto e = extension.toLowerCase();
    if (e == ".wav")
        return juce::WavAudioFormat().getFormatName();
    if (e == ".aiff" || e == ".aif")
        return juce::AiffAudioFormat().getFormatName();
    if (e == ".flac")
        return juce::FlacAudioFormat().getFormatName();
    return {};
}

// The integer depth an output of `format` gets: the input's where the container holds it;
// otherwise the smallest depth that holds every input value, or failing that the largest
// there is.
int integerDepthFor (juce::AudioFormat& format, int inputBits)
{
    const auto depths = containerOf (format) == Container::unknown ? format.getPossibleBitDepths() : pcmIntegerDepths();
    for (int depth : depths)
        if (depth >= inputBits)
            return depth;
    return depths.getLast();
}

// What the user should know when the output's depth differs from the input's.
std::string depthChange (int inputBits, int outputBits, const std::string& formatName)
{
    return std::to_string (inputBits) + "-bit input written as " + std::to_string (outputBits) + "-bit " + formatName
           + (outputBits > inputBits ? ", which holds every input value"
                                     : ", rounded to the nearest step; .wav and .aiff keep " + std::to_string (inputBits)
                                           + " bits");
}
} // namespace

bool isOutputExtension (const juce::String& extension)
{
    return containerNameFor (extension).isNotEmpty();
}

bool chooseOutputFormat (const Path& output, const Input& input, bool floatOutput, OutputFormat& chosen, std::string& error)
{
    const auto extension = output.isStream ? juce::String (".wav") : output.file.getFileExtension().toLowerCase();
    const auto container = containerNameFor (extension);
    auto* format = container.isEmpty() ? nullptr : formatNamed (container);
    if (format == nullptr)
    {
        error = output.name() + ": "
                + (extension.isEmpty() ? std::string ("has no extension")
                                       : "'" + extension.toStdString() + "' is not a supported extension")
                + "; name the output " + supportedExtensions;
        return false;
    }

    const auto formatName = format->getFormatName().upToFirstOccurrenceOf (" ", false, false).toStdString();
    chosen.note.clear();
    Encoding encoding;
    encoding.isFloat = floatOutput || input.reader().usesFloatingPointData;
    if (encoding.isFloat)
    {
        if (containerOf (*format) != Container::wav)
        {
            error = output.name() + ": " + formatName + " files cannot hold 32-bit float samples; write a .wav file";
            return false;
        }
        encoding.bits = 32;
    }
    else
    {
        const int inputBits = (int) input.reader().bitsPerSample;
        encoding.bits = integerDepthFor (*format, inputBits);
        if (encoding.bits != inputBits)
            chosen.note = output.name() + ": " + depthChange (inputBits, encoding.bits, formatName);
    }

    if (containerOf (*format) == Container::aiff && input.frames() > aiffFrameLimit (input.numChannels(), encoding.bits))
    {
        error = output.name() + ": AIFF files cannot hold more than 4 GB of audio; write a .wav file";
        return false;
    }

    chosen.format = format;
    chosen.encoding = encoding;
    chosen.description = (encoding.isFloat ? juce::String ("32-bit float ") : juce::String (encoding.bits) + "-bit ") + formatName;
    return true;
}

PendingOutput::PendingOutput() = default;

PendingOutput::~PendingOutput()
{
    discard();
}

namespace
{
// Creates an empty partial file beside `file`, under a name that no other process and no
// other slot uses, and names it in `slot` for the interrupt handler before it exists; or
// nothing, with the reason.
std::optional<juce::File> createPartialFile (int slot, const juce::File& file, const std::string& shownName,
                                             std::string& error)
{
    const auto dir = file.getParentDirectory();
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto name = "." + file.getFileName() + ".orvan-" + juce::String ((int) ::getpid()) + "-"
                          + juce::String (slot) + "-" + juce::String (attempt) + ".partial";
        const auto candidate = dir.getChildFile (name);
        const auto path = candidate.getFullPathName().toStdString();
        if (path.size() >= PendingFiles::pathLength)
            break;

        std::memcpy (pending.paths[slot], path.c_str(), path.size() + 1);
        pending.armed[slot].store (1);
        const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd >= 0)
        {
            ::close (fd);
            return candidate;
        }
        pending.armed[slot].store (0);
        if (errno != EEXIST)
        {
            error = shownName + ": cannot write in its folder (" + std::strerror (errno) + ")";
            return std::nullopt;
        }
    }
    error = shownName + ": cannot create a temporary file beside it";
    return std::nullopt;
}
} // namespace

bool PendingOutput::create (const Path& target, std::string& error)
{
    discard();
    destination = target;
    if (target.isStream)
    {
        out = std::make_unique<juce::MemoryOutputStream>();
        return true;
    }

    slot = takeSlot();
    if (slot < 0)
    {
        error = target.name() + ": too many files open for writing at once";
        return false;
    }
    const auto created = createPartialFile (slot, target.file, target.name(), error);
    if (! created)
        return false;
    partial = *created;
    auto stream = std::make_unique<juce::FileOutputStream> (partial);
    if (! stream->openedOk())
    {
        error = target.name() + ": cannot write (" + stream->getStatus().getErrorMessage().toStdString() + ")";
        return false;
    }
    out = std::move (stream);
    return true;
}

bool PendingOutput::failed() const
{
    auto* file = dynamic_cast<juce::FileOutputStream*> (out.get());
    return file != nullptr && file->getStatus().failed();
}

bool PendingOutput::finish (std::string& error)
{
    out->flush();
    if (failed())
    {
        error = destination.name() + ": write error (disk full?)";
        return false;
    }
    return true;
}

bool PendingOutput::commit (std::ostream& standardOutput, std::string& error)
{
    if (! finish (error))
        return false;
    if (destination.isStream)
    {
        auto* memory = static_cast<juce::MemoryOutputStream*> (out.get());
        standardOutput.write (static_cast<const char*> (memory->getData()), (std::streamsize) memory->getDataSize());
        standardOutput.flush();
        out.reset();
        if (! standardOutput)
        {
            error = destination.name() + ": write error";
            return false;
        }
        return true;
    }

    out.reset();
    if (std::rename (partial.getFullPathName().toRawUTF8(), destination.file.getFullPathName().toRawUTF8()) != 0)
    {
        error = destination.name() + ": cannot move the finished file into place (" + std::strerror (errno) + ")";
        return false;
    }
    partial = juce::File();
    discard();
    return true;
}

void PendingOutput::discard()
{
    out.reset();
    if (partial != juce::File())
        ::unlink (partial.getFullPathName().toRawUTF8());
    partial = juce::File();
    if (slot >= 0)
    {
        pending.armed[slot].store (0);
        pending.taken[slot].store (false);
        slot = -1;
    }
}

void installInterruptHandlers()
{
    struct sigaction action {};
    action.sa_handler = removePartialFilesAndExit;
    sigemptyset (&action.sa_mask);
    for (int signalNumber : { SIGINT, SIGTERM, SIGHUP })
    {
        // A signal the caller chose to ignore (nohup, a background job) stays ignored.
        struct sigaction previous {};
        if (::sigaction (signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        ::sigaction (signalNumber, &action, nullptr);
    }
}
std::unique_ptr<juce::AudioFormatWriter> createWriter (const OutputFormat& format, PendingOutput& destination,
                                                      double rate, int numChannels)
{
    const auto container = containerOf (*format.format);
    // The framework's FLAC writer takes any rate and casts it to an integer.
    if (container == Container::unknown && ! (rate >= 1.0 && rate <= FLAC__MAX_SAMPLE_RATE))
        return nullptr;
    // The writer takes ownership of the view only when it is created.
    auto view = std::make_unique<StreamView> (destination.stream());
    std::unique_ptr<juce::AudioFormatWriter> writer (
        container != Container::unknown
            ? createPcmWriter (view.get(), container, rate, numChannels, format.encoding.bits, format.encoding.isFloat).release()
            : format.format->createWriterFor (view.get(), rate, (unsigned int) numChannels, format.encoding.bits, {}, 0));
    if (writer != nullptr)
        view.release();
    return writer;
}
} // namespace orvan::render

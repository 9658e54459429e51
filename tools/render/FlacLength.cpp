/*
 * Works out how many frames a FLAC stream holds by driving libFLAC through callbacks on a JUCE
 * input stream. A probe decoder reads the metadata and, when STREAMINFO states a total, seeks to
 * the last frame of that total; a successful seek confirms the stated length. Otherwise a second
 * decoder starts again from byte 0 and decodes everything, adding up the block sizes of the frames
 * it writes. Both decoders share the one stream, so the probe is destroyed before the counter is
 * made.
 */
#include "FlacLength.h"

#include <FLAC/stream_decoder.h>

#include <memory>

namespace orvan::render
{
namespace
{
// A libFLAC decoder reading a stream from its start; it only notes the stated length and
// counts what it decodes.
class Decoder
{
public:
    explicit Decoder (juce::InputStream& in_) : in (in_), decoder (FLAC__stream_decoder_new())
    {
        // Rewinds, because a previous decoder or reader may have left the stream anywhere.
        in.setPosition (0);
        // Usable only when libFLAC was set up, the metadata parsed, and a STREAMINFO block was
        // seen.
        ok = decoder != nullptr
             && FLAC__stream_decoder_init_stream (decoder.get(), read, seek, tell, length, eof, write, metadata, error, this)
                    == FLAC__STREAM_DECODER_INIT_STATUS_OK
             && FLAC__stream_decoder_process_until_end_of_metadata (decoder.get()) && hasInfo;
    }

    bool ok = false;
    bool hasInfo = false;
    FLAC__uint64 statedFrames = 0;
    FLAC__uint64 counted = 0;

    bool findsFrame (FLAC__uint64 frame) { return FLAC__stream_decoder_seek_absolute (decoder.get(), frame); }

    FLAC__uint64 countToEnd()
    {
        counted = 0;
        // Frames decoded while seeking or reading metadata are not counted; only this pass adds to
        // `counted`.
        counting = true;
        FLAC__stream_decoder_process_until_end_of_stream (decoder.get());
        counting = false;
        return counted;
    }

private:
    struct Deleter
    {
        void operator() (FLAC__StreamDecoder* d) const { FLAC__stream_decoder_delete (d); }
    };

    static Decoder& self (void* client) { return *static_cast<Decoder*> (client); }

    static FLAC__StreamDecoderReadStatus read (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client)
    {
        // The request is capped at 1 MiB so that it fits the int that juce::InputStream::read
        // takes.
        const int wanted = (int) std::min<size_t> (*bytes, 1 << 20);
        const int got = self (client).in.read (buffer, wanted);
        *bytes = got > 0 ? (size_t) got : 0;
        return got > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    static FLAC__StreamDecoderSeekStatus seek (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* client)
    {
        auto& in = self (client).in;
        // An offset past the end of the stream is refused instead of being moved to.
        return offset <= (FLAC__uint64) in.getTotalLength() && in.setPosition ((juce::int64) offset)
                   ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                   : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    }
    static FLAC__StreamDecoderTellStatus tell (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client)
    {
        *offset = (FLAC__uint64) self (client).in.getPosition();
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }
    static FLAC__StreamDecoderLengthStatus length (const FLAC__StreamDecoder*, FLAC__uint64* bytes, void* client)
    {
        *bytes = (FLAC__uint64) self (client).in.getTotalLength();
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }
    static FLAC__bool eof (const FLAC__StreamDecoder*, void* client) { return self (client).in.isExhausted(); }
    static FLAC__StreamDecoderWriteStatus write (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[], void* client)
    {
        if (self (client).counting)
            self (client).counted += frame->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    static void metadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* client)
    {
        if (block->type == FLAC__METADATA_TYPE_STREAMINFO)
        {
            self (client).hasInfo = true;
            self (client).statedFrames = block->data.stream_info.total_samples;
        }
    }
    static void error (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

    juce::InputStream& in;
    std::unique_ptr<FLAC__StreamDecoder, Deleter> decoder;
    bool counting = false;
};
} // namespace

std::optional<FlacLength> measureFlacLength (juce::InputStream& in, juce::int64 countedByReader)
{
    {
        // Scoped so that the probe is gone before the counting decoder rewinds the same stream.
        Decoder probe (in);
        if (! probe.ok)
            return std::nullopt;
        // A stated 0 means the total is unknown, so the reader's own count is used instead of
        // decoding again.
        if (probe.statedFrames == 0)
            return FlacLength { countedByReader, false };
        // Example: a stated 44100 frames is confirmed by finding frame 44099; if that seek fails,
        // the code falls through to counting.
        if (probe.findsFrame (probe.statedFrames - 1))
            return FlacLength { (juce::int64) probe.statedFrames, true };
    }
    Decoder counter (in);
    if (! counter.ok)
        return std::nullopt;
    return FlacLength { (juce::int64) counter.countToEnd(), false };
}
} // namespace orvan::render

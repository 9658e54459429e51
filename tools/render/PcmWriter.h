#pragma once

#include "PcmReader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// WAV and AIFF output. The framework's writers hold no 32-bit integers (a 32-bit WAV is
// always float, AIFF stops at 24 bits) and write a float WAV's fmt chunk without the size of
// its extension, which sox warns about. This writer keeps every depth a file can come in
// (8, 16, 24 and 32-bit integers; 32-bit float in WAV) with the headers that readers accept
// most widely for mono and stereo:
//   integer WAV   WAVE_FORMAT_PCM, a 16-byte fmt chunk
//   float WAV     WAVE_FORMAT_IEEE_FLOAT, an 18-byte fmt chunk (extension size 0) and a fact chunk
//   AIFF          a plain AIFF COMM chunk, big-endian two's complement samples
// A WAV reserves room for an RF64 size table (a JUNK chunk) so that audio beyond 4 GB turns
// the file into RF64 when it is finished; an AIFF cannot grow past 4 GB and refuses to.
namespace orvan::render
{
// The integer depths the writer keeps, smallest first.
juce::Array<int> pcmIntegerDepths();

// The most frames an AIFF of this shape holds: its sizes are 32-bit.
juce::int64 aiffFrameLimit (int numChannels, int bits);

// Null when the container cannot hold these samples (float in AIFF, another depth).
std::unique_ptr<juce::AudioFormatWriter> createPcmWriter (juce::OutputStream* out, Container container, double rate,
                                                          int numChannels, int bits, bool isFloat);
} // namespace orvan::render

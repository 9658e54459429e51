#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// The frames a FLAC file really holds. STREAMINFO may state 0 (unknown: a stream encoder
// could not seek back) or more than the frames that follow (a cut file); the framework's
// reader then counts, or pads the missing part with silence. Here a stated length is
// accepted only when its last frame can be found, and otherwise the frames are counted by
// decoding to the end.
namespace orvan::render
{
struct FlacLength
{
    juce::int64 frames = 0;
    bool stated = false;      // STREAMINFO's total was confirmed
};

// Null when the stream is not FLAC or has no STREAMINFO. The framework's reader counts the
// frames itself, by decoding, when STREAMINFO states no total: `countedByReader` is that
// count, used instead of decoding a second time.
std::optional<FlacLength> measureFlacLength (juce::InputStream& in, juce::int64 countedByReader);
} // namespace orvan::render

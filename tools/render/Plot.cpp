/*
 * Renders a PNG summary of a limiter run. PlotData folds every frame into a fixed number of
 * columns, keeping each column's input and output extremes and its lowest gain. writePlot then
 * paints a picture of plotWidth by plotHeight from that data and a Report. The drawing helpers
 * share one Layout, whose x maps columns onto the width shared by the waveform and gain-reduction
 * panels, so both line up in time. They are called in a fixed order, background first, each
 * painting over what came before.
 */
#include "Plot.h"

#include "Report.h"

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <functional>

namespace orvan::render
{
// frames is held at 1 or more because add divides by it.
PlotData::PlotData (int columns, juce::int64 frames_)
    : frames (std::max<juce::int64> (1, frames_))
{
    // Short files get one column per frame rather than empty columns.
    const auto n = (size_t) std::min<juce::int64> (columns, frames);
    // Extremes start at zero, so each column's envelope always reaches the axis. Gain starts at 1,
    // which reads as no reduction.
    inMin.assign (n, 0.0f);
    inMax.assign (n, 0.0f);
    outMin.assign (n, 0.0f);
    outMax.assign (n, 0.0f);
    gain.assign (n, 1.0);
}

float PlotData::reductionDb (int column) const noexcept
{
    const double g = gain[(size_t) column];
    // Only a gain strictly between 0 and 1 counts, so 0.5 gives 6.02 dB. A gain of 1 or more, or
    // of 0, gives 0.
    return g < 1.0 && g > 0.0 ? (float) (-20.0 * std::log10 (g)) : 0.0f;
}

void PlotData::add (juce::int64 frame, float inLow, float inHigh, float outLow, float outHigh, double frameGain) noexcept
{
    if (frame < 0 || frame >= frames)
        return;
    // Columns are chosen by proportion: with 1000 frames and 200 columns, frame 999 lands in
    // column 199. Each column keeps the widest extremes and the lowest gain of its frames.
    const auto c = (size_t) (frame * (juce::int64) inMin.size() / frames);
    inMin[c] = std::min (inMin[c], inLow);
    inMax[c] = std::max (inMax[c], inHigh);
    outMin[c] = std::min (outMin[c], outLow);
    outMax[c] = std::max (outMax[c], outHigh);
    gain[c] = std::min (gain[c], frameGain);
}

namespace
{
namespace colours
{
const juce::Colour backgroundTop (0xff15171d);
const juce::Colour backgroundBottom (0xff0d0e12);
const juce::Colour panel (0xff1b1e26);
const juce::Colour panelEdge (0xff2a2e39);
const juce::Colour grid (0xff262a34);
const juce::Colour gridText (0xff6d7384);
const juce::Colour text (0xffd9dce4);
const juce::Colour dimText (0xff8a90a0);
const juce::Colour input (0xff8fa6d1);
const juce::Colour over (0xffff4d5e);
const juce::Colour outputTop (0xffffc35a);
const juce::Colour outputBottom (0xffff8a3d);
const juce::Colour ceiling (0xffff6b6b);
const juce::Colour reductionTop (0xffffb547);
const juce::Colour reductionBottom (0xffe8405a);
} // namespace colours

juce::Font font (float height, bool bold = false)
{
    return juce::Font (juce::Font::getDefaultSansSerifFontName(), height, bold ? juce::Font::bold : juce::Font::plain);
}

juce::String db (double value, int decimals = 2)
{
    // NaN reads n/a and any other non-finite value reads -inf. Positive values get a plus sign, so
    // 1.5 prints +1.50.
    if (std::isnan (value))
        return "n/a";
    if (! std::isfinite (value))
        return "-inf";
    return (value > 0.0 ? "+" : "") + juce::String (value, decimals);
}

// 1, 2 or 5 times a power of ten, the smallest such step that gives at most `maxTicks`.
double niceStep (double range, int maxTicks)
{
    // For example, range 10 with 12 ticks gives raw 0.833 and power 0.1. Then 0.1, 0.2 and 0.5
    // fall short, so the step is 1.0, with ticks 0 to 10.
    const double raw = range / maxTicks;
    const double power = std::pow (10.0, std::floor (std::log10 (raw)));
    for (double m : { 1.0, 2.0, 5.0, 10.0 })
        if (m * power >= raw)
            return m * power;
    return 10.0 * power;
}

juce::String timeLabel (double seconds, double step)
{
    // Minutes and seconds are used once steps reach a minute or times reach ten minutes, so 605.4
    // s reads 10:05. Otherwise seconds get as many decimals as the step needs, a 0.5 s step giving
    // 2.5 s.
    if (step >= 60.0 || seconds >= 600.0)
    {
        const int total = (int) std::lround (seconds);
        return juce::String (total / 60) + ":" + juce::String (total % 60).paddedLeft ('0', 2);
    }
    const int decimals = step >= 1.0 ? 0 : step >= 0.1 ? 1 : step >= 0.01 ? 2 : 3;
    return juce::String (seconds, decimals) + " s";
}

void drawPanel (juce::Graphics& g, juce::Rectangle<float> area)
{
    g.setColour (colours::panel);
    // The panel reaches 10 px past the area on the left and right and 8 px above and below, so
    // what is drawn in it has a margin.
    g.fillRoundedRectangle (area.expanded (10.0f, 8.0f), 8.0f);
    g.setColour (colours::panelEdge);
    g.drawRoundedRectangle (area.expanded (10.0f, 8.0f), 8.0f, 1.0f);
}

// The upper edge left to right, then the lower edge back: one filled envelope shape.
juce::Path envelope (const std::vector<float>& low, const std::vector<float>& high,
                     const std::function<float (int)>& x, const std::function<float (float)>& y)
{
    juce::Path p;
    // Needs at least one column. Each column is a flat step from x(c) to x(c + 1), so nothing is
    // interpolated between columns, and x(n) is the right edge.
    const int n = (int) high.size();
    p.startNewSubPath (x (0), y (high[0]));
    for (int c = 0; c < n; ++c)
    {
        p.lineTo (x (c), y (high[(size_t) c]));
        p.lineTo (x (c + 1), y (high[(size_t) c]));
    }
    for (int c = n - 1; c >= 0; --c)
    {
        p.lineTo (x (c + 1), y (low[(size_t) c]));
        p.lineTo (x (c), y (low[(size_t) c]));
    }
    p.closeSubPath();
    return p;
}

void chip (juce::Graphics& g, float right, float top, const juce::String& label, const juce::String& value,
           juce::Colour accent, float& widthUsed)
{
    const auto labelFont = font (12.0f, true);
    const auto valueFont = font (19.0f, true);
    // The chip is as wide as the wider of its two texts plus 28 px, right-aligned at right.
    // widthUsed lets the caller place the next chip to its left.
    const float w = std::max (labelFont.getStringWidthFloat (label), valueFont.getStringWidthFloat (value)) + 28.0f;
    const juce::Rectangle<float> box (right - w, top, w, 50.0f);
    g.setColour (colours::panel);
    g.fillRoundedRectangle (box, 6.0f);
    g.setColour (accent);
    g.fillRoundedRectangle (box.withWidth (4.0f), 2.0f);
    g.setColour (colours::dimText);
    g.setFont (labelFont);
    g.drawText (label, box.reduced (14.0f, 6.0f).withHeight (14.0f), juce::Justification::topLeft);
    g.setColour (colours::text);
    g.setFont (valueFont);
    g.drawText (value, box.reduced (14.0f, 6.0f).withTrimmedTop (16.0f), juce::Justification::bottomLeft);
    widthUsed = w;
}
// Where the parts of the picture lie, and the time axis's columns.
struct Layout
{
    explicit Layout (int columns) : n (columns) {}

    // Columns map evenly onto the waveform's width; column n lands on right, the end of the last
    // column.
    float x (int column) const { return left + (float) column * wave.getWidth() / (float) n; }

    // Both panels share left and right, so a column sits at the same x in each.
    const float left = 90.0f, right = (float) plotWidth - 30.0f;
    const juce::Rectangle<float> wave { left, 118.0f, right - left, 430.0f };
    const juce::Rectangle<float> gr { left, 600.0f, right - left, 190.0f };
    const int n;
};

void drawBackground (juce::Graphics& g)
{
    g.setGradientFill (juce::ColourGradient (colours::backgroundTop, 0.0f, 0.0f,
                                             colours::backgroundBottom, 0.0f, (float) plotHeight, false));
    g.fillAll();
}

// The name, the files, and the figures that matter as chips along the top.
void drawHeader (juce::Graphics& g, const Report& report, const juce::String& title, const Layout& layout)
{
    g.setColour (colours::outputTop);
    g.setFont (font (34.0f, true));
    g.drawText ("ORVAN", juce::Rectangle<float> (40.0f, 20.0f, 200.0f, 40.0f), juce::Justification::centredLeft);
    const float wordWidth = font (34.0f, true).getStringWidthFloat ("ORVAN");
    g.setColour (colours::dimText);
    g.setFont (font (18.0f));
    g.drawText ("peak limiter", juce::Rectangle<float> (52.0f + wordWidth, 28.0f, 200.0f, 30.0f), juce::Justification::centredLeft);
    // Chips go from right to left with 12 px gaps, starting 10 px past right to line up with the
    // panels' expanded edges.
    float chipRight = layout.right + 10.0f, used = 0.0f;
    chip (g, chipRight, 20.0f, "MAX GAIN REDUCTION", juce::String (report.maxGainReductionDb, 2) + " dB", colours::reductionBottom, used);
    chipRight -= used + 12.0f;
    chip (g, chipRight, 20.0f, "OUTPUT TRUE PEAK", db (report.output.truePeakDbtp) + " dBTP", colours::outputTop, used);
    chipRight -= used + 12.0f;
    chip (g, chipRight, 20.0f, "INPUT TRUE PEAK", db (report.input.truePeakDbtp) + " dBTP", colours::over, used);
    chipRight -= used + 12.0f;
    chip (g, chipRight, 20.0f, report.enabled ? "CEILING" : "LIMITER", report.enabled ? db (report.levelDb) + " dB" : juce::String ("off"),
          colours::ceiling, used);
    chipRight -= used + 12.0f;
    const auto arrow = juce::String::fromUTF8 (" \xe2\x86\x92 ");
    chip (g, chipRight, 20.0f, "LOUDNESS IN" + arrow + "OUT",
          db (report.input.integratedLufs, 1) + arrow + db (report.output.integratedLufs, 1) + " LUFS", colours::input, used);
    chipRight -= used;

    // The files' names take what the figures leave of the header.
    g.setColour (colours::text);
    g.setFont (font (15.0f));
    // The title gets the header's width to the left of the chips, at least 100 px. The final true
    // shortens it with an ellipsis when it does not fit.
    g.drawText (title, juce::Rectangle<float> (42.0f, 62.0f, std::max (100.0f, chipRight - 60.0f), 22.0f),
                juce::Justification::centredLeft, true);
}

// The grid lines at 0, -6 and -12 dBFS, each side of the axis, with their labels.
template <typename Y>
void drawLevelGrid (juce::Graphics& g, const Layout& layout, const Y& y)
{
    const auto& wave = layout.wave;
    g.setFont (font (12.0f));
    for (double level : { 0.0, -6.0, -12.0 })
    {
        // Each level is drawn at its linear amplitude on both sides, -6 dB at about 0.501. Only
        // the upper line gets a label.
        const float a = (float) std::pow (10.0, level / 20.0);
        for (float sign : { 1.0f, -1.0f })
        {
            g.setColour (colours::grid);
            g.drawHorizontalLine ((int) std::round (y (sign * a)), wave.getX(), wave.getRight());
        }
        g.setColour (colours::gridText);
        g.drawText (level == 0.0 ? "0 dBFS" : juce::String ((int) level), juce::Rectangle<float> (14.0f, y (a) - 8.0f, layout.left - 26.0f, 16.0f),
                    juce::Justification::centredRight);
    }
    g.setColour (colours::grid.brighter (0.2f));
    g.drawHorizontalLine ((int) wave.getCentreY(), wave.getX(), wave.getRight());
}

// What of the input rose over the ceiling, in red.
template <typename X, typename Y>
void drawOverCeiling (juce::Graphics& g, const PlotData& data, int n, float ceilingLinear, const X& x, const Y& y)
{
    g.setColour (colours::over);
    for (int c = 0; c < n; ++c)
    {
        const float hi = data.inMax[(size_t) c], lo = data.inMin[(size_t) c];
        // The red fills the part of a column's input range beyond the ceiling on each side. It is
        // drawn over the input and later covered wherever the output reaches.
        if (hi > ceilingLinear)
            g.fillRect (juce::Rectangle<float>::leftTopRightBottom (x (c), y (hi), x (c + 1), y (ceilingLinear)));
        if (lo < -ceilingLinear)
            g.fillRect (juce::Rectangle<float>::leftTopRightBottom (x (c), y (-ceilingLinear), x (c + 1), y (lo)));
    }
}

// The ceiling as a dashed line each side of the axis, labelled with its level.
template <typename Y>
void drawCeiling (juce::Graphics& g, const juce::Rectangle<float>& wave, double levelDb, float ceilingLinear, const Y& y)
{
    const float dashes[] = { 8.0f, 5.0f };
    g.setColour (colours::ceiling);
    for (float sign : { 1.0f, -1.0f })
    {
        const float cy = y (sign * ceilingLinear);
        g.drawDashedLine (juce::Line<float> (wave.getX(), cy, wave.getRight(), cy), dashes, 2, 1.5f);
    }
    const auto label = "ceiling " + db (levelDb) + " dB";
    const auto labelFont = font (13.0f, true);
    const float w = labelFont.getStringWidthFloat (label) + 16.0f;
    // The label sits right-aligned just above the upper line, on a mostly opaque panel so the
    // waveforms behind do not hide it.
    const juce::Rectangle<float> box (wave.getRight() - w - 6.0f, y (ceilingLinear) - 24.0f, w, 19.0f);
    g.setColour (colours::panel.withAlpha (0.85f));
    g.fillRoundedRectangle (box, 4.0f);
    g.setColour (colours::ceiling);
    g.setFont (labelFont);
    g.drawText (label, box, juce::Justification::centred);
}

// Waveforms: the input behind, what rose over the ceiling in red, the output in front, and
// the ceiling as a dashed line.
void drawWaveforms (juce::Graphics& g, const PlotData& data, const Report& report, const Layout& layout)
{
    const auto& wave = layout.wave;
    const int n = layout.n;
    const auto x = [&] (int c) { return layout.x (c); };
    drawPanel (g, wave);
    // The vertical scale fits the largest magnitude of input and output, never less than full
    // scale, with 6% headroom. A peak of 1.0 puts full scale at 0.943 of the half height.
    float peak = 1.0f;
    for (int c = 0; c < n; ++c)
        peak = std::max ({ peak, data.inMax[(size_t) c], -data.inMin[(size_t) c], data.outMax[(size_t) c], -data.outMin[(size_t) c] });
    const float scale = peak * 1.06f;
    const float mid = wave.getCentreY(), half = wave.getHeight() / 2.0f;
    // Values past the scale are clamped to the panel's edge.
    const auto y = [&] (float v) { return mid - juce::jlimit (-1.0f, 1.0f, v / scale) * half; };

    drawLevelGrid (g, layout, y);

    g.setColour (colours::input);
    g.fillPath (envelope (data.inMin, data.inMax, x, y));

    // A disabled limiter has no ceiling to show, but 1.0 (0 dBFS) still marks what of the input
    // went over full scale. A ceiling of -1 dB is 0.891.
    const float ceilingLinear = report.enabled ? (float) std::pow (10.0, report.levelDb / 20.0) : 1.0f;
    drawOverCeiling (g, data, n, ceilingLinear, x, y);

    g.setGradientFill (juce::ColourGradient (colours::outputTop, 0.0f, wave.getY(), colours::outputBottom, 0.0f, mid, true));
    g.fillPath (envelope (data.outMin, data.outMax, x, y));

    if (report.enabled)
        drawCeiling (g, wave, report.levelDb, ceilingLinear, y);
}

// Gain reduction, hanging from 0 dB, on a scale that fits its deepest point.
void drawGainReduction (juce::Graphics& g, const PlotData& data, const Layout& layout)
{
    const auto& gr = layout.gr;
    const int n = layout.n;
    drawPanel (g, gr);
    std::vector<float> reductionDb ((size_t) n);
    float maxReduction = 0.0f;
    for (int c = 0; c < n; ++c)
    {
        reductionDb[(size_t) c] = data.reductionDb (c);
        maxReduction = std::max (maxReduction, reductionDb[(size_t) c]);
    }
    // The scale covers the deepest reduction plus 10%, at least 1 dB, rounded up to whole steps. A
    // 5 dB reduction gives 5.5, step 2 and range 6, with lines at 0, 2, 4 and 6.
    const double grStep = niceStep (std::max (1.0, (double) maxReduction * 1.1), 4);
    const float grRange = (float) (grStep * std::ceil (std::max (1.0, (double) maxReduction * 1.1) / grStep));
    // 0 dB sits at the top of the panel and grRange at the bottom, so reduction hangs downward.
    const auto gy = [&] (float r) { return gr.getY() + juce::jlimit (0.0f, 1.0f, r / grRange) * gr.getHeight(); };

    g.setFont (font (12.0f));
    // The small tolerance keeps the last line when repeated addition lands just above grRange.
    for (double r = 0.0; r <= grRange + 1.0e-9; r += grStep)
    {
        g.setColour (colours::grid);
        g.drawHorizontalLine ((int) std::round (gy ((float) r)), gr.getX(), gr.getRight());
        g.setColour (colours::gridText);
        g.drawText (r == 0.0 ? "0 dB" : "-" + juce::String (r, grStep < 1.0 ? 1 : 0), juce::Rectangle<float> (14.0f, gy ((float) r) - 8.0f, layout.left - 26.0f, 16.0f),
                    juce::Justification::centredRight);
    }

    juce::Path reduction;
    // The outline starts and ends on the 0 dB line, so the filled shape hangs from the top.
    reduction.startNewSubPath (layout.x (0), gr.getY());
    for (int c = 0; c < n; ++c)
    {
        reduction.lineTo (layout.x (c), gy (reductionDb[(size_t) c]));
        reduction.lineTo (layout.x (c + 1), gy (reductionDb[(size_t) c]));
    }
    reduction.lineTo (layout.x (n), gr.getY());
    reduction.closeSubPath();
    g.setGradientFill (juce::ColourGradient (colours::reductionTop.withAlpha (0.95f), 0.0f, gr.getY(),
                                             colours::reductionBottom.withAlpha (0.95f), 0.0f, gr.getBottom(), false));
    g.fillPath (reduction);

    g.setColour (colours::dimText);
    g.setFont (font (13.0f, true));
    g.drawText ("GAIN REDUCTION", juce::Rectangle<float> (gr.getX() + 6.0f, gr.getBottom() - 22.0f, 200.0f, 18.0f), juce::Justification::centredLeft);
    // The waveform panel's caption is drawn here, after the waveforms, so it stays on top of them.
    g.drawText ("WAVEFORM", juce::Rectangle<float> (layout.wave.getX() + 6.0f, layout.wave.getBottom() - 22.0f, 200.0f, 18.0f), juce::Justification::centredLeft);
}

void drawTimeAxis (juce::Graphics& g, double duration, const Layout& layout)
{
    // Gives at most about 12 ticks across the file. tx places t in proportion along the waveform's
    // width, and the ticks sit just below the gain-reduction panel.
    const double step = niceStep (duration, 12);
    g.setFont (font (12.0f));
    for (double t = 0.0; t <= duration + 1.0e-9; t += step)
    {
        const float tx = layout.left + (float) (t / duration) * layout.wave.getWidth();
        g.setColour (colours::grid);
        g.drawVerticalLine ((int) std::round (tx), layout.gr.getBottom() + 8.0f, layout.gr.getBottom() + 14.0f);
        g.setColour (colours::gridText);
        g.drawText (timeLabel (t, step), juce::Rectangle<float> (tx - 40.0f, layout.gr.getBottom() + 14.0f, 80.0f, 16.0f), juce::Justification::centred);
    }
}

// The colours' legend on the left of the foot, the facts of the render on its right.
void drawFooter (juce::Graphics& g, const Report& report, double duration, const Layout& layout)
{
    float lx = layout.left;
    const float ly = (float) plotHeight - 52.0f;
    g.setFont (font (13.0f));
    for (const auto& [colour, label] : { std::pair<juce::Colour, juce::String> { colours::input, "input" },
                                         { colours::over, "input over the ceiling" },
                                         { colours::outputTop, "output" },
                                         { colours::reductionBottom, "gain reduction" } })
    {
        g.setColour (colour);
        g.fillRoundedRectangle (lx, ly + 3.0f, 14.0f, 14.0f, 3.0f);
        g.setColour (colours::text);
        const float w = font (13.0f).getStringWidthFloat (label);
        g.drawText (label, juce::Rectangle<float> (lx + 22.0f, ly, w + 4.0f, 20.0f), juce::Justification::centredLeft);
        // Each entry has a 14 px swatch with its label 22 px on. The next entry starts 50 px past
        // the label's width, which is 28 px after its text ends.
        lx += w + 50.0f;
    }
    const auto dot = juce::String::fromUTF8 ("  \xc2\xb7  ");
    // The facts are right-aligned across the same width, sharing a line with the legend. One
    // channel reads mono, and any other count reads stereo.
    const auto facts = juce::String (report.sampleRate, 0) + " Hz" + dot + (report.numChannels == 1 ? "mono" : "stereo")
                       + dot + juce::String (duration, 2) + " s" + dot + "lookahead " + juce::String (report.latencySamples)
                       + " samples" + (report.compensated ? " (compensated)" : "");
    g.setColour (colours::dimText);
    g.drawText (facts, juce::Rectangle<float> (layout.left, ly, layout.right - layout.left, 20.0f), juce::Justification::centredRight);
}
} // namespace

bool writePlot (const PlotData& data, const Report& report, const juce::String& title,
                juce::OutputStream& out, std::string& error)
{
    // The image starts cleared to transparent; drawBackground then fills all of it.
    juce::Image image (juce::Image::ARGB, plotWidth, plotHeight, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    const Layout layout (data.columns());
    // The duration comes from the report's frame count and rate, not from the columns.
    const double duration = (double) report.frames / report.sampleRate;

    drawBackground (g);
    drawHeader (g, report, title, layout);
    drawWaveforms (g, data, report, layout);
    drawGainReduction (g, data, layout);
    drawTimeAxis (g, duration, layout);
    drawFooter (g, report, duration, layout);

    juce::PNGImageFormat png;
    // A PNG failure sets error and returns false; on success error is left alone.
    if (! png.writeImageToStream (image, out))
    {
        error = "cannot encode the picture";
        return false;
    }
    return true;
}
} // namespace orvan::render

// The plug-in window as a user and a host meet it: the picture it shows (checked pixel by
// pixel against the embedded artwork where the layout is exact), what its clicks send to the
// host, how it follows automation, and its life inside a host that opens and closes it.
#include "BinaryData.h"
#include "HeadlessWindow.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace
{
// ImageCache hands back the already-decoded image for bytes it has seen before, so the helpers
// below can be called as often as needed. The Artwork test checks this by comparing pixel data
// pointers.
juce::Image picture (const char* data, int size)
{
    return juce::ImageCache::getFromMemory (data, size);
}

// The tests compare the window with temp1 while the limiter is off and with temp2 while it is on.
juce::Image panelOff() { return picture (BinaryData::temp1, BinaryData::temp1Size); }
juce::Image panelOn() { return picture (BinaryData::temp2, BinaryData::temp2Size); }
// The raised switch is in rows 0 to 57 and the pressed-in switch in rows 58 to 115, as
// SwitchShowsItsHalfForTheState reads them.
juce::Image switchStates() { return picture (BinaryData::temp3, BinaryData::temp3Size); }
// The strip holds eleven cells of 51 by 83 pixels. The readout tests use cells 0 to 9 for digits
// and cell 10 for the minus sign.
juce::Image glyphStrip() { return picture (BinaryData::temp7, BinaryData::temp7Size); }
juce::Image point() { return picture (BinaryData::temp8, BinaryData::temp8Size); }

bool near (juce::Colour a, juce::Colour b)
{
    // Each channel may differ by one step. For example (254,1,0,255) matches (255,0,0,255). This
    // absorbs rounding in compositing.
    auto close = [] (int x, int y) { return std::abs (x - y) <= 1; };
    return close (a.getRed(), b.getRed()) && close (a.getGreen(), b.getGreen()) && close (a.getBlue(), b.getBlue())
           && close (a.getAlpha(), b.getAlpha());
}

// Checks that the part `source` of `art` appears at (x, y) of the window: its opaque pixels
// show as they are, and where it is transparent the panel shows through. Pixels the artwork
// only half covers are skipped; they depend on how often the same picture is drawn.
::testing::AssertionResult shows (const juce::Image& window, const juce::Image& panel, int x, int y,
                                  const juce::Image& art, juce::Rectangle<int> source)
{
    // Counts the pixels actually compared. A fully translucent source would otherwise pass without
    // testing anything.
    int opaque = 0;
    for (int sy = 0; sy < source.getHeight(); ++sy)
        for (int sx = 0; sx < source.getWidth(); ++sx)
        {
            const auto a = art.getPixelAt (source.getX() + sx, source.getY() + sy);
            const auto seen = window.getPixelAt (x + sx, y + sy);
            juce::Colour expected;
            // An opaque art pixel must be seen as is. A transparent one must show the panel pixel
            // at the same window position. A partly covered pixel is skipped.
            if (a.getAlpha() == 255)
            {
                expected = a;
                ++opaque;
            }
            else if (a.getAlpha() == 0)
                expected = panel.getPixelAt (x + sx, y + sy);
            else
                continue;

            if (! near (seen, expected))
                return ::testing::AssertionFailure()
                       << "at (" << x + sx << ", " << y + sy << ") the window shows " << seen.toDisplayString (true)
                       << ", expected " << expected.toDisplayString (true);
        }
    if (opaque == 0)
        return ::testing::AssertionFailure() << "the artwork has no opaque pixel to check";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult showsPanel (const juce::Image& window, const juce::Image& panel, juce::Rectangle<int> area)
{
    // Window and panel share coordinates because the editor is as large as the panel pictures, 632
    // by 340.
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (! near (window.getPixelAt (x, y), panel.getPixelAt (x, y)))
                return ::testing::AssertionFailure() << "at (" << x << ", " << y << ") something is drawn over the panel";
    return ::testing::AssertionSuccess();
}

juce::Rectangle<int> glyph (int index)
{
    // The cell starts at index times 83 rows. For example, index 10 covers rows 830 to 912 of the
    // 913-row strip.
    return { 0, index * 83, 51, 83 };
}

// What a host wrapper hears from a parameter.
struct HostLog : juce::AudioProcessorParameter::Listener
{
    // Each callback is recorded in the order it arrives, with the value printed to four decimals.
    // For example, 0.5 becomes "value 0.5000".
    std::vector<juce::String> events;

    void parameterValueChanged (int, float value) override { events.push_back ("value " + juce::String (value, 4)); }
    void parameterGestureChanged (int, bool starting) override { events.push_back (starting ? "begin" : "end"); }
};

// A processor and its editor in a window, as a host has them.
class EditorTest : public ::testing::Test
{
protected:
    void SetUp() override { open(); }
    void TearDown() override { close(); }

    void open()
    {
        // createEditorIfNeeded returns the processor's active editor or creates one. The cast
        // yields null, and the assertion fails, if the editor has any other type.
        editor = dynamic_cast<OrvanAudioProcessorEditor*> (processor.createEditorIfNeeded());
        // An ASSERT failure only returns from open(). Since SetUp called open(), gtest then skips
        // the test body.
        ASSERT_NE (editor, nullptr);
        // The window takes ownership of the editor; editor stays a non-owning pointer into it.
        window = std::make_unique<orvan::headless::Window> (std::unique_ptr<juce::Component> (editor));
    }

    void close()
    {
        // Destroying the window deletes the editor. Clearing the pointer afterwards keeps tests
        // from reaching a deleted component.
        window.reset();
        editor = nullptr;
    }

    // Waits for the next timer tick that re-renders the window (it asks its peer for a
    // repaint), then for the rendering it queued. Bounded, so a broken timer fails the checks
    // that follow instead of hanging.
    void tick()
    {
        auto* peer = window->getHeadlessPeer();
        // Takes the count as a baseline, then polls in 5 ms steps for up to 2000 ms until it
        // moves. The extra 20 ms lets the queued rendering finish.
        const int before = peer->repaintRequests;
        for (int waited = 0; waited < 2000 && peer->repaintRequests == before; waited += 5)
            orvan::headless::pump (5);
        orvan::headless::pump (20);
    }

    // Renders at scale 1, so the snapshot's pixels line up with the artwork's.
    juce::Image snapshot() { return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); }

    // Controls are found by child order, and ControlsSitAtTheirPlacesWithTheBadgeHidden pins each
    // index to its bounds. If the editor adds its children in another order, these helpers fail
    // the cast and std::bad_cast is thrown.
    juce::Button& child (int index) { return dynamic_cast<juce::Button&> (*editor->getChildComponent (index)); }
    juce::Button& logo() { return child (0); }
    juce::Button& badge() { return child (1); }
    juce::Button& plus() { return child (2); }
    juce::Button& minus() { return child (3); }
    juce::Button& enable() { return child (4); }

    void setLevel (float db) { processorsetup::setLevel (processor, db); }
    // setValueNotifyingHost reaches the parameter's listeners, so HostLog hears these calls as
    // host automation.
    void setEnabled (bool on) { processor.enableParameter->setValueNotifyingHost (on ? 1.0f : 0.0f); }

    static void click (juce::Button& b)
    {
        // triggerClick posts the click as a message, so the pump is what lets it run.
        b.triggerClick();
        orvan::headless::pump (20);
    }

    // The processor is declared first, so it is destroyed after the window and the editor that
    // refer to it.
    OrvanAudioProcessor processor { HostPolicy {} };
    OrvanAudioProcessorEditor* editor = nullptr;
    std::unique_ptr<orvan::headless::Window> window;
};
} // namespace

TEST (Artwork, PicturesHaveTheSizesTheLayoutNeeds)
{
    struct Case
    {
        const char* data;
        int size, width, height;
    };
    const Case cases[] = {
        { BinaryData::temp1, BinaryData::temp1Size, 632, 340 }, { BinaryData::temp2, BinaryData::temp2Size, 632, 340 },
        { BinaryData::temp3, BinaryData::temp3Size, 58, 116 },  { BinaryData::temp4, BinaryData::temp4Size, 123, 41 },
        { BinaryData::temp5, BinaryData::temp5Size, 58, 58 },   { BinaryData::temp6, BinaryData::temp6Size, 58, 58 },
        { BinaryData::temp7, BinaryData::temp7Size, 51, 913 },  { BinaryData::temp8, BinaryData::temp8Size, 20, 20 },
        { BinaryData::temp9, BinaryData::temp9Size, 58, 58 },   { BinaryData::temp10, BinaryData::temp10Size, 58, 58 },
    };
    // Each picture must have the size the editor's layout and the helpers above rely on.
    for (const auto& c : cases)
    {
        const auto image = picture (c.data, c.size);
        EXPECT_EQ (image.getWidth(), c.width);
        EXPECT_EQ (image.getHeight(), c.height);
        // The cache hands out the one decoded image for the same bytes.
        EXPECT_EQ (picture (c.data, c.size).getPixelData(), image.getPixelData());
    }

    // Panels opaque inside a translucent two-pixel edge.
    for (const auto& panel : { panelOff(), panelOn() })
    {
        // Alpha 229 at the corner and on the left edge, 255 two pixels in and at the centre.
        EXPECT_EQ (panel.getPixelAt (0, 0).getAlpha(), 229);
        EXPECT_EQ (panel.getPixelAt (1, 170).getAlpha(), 229);
        EXPECT_EQ (panel.getPixelAt (2, 2).getAlpha(), 255);
        EXPECT_EQ (panel.getPixelAt (316, 170).getAlpha(), 255);
    }

    // Every glyph cell starts with an empty row and holds ink, so cutting at 83 never
    // catches a neighbour.
    const auto strip = glyphStrip();
    // Eleven cells of 83 rows make 913 rows, the strip's full height.
    for (int cell = 0; cell < 11; ++cell)
    {
        int ink = 0;
        for (int x = 0; x < 51; ++x)
        {
            // Row 0 of each cell must be transparent in every column.
            EXPECT_EQ (strip.getPixelAt (x, cell * 83).getAlpha(), 0) << "cell " << cell;
            for (int y = 1; y < 83; ++y)
                ink += strip.getPixelAt (x, cell * 83 + y).getAlpha() == 255 ? 1 : 0;
        }
        // Rows 1 to 82 must hold more than 100 fully opaque pixels, so no cell is blank.
        EXPECT_GT (ink, 100) << "cell " << cell;
    }
}

TEST_F (EditorTest, ControlsSitAtTheirPlacesWithTheBadgeHidden)
{
    // The editor has a fixed size equal to the panel pictures, which is what lets snapshots be
    // compared with the panels pixel for pixel.
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 632, 340));
    EXPECT_FALSE (editor->isResizable());
    ASSERT_EQ (editor->getNumChildComponents(), 5);

    struct Case
    {
        juce::Button* button;
        juce::Rectangle<int> bounds;
        bool visible;
    };
    // The badge starts hidden. Other tests show it after setting updateAvailable.
    const Case cases[] = {
        { &logo(), { 492, 18, 123, 41 }, true },
        { &badge(), { 602, 6, 24, 24 }, false },
        { &plus(), { 245, 240, 58, 58 }, true },
        { &minus(), { 319, 239, 58, 58 }, true },
        { &enable(), { 26, 18, 58, 58 }, true },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (c.button->getBounds(), c.bounds);
        EXPECT_EQ (c.button->isVisible(), c.visible);
        EXPECT_EQ (c.button->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    }
    // Enable is a toggle without text, and it starts on, so every fixture begins with the limiter
    // enabled.
    EXPECT_NE (dynamic_cast<juce::ToggleButton*> (&enable()), nullptr);
    EXPECT_EQ (enable().getName(), "Enable");
    EXPECT_EQ (enable().getButtonText(), "");
    EXPECT_TRUE (enable().getToggleState());
}

TEST_F (EditorTest, ReadoutPlacesEachGlyphInItsCell)
{
    constexpr int minusSign = 10;
    struct Case
    {
        float level;
        int first, last; // glyph indices of the two digits
        bool negative;
    };
    // The readout draws the sign at x 201, the first digit at 268 and the second at 339, all at y
    // 112, with the point at (319, 182). For -6.0 that is "-", 6, 0. For -0.14 the tenth rounds to
    // 1, and for -0.15, stored below it, to 2.
    const Case cases[] = {
        { -6.0f, 6, 0, true },
        { -0.1f, 0, 1, true },
        { 0.0f, 0, 0, false },
        { -0.04f, 0, 0, true }, // automation between the buttons' steps rounds to "-0.0"
        { -0.15f, 0, 2, true }, // stored just below -0.15
        { -0.14f, 0, 1, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.level);
        setLevel (c.level);
        tick();
        const auto shot = snapshot();
        const auto panel = panelOn();

        // A level of exactly 0 leaves the sign cell showing bare panel. -0.04 keeps the sign even
        // though its digits read 0.0.
        if (c.negative)
            EXPECT_TRUE (shows (shot, panel, 201, 112, glyphStrip(), glyph (minusSign)));
        else
            EXPECT_TRUE (showsPanel (shot, panel, { 201, 112, 51, 83 }));
        EXPECT_TRUE (shows (shot, panel, 268, 112, glyphStrip(), glyph (c.first)));
        EXPECT_TRUE (shows (shot, panel, 319, 182, point(), point().getBounds()));
        EXPECT_TRUE (shows (shot, panel, 339, 112, glyphStrip(), glyph (c.last)));
    }
}

TEST_F (EditorTest, DisplayIsGreenAndEmptyWhenOffAmberWhenOn)
{
    // The glass area of the display.
    const juce::Rectangle<int> glass { 186, 100, 270, 114 };

    setEnabled (false);
    tick();
    auto shot = snapshot();
    // When off, the whole glass shows the off panel untouched, with no digits drawn. The colour is
    // sampled at the glass's centre column, row 105.
    EXPECT_TRUE (showsPanel (shot, panelOff(), glass));
    const auto green = shot.getPixelAt (glass.getCentreX(), 105);
    EXPECT_GT (green.getGreen(), green.getRed());
    EXPECT_GT (green.getGreen(), green.getBlue());

    setEnabled (true);
    tick();
    shot = snapshot();
    // When on, the area where the panel prints dB must carry nothing drawn over it.
    EXPECT_TRUE (showsPanel (shot, panelOn(), { 400, 180, 50, 25 })); // the printed dB
    const auto amber = shot.getPixelAt (glass.getCentreX(), 105);
    EXPECT_GT (amber.getRed(), amber.getGreen());
    EXPECT_GT (amber.getGreen(), amber.getBlue());
}

TEST_F (EditorTest, SwitchShowsItsHalfForTheState)
{
    const juce::Rectangle<int> raised { 0, 0, 58, 58 }, pressedIn { 0, 58, 58, 58 };

    // The fixture opens enabled, so the switch shows its pressed-in half.
    EXPECT_TRUE (shows (snapshot(), panelOn(), 26, 18, switchStates(), pressedIn));

    setEnabled (false);
    tick();
    EXPECT_TRUE (shows (snapshot(), panelOff(), 26, 18, switchStates(), raised));
}

TEST_F (EditorTest, PlusShowsItsPressedPictureWhileHeld)
{
    const auto released = picture (BinaryData::temp9, BinaryData::temp9Size);
    const auto pressed = picture (BinaryData::temp10, BinaryData::temp10Size);

    // Plus draws the same two pictures in both states; only the panel behind them changes.
    for (const bool limiterOn : { true, false })
    {
        SCOPED_TRACE (limiterOn ? "on" : "off");
        setEnabled (limiterOn);
        const auto panel = limiterOn ? panelOn() : panelOff();

        // setState forces the drawn state without a click, so no parameter changes.
        plus().setState (juce::Button::buttonDown);
        tick();
        EXPECT_TRUE (shows (snapshot(), panel, 245, 240, pressed, pressed.getBounds()));

        plus().setState (juce::Button::buttonNormal);
        tick();
        EXPECT_TRUE (shows (snapshot(), panel, 245, 240, released, released.getBounds()));
    }
}

TEST_F (EditorTest, SwitchClickSendsGestureValueGestureEnd)
{
    HostLog host;
    // The log is attached to the parameter itself, so it hears what the host wrapper would.
    processor.enableParameter->addListener (&host);

    click (enable());
    // The switch starts on, so the first click turns it off. The value is normalized, 0 for off
    // and 1 for on.
    EXPECT_FALSE (processor.enableParameter->get());
    EXPECT_EQ (host.events, (std::vector<juce::String> { "begin", "value 0.0000", "end" }));

    host.events.clear();
    click (enable());
    EXPECT_TRUE (processor.enableParameter->get());
    EXPECT_EQ (host.events, (std::vector<juce::String> { "begin", "value 1.0000", "end" }));

    processor.enableParameter->removeListener (&host);
}

TEST_F (EditorTest, LevelStepsLandOnTheGridAndStopAtTheEnds)
{
    HostLog host;
    processor.levelParameter->addListener (&host);

    // At the ends the step is clamped, and the host still hears the bound.
    setLevel (0.0f);
    // Clearing here discards setLevel's own event, so only the click's events are compared.
    host.events.clear();
    click (plus());
    EXPECT_EQ (processor.levelParameter->get(), 0.0f);
    // Plus and minus send a value with no gesture around it. Normalized 1 is 0 dB and 0 is -6 dB,
    // so the range is -6 to 0 dB.
    EXPECT_EQ (host.events, (std::vector<juce::String> { "value 1.0000" }));

    setLevel (-6.0f);
    host.events.clear();
    click (minus());
    EXPECT_EQ (processor.levelParameter->get(), -6.0f);
    EXPECT_EQ (host.events, (std::vector<juce::String> { "value 0.0000" }));

    // Ten tenths up from -1.0 reach 0.0 exactly: every step lands on the 0.01 grid.
    setLevel (-1.0f);
    // Each click adds 0.1 dB; for example, click 5 gives -0.5. The round trip through
    // convertTo0to1 and convertFrom0to1 must return the same float, which shows the level sits on
    // the parameter's grid.
    for (int i = 1; i <= 10; ++i)
    {
        click (plus());
        const float level = processor.levelParameter->get();
        EXPECT_EQ (level, processor.levelParameter->convertFrom0to1 (processor.levelParameter->convertTo0to1 (level)));
        EXPECT_NEAR (level, -1.0f + 0.1f * (float) i, 1.0e-5f) << "after click " << i;
    }
    EXPECT_EQ (processor.levelParameter->get(), 0.0f);

    // One step down from 0 must land at -0.1 to within 1e-6.
    click (minus());
    EXPECT_NEAR (processor.levelParameter->get(), -0.1f, 1.0e-6f);

    processor.levelParameter->removeListener (&host);
}

TEST_F (EditorTest, PlusAndMinusDoNothingWhileOff)
{
    // Both values are set before the listeners are attached, so these changes are not logged.
    setEnabled (false);
    setLevel (-3.0f);
    HostLog host;
    processor.levelParameter->addListener (&host);
    processor.enableParameter->addListener (&host);

    click (plus());
    click (minus());
    EXPECT_EQ (processor.levelParameter->get(), -3.0f);
    EXPECT_FALSE (processor.enableParameter->get());
    // Neither parameter hears anything, not even a gesture.
    EXPECT_TRUE (host.events.empty());

    processor.levelParameter->removeListener (&host);
    processor.enableParameter->removeListener (&host);
}

TEST_F (EditorTest, AutomationReachesTheControlsWithinATickWithoutEchoes)
{
    HostLog host;
    processor.levelParameter->addListener (&host);
    processor.enableParameter->addListener (&host);

    setEnabled (false);
    setLevel (-3.3f);
    // Exactly one event per setter shows that both changes reached the listeners.
    ASSERT_EQ (host.events.size(), 2u);
    tick();
    EXPECT_FALSE (enable().getToggleState());
    // Within one tick the switch shows its raised half.
    EXPECT_TRUE (shows (snapshot(), panelOff(), 26, 18, switchStates(), { 0, 0, 58, 58 }));

    setEnabled (true);
    tick();
    EXPECT_TRUE (enable().getToggleState());
    // A level of -3.3 puts 3 in both digit cells.
    EXPECT_TRUE (shows (snapshot(), panelOn(), 268, 112, glyphStrip(), glyph (3)));
    EXPECT_TRUE (shows (snapshot(), panelOn(), 339, 112, glyphStrip(), glyph (3)));

    // Only the host's own three changes: the editor wrote nothing back.
    EXPECT_EQ (host.events.size(), 3u);

    processor.levelParameter->removeListener (&host);
    processor.enableParameter->removeListener (&host);
}

TEST_F (EditorTest, UnchangedWindowIdlesAndAChangeStillShowsWithinATick)
{
    auto* peer = window->getHeadlessPeer();
    ASSERT_NE (peer, nullptr);
    // After this wait, the baseline count no longer includes rendering left over from opening.
    orvan::headless::pump (120); // the first rendering after opening, if any, is done

    const int idle = peer->repaintRequests;
    orvan::headless::pump (400); // eight ticks with nothing to show anew
    EXPECT_EQ (peer->repaintRequests, idle);

    // Each thing the picture shows brings one rendering at the next tick, and no more.
    const std::function<void()> changes[] = {
        [this] { setLevel (-2.5f); },
        [this] { setEnabled (false); },
        [this] { setEnabled (true); },
        [this] { editor->updateAvailable = true; },
    };
    // For each change, the count must grow within 100 ms and then stay put for the next 200 ms.
    for (const auto& change : changes)
    {
        const int before = peer->repaintRequests;
        change();
        orvan::headless::pump (100); // a tick, with room for a busy machine
        EXPECT_GT (peer->repaintRequests, before);
        const int after = peer->repaintRequests;
        orvan::headless::pump (200);
        EXPECT_EQ (peer->repaintRequests, after);
    }
    // At this point the level is -2.5 and the limiter is on, so the first digit is 2. The badge
    // shows because updateAvailable was set.
    EXPECT_TRUE (shows (snapshot(), panelOn(), 268, 112, glyphStrip(), glyph (2)));
    EXPECT_TRUE (badge().isVisible());
}

TEST_F (EditorTest, HiddenWindowFollowsParametersButRendersNothing)
{
    auto* peer = window->getHeadlessPeer();
    ASSERT_NE (peer, nullptr);

    // Minimising makes the editor stop showing. It still follows parameters, but it must not
    // update the badge or render.
    peer->setMinimised (true);
    ASSERT_FALSE (editor->isShowing());
    editor->updateAvailable = true;
    setEnabled (false);
    orvan::headless::pump (150); // three ticks' time
    EXPECT_FALSE (enable().getToggleState()); // the switch follows
    EXPECT_FALSE (badge().isVisible());
    // The snapshot still shows the digit rendered before the window was hidden.
    EXPECT_TRUE (shows (snapshot(), panelOn(), 268, 112, glyphStrip(), glyph (0))); // the old picture stays

    // On restore, one tick brings both the badge and the off panel.
    peer->setMinimised (false);
    tick();
    EXPECT_TRUE (badge().isVisible());
    EXPECT_TRUE (showsPanel (snapshot(), panelOff(), { 186, 100, 270, 114 }));
}

TEST_F (EditorTest, BadgeIsTheSameRedDiscInEveryState)
{
    editor->updateAvailable = true;
    tick();
    ASSERT_TRUE (badge().isVisible());

    std::vector<juce::Image> looks;
    // The badge is snapshotted in each of the three button states.
    for (const auto state : { juce::Button::buttonNormal, juce::Button::buttonOver, juce::Button::buttonDown })
    {
        badge().setState (state);
        looks.push_back (badge().createComponentSnapshot (badge().getLocalBounds()));
    }

    const auto& normal = looks.front();
    // Samples: red on either side of the centre row, a white bar above, a white dot below, red
    // between them, and a transparent corner.
    EXPECT_EQ (normal.getPixelAt (4, 12), juce::Colour (0xFFFF0000));
    EXPECT_EQ (normal.getPixelAt (20, 12), juce::Colour (0xFFFF0000));
    EXPECT_EQ (normal.getPixelAt (12, 8), juce::Colour (0xFFFFFFFF));  // the bar
    EXPECT_EQ (normal.getPixelAt (12, 19), juce::Colour (0xFFFFFFFF)); // the dot
    EXPECT_EQ (normal.getPixelAt (12, 15).getRed(), 255);              // red between them
    EXPECT_EQ (normal.getPixelAt (12, 15).getGreen(), 0);
    EXPECT_EQ (normal.getPixelAt (0, 0).getAlpha(), 0);                // round, not square

    // Every state must match the normal look pixel for pixel, so hovering and pressing leave the
    // badge unchanged.
    for (const auto& other : looks)
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x)
                ASSERT_EQ (other.getPixelAt (x, y), normal.getPixelAt (x, y));
}

TEST (LookAndFeel, SquareColoursSwapOnButtons)
{
    // These colours are set before the setup call, to show that the call overrides them.
    CustomLookAndFeel laf;
    laf.setColour (juce::TextButton::buttonOnColourId, juce::Colours::green);
    laf.setColour (juce::TextButton::textColourOnId, juce::Colours::blue);

    // After the call, a button is white with red text when off and red with white text when on.
    setupSquareLookAndFeelColours (laf);

    EXPECT_EQ (laf.findColour (juce::TextButton::buttonColourId), juce::Colour (0xFFFFFFFF));
    EXPECT_EQ (laf.findColour (juce::TextButton::textColourOffId), juce::Colour (0xFFFF0000));
    EXPECT_EQ (laf.findColour (juce::TextButton::buttonOnColourId), juce::Colour (0xFFFF0000));
    EXPECT_EQ (laf.findColour (juce::TextButton::textColourOnId), juce::Colour (0xFFFFFFFF));
    EXPECT_EQ (laf.findColour (juce::Slider::rotarySliderFillColourId), juce::Colour (0xFFFF0000));
    EXPECT_EQ (laf.findColour (juce::Slider::thumbColourId), juce::Colour (0xFFF2F2F2));
    EXPECT_EQ (laf.findColour (juce::Slider::textBoxOutlineColourId), juce::Colour (0x00FFFFFF));
    EXPECT_EQ (laf.findColour (juce::Slider::trackColourId), juce::Colour (0xFF000000));
}

TEST_F (EditorTest, OpeningAndClosingLeavesNothingBehind)
{
    // Runs forty cycles. Every eighth cycle waits 70 ms, so a timer tick falls inside the closed
    // interval; the others reopen after 5 ms.
    for (int i = 0; i < 40; ++i)
    {
        // A SafePointer turns null when its component is deleted. After close(), every one must be
        // null, which shows the editor and each child were destroyed.
        std::vector<juce::Component::SafePointer<juce::Component>> parts { editor };
        for (auto* c : editor->getChildren())
            parts.emplace_back (c);

        // Close with a timer running and a rendering queued; nothing may reach the dead editor.
        editor->updateAvailable = true;
        // Queues an update just before closing. It must not reach the deleted editor when the pump
        // runs.
        editor->triggerAsyncUpdate();
        close();
        for (const auto& part : parts)
            ASSERT_EQ (part.getComponent(), nullptr) << "cycle " << i;
        // The processor must no longer report an active editor.
        EXPECT_EQ (processor.getActiveEditor(), nullptr);
        orvan::headless::pump (i % 8 == 0 ? 70 : 5);

        open();
        // A new editor starts with updateAvailable false, even though the previous one had it set.
        EXPECT_FALSE (editor->updateAvailable.load()); // each window starts afresh
        EXPECT_FALSE (badge().isVisible());
        orvan::headless::pump (i % 8 == 0 ? 70 : 5);
    }
    // Only the fixture's current window is left on the desktop, so none of the earlier windows
    // leaked.
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), 1);
}

/*
 * Drives the about box and the update dialog without a person. ModalDriver answers each modal
 * window from a script of clicks and key presses and records every window it answered.
 * RecordedPages captures the pages that would be opened instead of starting a browser.
 * ScopedPreferredLanguages fixes the language the texts come in, and each of these helpers lives
 * for one case and is made before the dialog runs. The first tests call the dialog functions
 * directly and check titles, icons, buttons, results and the page opened; the later ones open the
 * editor in a headless window and reach the same dialogs through its logo and badge.
 */
#include "Dialogs.h"
#include "InterfaceLanguage.h"
#include "ModalDriver.h"
#include "platform/PreferredLanguages.h"

#include <gtest/gtest.h>

namespace
{
    // Builds the string from UTF-8 bytes so that the Japanese and Chinese literals below keep
    // their characters.
    juce::String u (const char* utf8) { return juce::String (juce::CharPointer_UTF8 (utf8)); }

    // Expected English titles, compared with what the driver recorded for each window.
    const juce::String aboutEnglish = "About Orvan";
    const juce::String updateEnglish = "New Orvan is released";

    // Records the pages the dialogs would open instead of starting a browser.
    struct RecordedPages
    {
        juce::StringArray opened;
        // Declared after opened, so the list is constructed before the opener can record into it;
        // the opener is replaced only while this struct lives, and toString (true) keeps any URL
        // parameters.
        ScopedWebPageOpener opener { [this] (const juce::URL& page) { opened.add (page.toString (true)); } };
    };

    // Titles of the windows the driver answered, in order; a dialog that stays open after a step
    // is recorded once more for the next step.
    juce::StringArray titlesOf (const ModalDriver& driver)
    {
        juce::StringArray titles;
        for (const auto& window : driver.seen())
            titles.add (window.title);
        return titles;
    }
}

// Inspects the dialogs as built, without running them, in all three languages.
TEST (Dialogs, WindowsCarryTheirTitleIconAndButtons)
{
    for (const auto language : { InterfaceLanguage::English, InterfaceLanguage::Japanese, InterfaceLanguage::Chinese })
    {
        const auto about = createAboutBox (language);
        EXPECT_EQ (about->getName(), aboutBoxTexts (language).title);
        EXPECT_EQ (about->getAlertType(), juce::MessageBoxIconType::NoIcon);
        // The about box's single button has two spaces on each side of its text, and the scripts
        // below click it by that exact text.
        EXPECT_EQ (ModalDriver::buttonTexts (*about), juce::StringArray ("  OK  "));

        const auto texts = updateDialogTexts (language);
        const auto update = createUpdateDialog (language);
        EXPECT_EQ (update->getName(), texts.title);
        EXPECT_EQ (update->getAlertType(), juce::MessageBoxIconType::WarningIcon);
        // Two buttons in this order: open the page first, then later.
        EXPECT_EQ (ModalDriver::buttonTexts (*update), juce::StringArray (texts.openButton, texts.laterButton));
    }
}

TEST (Dialogs, UpdateDialogResultsAndTheWebPage)
{
    // The English preference makes the button texts in the script match.
    const platform::ScopedPreferredLanguages english ({ "en-US" });

    struct Case { ModalDriver::Step answer; int result; bool opensPage; };
    // Escape gives a result of its own, distinct from both button results.
    const Case cases[] = {
        { ModalDriver::click ("Yes, open the webpage"), updateDialogOpenWebPage, true },
        { ModalDriver::click ("No, check later"), updateDialogCheckLater, false },
        { ModalDriver::press (juce::KeyPress::escapeKey), updateDialogDismissed, false },
    };

    for (const auto& c : cases)
    {
        // A fresh recorder and driver for each case, so the pages and windows of one case do not
        // carry into the next.
        RecordedPages pages;
        ModalDriver driver ({ c.answer });

        EXPECT_EQ (runUpdateDialog(), c.result);
        EXPECT_EQ (pages.opened, c.opensPage ? juce::StringArray ("https://zandl-audio.com/") : juce::StringArray());
        // Exactly one window: runUpdateDialog shows no about box after the answer.
        ASSERT_EQ (driver.seen().size(), 1u);
        EXPECT_EQ (driver.seen()[0].icon, juce::MessageBoxIconType::WarningIcon);
    }
}

// A click on the logo or the badge: the update dialog while a newer version is known, then the
// about box, whatever the dialog's answer and however each box is dismissed.
TEST (Dialogs, TheAboutBoxFollowsTheUpdateDialogInEveryCase)
{
    using D = ModalDriver;
    // One step, reused in several scripts, that closes the about box.
    const auto okButton = D::click ("  OK  ");

    struct Case
    {
        const char* what;
        juce::StringArray preferred;
        bool updateAvailable;
        std::vector<D::Step> script;
        juce::StringArray titles;
        bool opensPage;
    };

    // Besides the answers, these cases show how language is chosen: en-GB gets the English texts;
    // French first with Japanese second still gets English; zh-Hant-TW and zh-Hans-CN get the same
    // Chinese texts.
    const Case cases[] = {
        { "no update: the about box alone", { "en-US" }, false,
          { okButton }, { aboutEnglish }, false },
        { "open the web page", { "en-US" }, true,
          { D::click ("Yes, open the webpage"), okButton }, { updateEnglish, aboutEnglish }, true },
        { "check later; Return closes the about box", { "en-GB" }, true,
          { D::click ("No, check later"), D::press (juce::KeyPress::returnKey) }, { updateEnglish, aboutEnglish }, false },
        // Two answers and no default: Return leaves the dialog open, Escape then closes it.
        { "Return chooses nothing, Escape closes", { "fr-FR", "ja-JP" }, true,
          { D::press (juce::KeyPress::returnKey), D::again (D::press (juce::KeyPress::escapeKey)), okButton },
          { updateEnglish, updateEnglish, aboutEnglish }, false },
        { "Tab, then Return, chooses nothing either", { "en-US" }, true,
          { D::press (juce::KeyPress::tabKey), D::again (D::press (juce::KeyPress::returnKey)),
            D::again (D::click ("No, check later")), okButton },
          { updateEnglish, updateEnglish, updateEnglish, aboutEnglish }, false },
        { "Japanese, Escape on both", { "ja-JP" }, true,
          { D::press (juce::KeyPress::escapeKey), D::press (juce::KeyPress::escapeKey) },
          { u (u8"新しいバージョンのOrvanがリリースされています"), u (u8"Orvanについて") }, false },
        { "Chinese, yes", { "zh-Hant-TW" }, true,
          { D::click (u (u8"是的")), okButton }, { u (u8"新Orvan发布"), u (u8"关于Orvan") }, true },
        { "Chinese, no", { "zh-Hans-CN" }, true,
          { D::click (u (u8"没有")), okButton }, { u (u8"新Orvan发布"), u (u8"关于Orvan") }, false },
    };

    for (const auto& c : cases)
    {
        // Names the failing case in any message from this iteration.
        SCOPED_TRACE (c.what);
        const platform::ScopedPreferredLanguages preferred (c.preferred);
        RecordedPages pages;
        ModalDriver driver (c.script);

        runUpdateNoticeAndAboutBox (c.updateAvailable);

        EXPECT_EQ (titlesOf (driver), c.titles);
        EXPECT_EQ (pages.opened, c.opensPage ? juce::StringArray ("https://zandl-audio.com/") : juce::StringArray());
        // No modal window is left open after the last scripted step.
        EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
    }
}

// Two runs in a row each offer the update again: a check-later answer is not kept between calls.
TEST (Dialogs, AskingAgainAsksAgain)
{
    const platform::ScopedPreferredLanguages english ({ "en-US" });
    RecordedPages pages;
    ModalDriver driver ({ ModalDriver::click ("No, check later"), ModalDriver::click ("  OK  "),
                          ModalDriver::click ("No, check later"), ModalDriver::click ("  OK  ") });

    runUpdateNoticeAndAboutBox (true);
    runUpdateNoticeAndAboutBox (true);

    EXPECT_EQ (titlesOf (driver), juce::StringArray (updateEnglish, aboutEnglish, updateEnglish, aboutEnglish));
    EXPECT_TRUE (pages.opened.isEmpty());
}

//==============================================================================
// The same dialogs reached as a user reaches them: a click on the window's logo or badge.
#include "HeadlessWindow.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

namespace
{
    // Each test builds a real processor and editor inside a headless window, calling open () only
    // after its language scope is in place.
    struct WindowClicks : ::testing::Test
    {
        void open()
        {
            window = std::make_unique<orvan::headless::Window> (std::make_unique<OrvanAudioProcessorEditor> (processor));
        }

        // A reference dynamic_cast throws std::bad_cast if the window holds any other component.
        OrvanAudioProcessorEditor& editor() { return dynamic_cast<OrvanAudioProcessorEditor&> (window->getContent()); }

        // The children in the order the editor adds them: logo, badge, plus, minus, switch.
        juce::Component& logo() { return *editor().getChildComponent (0); }
        // Index 1 is the badge only as long as the editor keeps adding its children in the order
        // listed above.
        juce::Component& badge() { return *editor().getChildComponent (1); }

        // A real click through the window's peer; returns once the dialogs it opens are closed.
        void click (juce::Component& target) { ModalDriver::clickCentre (*window, target); }

        // Declared before the window, so the window and its editor are destroyed first while the
        // processor still exists.
        OrvanAudioProcessor processor;
        std::unique_ptr<orvan::headless::Window> window;
    };
}

// Without a known update the badge stays hidden, and the logo opens only the about box.
TEST_F (WindowClicks, TheLogoOpensTheAboutBoxAloneWithoutAnUpdate)
{
    const platform::ScopedPreferredLanguages english ({ "en-US" });
    open();
    ModalDriver driver ({ ModalDriver::click ("  OK  ") });

    click (logo());

    EXPECT_EQ (titlesOf (driver), juce::StringArray (aboutEnglish));
    EXPECT_FALSE (badge().isVisible());
}

TEST_F (WindowClicks, LogoAndBadgeOfferTheUpdateFirst)
{
    const platform::ScopedPreferredLanguages japanese ({ "ja-JP" });
    open();
    editor().updateAvailable = true;
    // Setting the flag does not show the badge by itself; the message loop has to run before the
    // editor shows it.
    orvan::headless::pump (120);
    ASSERT_TRUE (badge().isVisible());

    RecordedPages pages;
    // Badge: no, then OK; logo: yes, then Escape on the about box. Only the yes opens the page.
    ModalDriver driver ({ ModalDriver::click (u (u8"いいえ")), ModalDriver::click ("  OK  "),
                          ModalDriver::click (u (u8"はい")), ModalDriver::press (juce::KeyPress::escapeKey) });

    click (badge());
    click (logo());

    EXPECT_EQ (titlesOf (driver), juce::StringArray (u (u8"新しいバージョンのOrvanがリリースされています"), u (u8"Orvanについて"),
                                                     u (u8"新しいバージョンのOrvanがリリースされています"), u (u8"Orvanについて")));
    EXPECT_EQ (pages.opened, juce::StringArray ("https://zandl-audio.com/"));
    // The badge is still shown after a yes, because the answer is not remembered.
    EXPECT_TRUE (badge().isVisible()) << "the answer is not remembered";
}

// The host closes the window while the update offer waits for an answer: the answer still
// works, and no about box comes up for a window that is gone.
TEST_F (WindowClicks, ClosingTheWindowUnderTheUpdateDialogIsSafe)
{
    const platform::ScopedPreferredLanguages english ({ "en-US" });
    open();
    editor().updateAvailable = true;

    RecordedPages pages;
    // This step is a function rather than a click: it destroys the window while the dialog is
    // still up, then answers the dialog.
    ModalDriver driver ({ { [this] (juce::AlertWindow& dialog)
                            {
                                window.reset();
                                ModalDriver::clickButton (dialog, "Yes, open the webpage");
                            } } });

    // Not through the peer: the window, and with it the peer, goes away during the click.
    dynamic_cast<juce::Button&> (logo()).triggerClick();
    // Runs the message loop so that the dialog comes up and its scripted step is taken before the
    // checks.
    orvan::headless::pump (2000);

    // Only the update dialog is recorded: with the window gone no about box follows, yet the page
    // is still opened.
    EXPECT_EQ (titlesOf (driver), juce::StringArray (updateEnglish));
    EXPECT_EQ (pages.opened, juce::StringArray ("https://zandl-audio.com/"));
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
}

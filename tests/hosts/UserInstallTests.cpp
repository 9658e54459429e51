// A user's own install (make install-user, scripts/user-install.sh) into a scratch home: the
// hosts' own scans find the plug-ins where they look in a home folder, and the removal takes
// away exactly what was installed.

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace
{
namespace fs = std::filesystem;

// Runs a shell command with the scratch home as HOME; returns its exit status and keeps its
// output for the failure message.
int run (const std::string& command, std::string& output)
{
    const auto log = fs::path (std::getenv ("HOME")) / "command.log";
    const int status = std::system ((command + " > '" + log.string() + "' 2>&1").c_str());
    std::ifstream in (log);
    std::stringstream text;
    text << in.rdbuf();
    output = text.str();
    fs::remove (log);
    return status;
}

std::set<std::string> filesUnder (const fs::path& root)
{
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator (root))
        if (! entry.is_directory())
            files.insert (fs::relative (entry.path(), root).string());
    return files;
}

// A home folder of its own for the test's life, with a plug-in and a program of somebody
// else's in the shared folders, which the removal must leave alone. The host binary's own
// scratch home (HostMain.cpp) is put back afterwards.
class UserInstall : public ::testing::Test
{
protected:
    void SetUp() override
    {
        previousHome = std::getenv ("HOME");
        std::string pattern = (fs::temp_directory_path() / "orvan-user-install-XXXXXX").string();
        ASSERT_NE (mkdtemp (pattern.data()), nullptr);
        home = pattern;
        setenv ("HOME", home.c_str(), 1);

        fs::create_directories (home / ".vst3" / "Other.vst3");
        std::ofstream (home / ".vst3" / "Other.vst3" / "other.so") << "somebody else's";
        fs::create_directories (home / ".local" / "bin");
        std::ofstream (home / ".local" / "bin" / "other-tool") << "somebody else's";
        before = filesUnder (home);
    }

    void TearDown() override
    {
        setenv ("HOME", previousHome.c_str(), 1);
        std::error_code error;
        fs::remove_all (home, error);
    }

    std::string script (const std::string& arguments) const
    {
        return "bash '" ORVAN_USER_INSTALL_SCRIPT "' " + arguments;
    }

    std::string previousHome;
    fs::path home;
    std::set<std::string> before;
};

TEST_F (UserInstall, HostsFindThePluginsInTheHomeAndRemovalLeavesOnlyWhatWasThere)
{
    std::string output;
    ASSERT_EQ (run (script ("install '" ORVAN_BUILD_DIR "'"), output), 0) << output;

    for (const char* file : { ".vst3/Orvan.vst3/Contents/x86_64-linux/Orvan.so",
                              ".lv2/Orvan.lv2/manifest.ttl",
                              ".local/bin/Orvan",
                              ".local/bin/orvan-render",
                              ".local/share/man/man1/orvan-render.1.gz",
                              ".local/share/applications/com.zandl_audio.Orvan.desktop",
                              ".local/share/icons/hicolor/scalable/apps/com.zandl_audio.Orvan.svg",
                              ".local/share/icons/hicolor/48x48/apps/com.zandl_audio.Orvan.png" })
        EXPECT_TRUE (fs::exists (home / file)) << file;
    EXPECT_FALSE (fs::exists (home / ".local/share/doc/orvan")) << "the package's documents stay out of a home";

    // The menu entry names the installed program by its full path, since a desktop session's
    // PATH need not hold ~/.local/bin, and a desktop hides entries whose program it cannot find.
    std::ifstream entry (home / ".local/share/applications/com.zandl_audio.Orvan.desktop");
    std::stringstream entryText;
    entryText << entry.rdbuf();
    EXPECT_NE (entryText.str().find ("\nExec=\"" + (home / ".local/bin/Orvan").string() + "\"\n"), std::string::npos) << entryText.str();
    EXPECT_FALSE (fs::exists (home / ".local/lib")) << "plug-ins under ~/.local/lib are found by no host";

    // lilv's own search path, without LV2_PATH: the system folders and ~/.lv2.
    ASSERT_EQ (run ("env -u LV2_PATH lv2ls", output), 0) << output;
    EXPECT_NE (output.find (ORVAN_LV2_URI "\n"), std::string::npos) << output;

    // The framework's scans over its default folders, as a JUCE-based host scans at start.
    juce::VST3PluginFormat vst3;
    const auto vst3Found = vst3.searchPathsForPlugins (vst3.getDefaultLocationsToSearch(), true, false);
    const auto vst3Bundle = juce::String ((home / ".vst3" / "Orvan.vst3").string());
    ASSERT_TRUE (vst3Found.contains (vst3Bundle)) << vst3Found.joinIntoString (", ");
    juce::OwnedArray<juce::PluginDescription> descriptions;
    vst3.findAllTypesForFile (descriptions, vst3Bundle);
    ASSERT_EQ (descriptions.size(), 1);
    EXPECT_EQ (descriptions[0]->name, "Orvan");

    juce::LV2PluginFormat lv2;
    const auto lv2Found = lv2.searchPathsForPlugins (lv2.getDefaultLocationsToSearch(), true, false);
    EXPECT_TRUE (lv2Found.contains (ORVAN_LV2_URI)) << lv2Found.joinIntoString (", ");

    // A second install over the first stays one install.
    ASSERT_EQ (run (script ("install '" ORVAN_BUILD_DIR "'"), output), 0) << output;
    ASSERT_EQ (run (script ("uninstall"), output), 0) << output;
    EXPECT_EQ (filesUnder (home), before);
    EXPECT_FALSE (fs::exists (home / ".vst3" / "Orvan.vst3"));
    EXPECT_FALSE (fs::exists (home / ".lv2" / "Orvan.lv2"));
    EXPECT_FALSE (fs::exists (home / ".local" / "share" / "orvan"));

    // Removing again is not an error and touches nothing.
    ASSERT_EQ (run (script ("uninstall"), output), 0) << output;
    EXPECT_EQ (filesUnder (home), before);
}
} // namespace

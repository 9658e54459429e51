#pragma once
// A folder of files for one test, made before each case and removed after it.
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

// ctest runs each case in its own process, side by side: every scratch folder carries the
// process id.
inline juce::File scratchFolder (const char* name)
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory)
        .getNonexistentChildFile (juce::String (name) + "-" + juce::String ((int) ::getpid()), "", false);
}

// A fixture whose cases write their files into `dir`.
class ScratchFolderTest : public ::testing::Test
{
public:
    explicit ScratchFolderTest (const char* name) : dir (scratchFolder (name)) {}

    void SetUp() override { ASSERT_TRUE (dir.createDirectory()); }
    void TearDown() override { dir.deleteRecursively(); }

    // The full path of a file in the folder, as a command line names it.
    std::string path (const juce::String& name) const { return dir.getChildFile (name).getFullPathName().toStdString(); }

    juce::File dir;
};

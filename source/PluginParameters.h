#pragma once

// What every format, tool and test has to agree on: the parameters as hosts and saved states
// know them, the lookahead and the channel layouts. Plain constants with no framework in
// sight, so that the LV2 description's build step can read them from this file too
// (source/lv2/CMakeLists.txt takes every `name = value;` line below that it names).
// Changing an ID or the level's range breaks saved sessions and automation.
namespace orvan::parameters
{
// The limiter's own switch (as distinct from a host's bypass).
constexpr const char* enableId = "dbEnable";
constexpr const char* enableName = "Enable";
constexpr bool enableDefault = true;

// The ceiling, in dB, on a grid of levelStepDb from levelMinimumDb.
constexpr const char* levelId = "dbMain";
constexpr const char* levelName = "Level";
constexpr float levelMinimumDb = -6.0f;
constexpr float levelMaximumDb = 0.0f;
constexpr float levelStepDb = 0.01f;
constexpr float levelDefaultDb = -0.1f;
constexpr int levelStepsPerDb = 100; // 1 / levelStepDb, for counting in whole steps
constexpr int levelSteps = 600;      // steps from the minimum to the maximum

static_assert (levelSteps == (int) ((levelMaximumDb - levelMinimumDb) * (float) levelStepsPerDb),
               "the level's step count must span its range");

// Version of both parameters' IDs, as the framework's VST3 and AU wrappers publish them.
constexpr int idVersion = 1;

// How far the limiter looks ahead: the length of its rings and of the reported latency.
constexpr double lookaheadMs = 30.0;

// The channel counts accepted, the same on input and output.
constexpr int monoChannels = 1;
constexpr int stereoChannels = 2;
} // namespace orvan::parameters

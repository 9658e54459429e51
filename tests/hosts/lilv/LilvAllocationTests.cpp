// The LV2 plug-in's run must never allocate: the host calls it on its audio thread. This
// program replaces the global allocation functions with counting ones
// (tests/CountingAllocator.cpp), which the plug-in's binary, loaded by lilv, calls as well; it
// counts what the calling thread allocates while the host runs the plug-in in blocks of every
// length, moving every control port.
#include "CountingAllocator.h"

#include <lilv/lilv.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST (LilvRun, AllocatesNothingOnTheAudioThread)
{
    LilvWorld* world = lilv_world_new();
    lilv_world_load_all (world);
    const std::string stereo = "https://zandl-audio.com/plugins/orvan";
    for (const auto& uri : { stereo, stereo + "#mono" })
    {
        SCOPED_TRACE (uri);
        LilvNode* node = lilv_new_uri (world, uri.c_str());
        const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), node);
        lilv_node_free (node);
        ASSERT_NE (plugin, nullptr);

        // No options: the plug-in picks its own piece length and splits longer blocks.
        LilvInstance* instance = lilv_plugin_instantiate (plugin, 48000.0, nullptr);
        ASSERT_NE (instance, nullptr);
        const uint32_t ports = lilv_plugin_get_num_ports (plugin);
        std::vector<float> controls { 1.0f, -0.1f, 1.0f, 0.0f };
        std::vector<std::vector<float>> audio (ports - 4, std::vector<float> (6000));
        for (uint32_t p = 0; p < 4; ++p)
            lilv_instance_connect_port (instance, p, &controls[p]);
        for (uint32_t p = 4; p < ports; ++p)
            lilv_instance_connect_port (instance, p, audio[p - 4].data());
        lilv_instance_activate (instance);

        long total = 0;
        const uint32_t lengths[] = { 512, 1, 6000, 77, 4096 };
        for (int b = 0; b < 40; ++b)
        {
            for (auto& channel : audio)
                for (size_t i = 0; i < channel.size(); ++i)
                    channel[i] = (float) (1.5 * ((i * 7 + (size_t) b) % 100) / 100.0 - 0.75);
            controls[0] = b % 10 == 5 ? 0.0f : 1.0f;                 // the switch off for a block
            controls[1] = b < 20 ? -3.0f : -4.5f;                    // the level automated
            controls[2] = b % 10 == 8 ? 0.0f : 1.0f;                 // the host's bypass for a block
            countingAllocator::startCounting();
            lilv_instance_run (instance, lengths[b % 5]);
            total += countingAllocator::stopCounting();
        }
        EXPECT_EQ (total, 0);
        EXPECT_EQ (controls[3], 1440.0f);

        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }
    lilv_world_free (world);
}

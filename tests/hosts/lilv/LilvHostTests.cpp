// A second, independent LV2 host: the reference host library lilv finds the built bundle
// on LV2_PATH, reads its ports by symbol, instantiates it with or without the options a host
// may offer, and runs audio through it in blocks of any length while it moves the control
// ports as a host's automation does. What comes out, and the latency it reports, must be
// exactly what the processor gives when driven directly.
#include "PluginParameters.h"
#include "PluginProcessor.h"
#include "TestSignals.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
const std::string stereoUri = "https://zandl-audio.com/plugins/orvan";
const std::string monoUri = stereoUri + "#mono";

// The host's URID table (the plug-in maps only while it is being instantiated).
class UridTable
{
public:
    LV2_URID map (const char* uri)
    {
        const auto found = ids.find (uri);
        if (found != ids.end())
            return found->second;
        return ids[uri] = (LV2_URID) ids.size() + 1;
    }

    LV2_URID_Map feature { this, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridTable*> (h)->map (uri); } };

private:
    std::map<std::string, LV2_URID> ids;
};

struct World
{
    LilvWorld* world = lilv_world_new();
    World() { lilv_world_load_all (world); } // reads LV2_PATH, as every lilv host does
    ~World() { lilv_world_free (world); }
    LilvNode* uri (const std::string& text) { return lilv_new_uri (world, text.c_str()); }

    const LilvPlugin* plugin (const std::string& text)
    {
        LilvNode* node = uri (text);
        const LilvPlugin* found = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), node);
        lilv_node_free (node);
        return found;
    }
};

struct Node
{
    LilvNode* node;
    ~Node() { lilv_node_free (node); }
};

const LilvPort* portBySymbol (World& w, const LilvPlugin* plugin, const char* symbol)
{
    Node s { lilv_new_string (w.world, symbol) };
    return lilv_plugin_get_port_by_symbol (plugin, s.node);
}

// What a host sets on the control ports for one block.
struct Controls
{
    float level = orvan::parameters::levelDefaultDb;
    float enable = 1.0f;
    float enabled = 1.0f; // the host's bypass: 0 bypasses
};

// One plug-in instance with its ports connected the way a host connects them: controls by
// symbol, audio ports in the order of their indices.
class HostedInstance
{
public:
    // maxBlock 0 offers no options at all, as lv2file does; otherwise the host announces
    // its largest block (which it then exceeds, to see that nothing depends on it).
    HostedInstance (World& w, const LilvPlugin* plugin, double rate, int maxBlock)
        : maxBlockLength (maxBlock)
    {
        const LV2_Options_Option options[] = {
            { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), urids.map (LV2_ATOM__Int), &maxBlockLength },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };
        const LV2_Feature map { LV2_URID__map, &urids.feature }, opts { LV2_OPTIONS__options, (void*) options };
        const LV2_Feature* withOptions[] = { &map, &opts, nullptr };
        const LV2_Feature* withNone[] = { nullptr };
        instance = lilv_plugin_instantiate (plugin, rate, maxBlock > 0 ? withOptions : withNone);
        if (instance == nullptr)
            return;

        Node audio { w.uri (LV2_CORE__AudioPort) }, input { w.uri (LV2_CORE__InputPort) };
        for (uint32_t index = 0; index < lilv_plugin_get_num_ports (plugin); ++index)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (plugin, index);
            if (lilv_port_is_a (plugin, port, audio.node))
            {
                auto& list = lilv_port_is_a (plugin, port, input.node) ? inputs : outputs;
                list.push_back (std::make_unique<std::vector<float>> (maxHostBlock));
                lilv_instance_connect_port (instance, index, list.back()->data());
            }
        }
        const auto connect = [&] (const char* symbol, float* value)
        {
            if (const LilvPort* port = portBySymbol (w, plugin, symbol))
                lilv_instance_connect_port (instance, lilv_port_get_index (plugin, port), value);
            else
                ADD_FAILURE() << "no port " << symbol;
        };
        connect ("level", &controls.level);
        connect ("enable", &controls.enable);
        connect ("enabled", &controls.enabled);
        connect ("latency", &latency);
        lilv_instance_activate (instance);
    }

    ~HostedInstance()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }

    bool valid() const { return instance != nullptr; }
    size_t channels() const { return inputs.size(); }

    // Runs one block of `frames` from `input` at `start`, appending what comes out.
    void run (const testsignals::Stereo& input, size_t start, int frames, const Controls& c, testsignals::Stereo& output)
    {
        for (size_t ch = 0; ch < inputs.size(); ++ch)
            for (int i = 0; i < frames; ++i)
                (*inputs[ch])[(size_t) i] = (float) (ch == 0 ? input.left : input.right)[start + (size_t) i];
        controls = c;
        lilv_instance_run (instance, (uint32_t) frames);
        for (int i = 0; i < frames; ++i)
        {
            output.left.push_back ((double) (*outputs[0])[(size_t) i]);
            output.right.push_back ((double) (*outputs.back())[(size_t) i]);
        }
    }

    float latency = -1.0f;
    static constexpr int maxHostBlock = 5000;

private:
    UridTable urids;
    int32_t maxBlockLength;
    LilvInstance* instance = nullptr;
    std::vector<std::unique_ptr<std::vector<float>>> inputs, outputs;
    Controls controls;
};

// The processor driven directly as the wrapper promises to drive it: the same layout, rate
// and block lengths, each moved control set as automation sets a parameter.
class DirectProcessor
{
public:
    DirectProcessor (int channels, double rate, int blockLength)
    {
        const auto layout = OrvanAudioProcessor::layoutFor (channels);
        processor.setBusesLayout (layout);
        processor.setRateAndBufferSizeDetails (rate, blockLength);
        processor.prepareToPlay (rate, blockLength);
    }

    void run (const testsignals::Stereo& input, size_t start, int frames, const Controls& c, testsignals::Stereo& output)
    {
        juce::AudioProcessorParameter& level = *processor.levelParameter;
        juce::AudioProcessorParameter& enable = *processor.enableParameter;
        if (c.level != lastLevel)
            level.setValue (processor.levelParameter->convertTo0to1 (lastLevel = c.level));
        if (c.enable != lastEnable)
            enable.setValue (lastEnable = c.enable);

        const int channels = processor.getTotalNumInputChannels();
        juce::AudioBuffer<float> block (channels, frames);
        for (int i = 0; i < frames; ++i)
            for (int ch = 0; ch < channels; ++ch)
                block.setSample (ch, i, (float) (ch == 0 ? input.left : input.right)[start + (size_t) i]);
        if (c.enabled < 0.5f)
            processor.processBlockBypassed (block, midi);
        else
            processor.processBlock (block, midi);
        for (int i = 0; i < frames; ++i)
        {
            output.left.push_back ((double) block.getSample (0, i));
            output.right.push_back ((double) block.getSample (channels - 1, i));
        }
    }

    OrvanAudioProcessor processor { HostPolicy {} };

private:
    juce::MidiBuffer midi;
    float lastLevel = processor.levelParameter->get();
    float lastEnable = 1.0f;
};

size_t firstDifference (const testsignals::Stereo& a, const testsignals::Stereo& b)
{
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        if (a.left[i] != b.left[i] || a.right[i] != b.right[i])
            return i;
    return a.size() == b.size() ? std::string::npos : std::min (a.size(), b.size());
}
} // namespace

TEST (LilvHost, DiscoversStereoAndMonoWithTheirPortsBySymbol)
{
    World w;
    Node audio { w.uri (LV2_CORE__AudioPort) }, input { w.uri (LV2_CORE__InputPort) }, output { w.uri (LV2_CORE__OutputPort) },
        control { w.uri (LV2_CORE__ControlPort) }, toggled { w.uri (LV2_CORE__toggled) }, integer { w.uri (LV2_CORE__integer) },
        enabled { w.uri (LV2_CORE_PREFIX "enabled") }, reportsLatency { w.uri (LV2_CORE__reportsLatency) },
        x11 { w.uri ("http://lv2plug.in/ns/extensions/ui#X11UI") };

    struct Case { std::string uri; const char* name; uint32_t channels; };
    for (const auto& c : { Case { stereoUri, "Orvan", 2 }, Case { monoUri, "Orvan Mono", 1 } })
    {
        SCOPED_TRACE (c.uri);
        const LilvPlugin* plugin = w.plugin (c.uri);
        ASSERT_NE (plugin, nullptr) << "not on LV2_PATH=" << (getenv ("LV2_PATH") ? getenv ("LV2_PATH") : "");
        EXPECT_TRUE (lilv_plugin_verify (plugin));

        Node name { lilv_plugin_get_name (plugin) };
        EXPECT_STREQ (lilv_node_as_string (name.node), c.name);
        Node author { lilv_plugin_get_author_name (plugin) };
        EXPECT_STREQ (author.node != nullptr ? lilv_node_as_string (author.node) : "", "ZANDL-AUDIO");
        EXPECT_STREQ (lilv_node_as_uri (lilv_plugin_class_get_uri (lilv_plugin_get_class (plugin))),
                      "http://lv2plug.in/ns/lv2core#LimiterPlugin");
        EXPECT_EQ (lilv_plugin_get_num_ports_of_class (plugin, audio.node, input.node, nullptr), c.channels);
        EXPECT_EQ (lilv_plugin_get_num_ports_of_class (plugin, audio.node, output.node, nullptr), c.channels);
        // No atom port and no required feature: every host that runs control ports runs Orvan.
        EXPECT_EQ (lilv_plugin_get_num_ports (plugin), 4 + 2 * c.channels);
        LilvNodes* required = lilv_plugin_get_required_features (plugin);
        EXPECT_EQ (lilv_nodes_size (required), 0u);
        lilv_nodes_free (required);

        struct PortCase { const char* symbol; const char* label; bool isInput; float min, max, def; const LilvNode* property; };
        for (const auto& p : { PortCase { "level", "Level", true, -6.0f, 0.0f, -0.1f, nullptr },
                               PortCase { "enable", "Enable", true, 0.0f, 1.0f, 1.0f, toggled.node },
                               PortCase { "enabled", "Enabled", true, 0.0f, 1.0f, 1.0f, toggled.node },
                               PortCase { "latency", "Latency", false, 0.0f, 28800.0f, 0.0f, integer.node } })
        {
            SCOPED_TRACE (p.symbol);
            const LilvPort* port = portBySymbol (w, plugin, p.symbol);
            ASSERT_NE (port, nullptr);
            EXPECT_TRUE (lilv_port_is_a (plugin, port, control.node));
            EXPECT_TRUE (lilv_port_is_a (plugin, port, p.isInput ? input.node : output.node));
            Node label { lilv_port_get_name (plugin, port) };
            EXPECT_STREQ (lilv_node_as_string (label.node), p.label);
            LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
            lilv_port_get_range (plugin, port, &def, &min, &max);
            ASSERT_TRUE (def != nullptr && min != nullptr && max != nullptr);
            EXPECT_EQ (lilv_node_as_float (def), p.def);
            EXPECT_EQ (lilv_node_as_float (min), p.min);
            EXPECT_EQ (lilv_node_as_float (max), p.max);
            lilv_node_free (def);
            lilv_node_free (min);
            lilv_node_free (max);
            if (p.property != nullptr)
            {
                EXPECT_TRUE (lilv_port_has_property (plugin, port, p.property));
            }
        }

        // The host finds its bypass and the latency by their designations.
        const LilvPort* bypass = lilv_plugin_get_port_by_designation (plugin, input.node, enabled.node);
        ASSERT_NE (bypass, nullptr);
        EXPECT_STREQ (lilv_node_as_string (lilv_port_get_symbol (plugin, bypass)), "enabled");
        EXPECT_TRUE (lilv_plugin_has_latency (plugin));
        EXPECT_EQ (lilv_plugin_get_latency_port_index (plugin), lilv_port_get_index (plugin, portBySymbol (w, plugin, "latency")));
        EXPECT_TRUE (lilv_port_has_property (plugin, portBySymbol (w, plugin, "latency"), reportsLatency.node));

        LilvUIs* uis = lilv_plugin_get_uis (plugin);
        ASSERT_EQ (lilv_uis_size (uis), 1u);
        const LilvUI* ui = lilv_uis_get (uis, lilv_uis_begin (uis));
        EXPECT_STREQ (lilv_node_as_uri (lilv_ui_get_uri (ui)), (stereoUri + "#ui").c_str());
        EXPECT_TRUE (lilv_ui_is_a (ui, x11.node));
        lilv_uis_free (uis);
    }
}

// Blocks of every length the host may send (single frames, odd lengths, longer than it
// announced), the level moved by automation, the switch off and on again and the host's
// bypass on and off: the hosted plug-in gives the direct processor's bits throughout.
TEST (LilvHost, RunsBitForBitLikeTheDirectProcessorAndReportsItsLatency)
{
    World w;
    struct Case { std::string uri; double rate; int maxBlock; };
    for (const auto& c : { Case { stereoUri, 48000.0, 512 }, Case { stereoUri, 44100.0, 0 },
                           Case { monoUri, 96000.0, 64 }, Case { monoUri, 44100.0, 0 } })
    {
        SCOPED_TRACE (c.uri + " at " + std::to_string (c.rate) + " Hz, announced block " + std::to_string (c.maxBlock));
        const LilvPlugin* plugin = w.plugin (c.uri);
        ASSERT_NE (plugin, nullptr);
        HostedInstance hosted (w, plugin, c.rate, c.maxBlock);
        ASSERT_TRUE (hosted.valid());
        // The wrapper prepares for the announced block, or for 1024 frames when none is named.
        DirectProcessor direct ((int) hosted.channels(), c.rate, c.maxBlock > 0 ? c.maxBlock : 1024);

        const auto input = testsignals::music (c.rate, (size_t) (c.rate * 1.2), 31, 2.0);
        const int sizes[] = { 512, 1, 333, 7, HostedInstance::maxHostBlock, 64, 1024, 2 };
        testsignals::Stereo fromHost, fromDirect;
        size_t position = 0;
        for (int b = 0; position + HostedInstance::maxHostBlock <= input.size(); ++b)
        {
            const double seconds = (double) position / c.rate;
            Controls controls;
            if (seconds > 0.2)
                controls.level = seconds < 0.5 ? -3.0f : -4.5f;
            controls.enable = seconds > 0.6 && seconds < 0.7 ? 0.0f : 1.0f;
            controls.enabled = seconds > 0.8 && seconds < 0.9 ? 0.0f : 1.0f;

            const int frames = sizes[b % 8];
            hosted.run (input, position, frames, controls, fromHost);
            direct.run (input, position, frames, controls, fromDirect);
            position += (size_t) frames;

            if (b == 0)
            {
                EXPECT_EQ (hosted.latency, (float) OrvanAudioProcessor::lookaheadFor (c.rate));
            }
        }

        EXPECT_EQ (hosted.latency, (float) direct.processor.getLatencySamples());
        EXPECT_EQ (firstDifference (fromHost, fromDirect), std::string::npos);
        // Not silence: the lookahead has passed and the limited audio came through.
        EXPECT_NE (fromHost.left[(size_t) (c.rate * 0.4)], 0.0);
    }
}

// What hosts list and sort by: the maker, the licence and a version that LV2 reads as a
// stable release (an even, non-zero minor version and an even micro version), the same for
// both plug-ins; and a window that needs nothing but the idle calls every host makes.
TEST (LilvHost, DescriptionNamesTheMakerAndAStableVersion)
{
    World w;
    Node minorVersion { w.uri (LV2_CORE__minorVersion) }, microVersion { w.uri (LV2_CORE__microVersion) },
        license { w.uri ("http://usefulinc.com/ns/doap#license") }, release { w.uri ("http://usefulinc.com/ns/doap#release") },
        revision { w.uri ("http://usefulinc.com/ns/doap#revision") },
        required { w.uri (LV2_CORE__requiredFeature) }, idle { w.uri ("http://lv2plug.in/ns/extensions/ui#idleInterface") };

    for (const auto& uri : { stereoUri, monoUri })
    {
        SCOPED_TRACE (uri);
        const LilvPlugin* plugin = w.plugin (uri);
        ASSERT_NE (plugin, nullptr);
        Node subject { w.uri (uri) };
        Node name { lilv_plugin_get_name (plugin) }; // lilv reads a plug-in's description when first asked
        Node minor { lilv_world_get (w.world, subject.node, minorVersion.node, nullptr) };
        Node micro { lilv_world_get (w.world, subject.node, microVersion.node, nullptr) };
        ASSERT_TRUE (minor.node != nullptr && micro.node != nullptr);
        // Major.minor.patch: minor 2 x (256 x major + minor), micro 2 x patch (1.0.2: 512, 4).
        constexpr int major = (JucePlugin_VersionCode >> 16) & 0xff;
        constexpr int minorPart = (JucePlugin_VersionCode >> 8) & 0xff;
        constexpr int patch = JucePlugin_VersionCode & 0xff;
        EXPECT_EQ (lilv_node_as_int (minor.node), 2 * (256 * major + minorPart));
        EXPECT_EQ (lilv_node_as_int (micro.node), 2 * patch);
        Node version { lilv_world_get (w.world, subject.node, release.node, nullptr) };
        ASSERT_NE (version.node, nullptr);
        Node text { lilv_world_get (w.world, version.node, revision.node, nullptr) };
        EXPECT_STREQ (text.node != nullptr ? lilv_node_as_string (text.node) : "", JucePlugin_VersionString);
        // The licence the package's copyright file names.
        Node licence { lilv_world_get (w.world, subject.node, license.node, nullptr) };
        EXPECT_STREQ (licence.node != nullptr ? lilv_node_as_uri (licence.node) : "", "http://spdx.org/licenses/GPL-3.0-only");
        Node email { lilv_plugin_get_author_email (plugin) };
        EXPECT_STREQ (email.node != nullptr ? lilv_node_as_uri (email.node) : "", "mailto:support@zandl-audio.com");
    }

    Node ui { w.uri (stereoUri + "#ui") };
    lilv_world_load_resource (w.world, ui.node); // a host reads a UI's description when it opens it
    LilvNodes* features = lilv_world_find_nodes (w.world, ui.node, required.node, nullptr);
    ASSERT_EQ (lilv_nodes_size (features), 1u);
    EXPECT_TRUE (lilv_node_equals (lilv_nodes_get (features, lilv_nodes_begin (features)), idle.node));
    lilv_nodes_free (features);
}

// The host's bypass keeps the audio in time: with lv2:enabled at 0 the input comes out
// untouched, late by exactly the latency the plug-in reports, which is the lookahead.
TEST (LilvHost, BypassedThroughTheEnabledPortGivesTheInputDelayedByItsLatency)
{
    World w;
    for (const auto& uri : { stereoUri, monoUri })
    {
        SCOPED_TRACE (uri);
        const LilvPlugin* plugin = w.plugin (uri);
        ASSERT_NE (plugin, nullptr);
        const double rate = 44100.0;
        HostedInstance hosted (w, plugin, rate, 256);
        ASSERT_TRUE (hosted.valid());

        Controls bypassed;
        bypassed.enabled = 0.0f;
        const auto input = testsignals::music (rate, 8000, 37, 2.0);
        testsignals::Stereo out;
        for (size_t position = 0; position < input.size(); position += 250)
            hosted.run (input, position, (int) std::min<size_t> (250, input.size() - position), bypassed, out);

        const int latency = OrvanAudioProcessor::lookaheadFor (rate);
        EXPECT_EQ (hosted.latency, (float) latency);
        const auto& right = hosted.channels() == 1 ? input.left : input.right;
        for (size_t i = 0; i < input.size(); ++i)
        {
            const bool delayed = i >= (size_t) latency;
            ASSERT_EQ (out.left[i], delayed ? (double) (float) input.left[i - (size_t) latency] : 0.0) << i;
            ASSERT_EQ (out.right[i], delayed ? (double) (float) right[i - (size_t) latency] : 0.0) << i;
        }
    }
}

// The plug-in window as an LV2 UI: the editor, embedded in the host's X11 parent window, over
// a processor of its own that is never prepared and serves only as the model of the two
// controls. The host is the one link to the running plug-in: its port events set the
// model's parameters (the editor's timer shows them), and every change a click makes in the
// model goes to the host through its write function, inside a touch where the host offers
// one, so that the host's automation records it. The host drives the message loop through
// the idle interface.

#include "Lv2Features.h"
#include "Lv2Ports.h"
#include "PluginParameters.h"
#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <lv2/ui/ui.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace juce
{
// The framework's Linux message loop: runs one pending message or event and says whether
// there was one. Its plug-in wrappers drive the loop through it from the host's timer.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using namespace orvan::lv2;

// Each UI entry comes on the host's UI thread, which is the framework's message thread for
// as long as a window is open.
void takeMessageThread()
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
}

class UiInstance : private juce::AudioProcessorListener
{
public:
    UiInstance (LV2UI_Write_Function writeFunction, LV2UI_Controller controllerToUse,
                LV2UI_Widget* widget, const LV2_Feature* const* features)
        : write (writeFunction), controller (controllerToUse),
          touch (static_cast<const LV2UI_Touch*> (findFeature (features, LV2_UI__touch)))
    {
        takeMessageThread();
        model.addListener (this);
        editor.reset (model.createEditorIfNeeded());

        // Without a parent the window stands on its own, as a host without embedding shows it.
        auto* parent = const_cast<void*> (findFeature (features, LV2_UI__parent));
        editor->addToDesktop (parent != nullptr ? 0 : juce::ComponentPeer::windowHasTitleBar, parent);
        editor->setVisible (true);
        *widget = editor->getWindowHandle();

        if (const auto* resize = static_cast<const LV2UI_Resize*> (findFeature (features, LV2_UI__resize)))
            resize->ui_resize (resize->handle, editor->getWidth(), editor->getHeight());
    }

    ~UiInstance() override
    {
        takeMessageThread();
        editor.reset();
        model.removeListener (this);
    }

    // A port value from the host: set in the model without telling anyone, since it came
    // from the host and must not go back to it.
    void portEvent (uint32_t port, uint32_t size, uint32_t format, const void* buffer)
    {
        if (format != 0 || size != sizeof (float) || buffer == nullptr)
            return;
        const float value = *static_cast<const float*> (buffer);
        if (! std::isfinite (value))
            return;

        auto* level = model.levelParameter;
        if (port == levelPort)
            static_cast<juce::AudioProcessorParameter*> (level)->setValue (level->convertTo0to1 (std::clamp (value, orvan::parameters::levelMinimumDb, orvan::parameters::levelMaximumDb)));
        else if (port == enablePort)
            static_cast<juce::AudioProcessorParameter*> (model.enableParameter)->setValue (value >= 0.5f ? 1.0f : 0.0f);
    }

    int idle()
    {
        takeMessageThread();
        // A host calls this some 30 times a second: everything that is pending runs, and a
        // bounded number of messages keeps the host responsive however busy the window is.
        for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
        {
        }
        return 0;
    }

private:
    // The port a parameter of the model stands for.
    uint32_t portOf (int parameterIndex) const
    {
        return parameterIndex == model.enableParameter->getParameterIndex() ? (uint32_t) enablePort : (uint32_t) levelPort;
    }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float) override
    {
        const uint32_t port = portOf (parameterIndex);
        const float value = port == enablePort ? (model.enableParameter->get() ? 1.0f : 0.0f)
                                               : model.levelParameter->get();

        // A change outside a gesture (a step of plus or minus) is a touch of its own.
        const bool ownTouch = touch != nullptr && ! inGesture[port == enablePort];
        if (ownTouch)
            touch->touch (touch->handle, port, true);
        write (controller, port, sizeof (float), 0, &value);
        if (ownTouch)
            touch->touch (touch->handle, port, false);
    }

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex) override
    {
        const uint32_t port = portOf (parameterIndex);
        inGesture[port == enablePort] = true;
        if (touch != nullptr)
            touch->touch (touch->handle, port, true);
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex) override
    {
        const uint32_t port = portOf (parameterIndex);
        inGesture[port == enablePort] = false;
        if (touch != nullptr)
            touch->touch (touch->handle, port, false);
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    // Declared first so that the framework's GUI lives longer than everything built on it.
    juce::SharedResourcePointer<juce::ScopedJuceInitialiser_GUI> framework;
    const LV2UI_Write_Function write;
    const LV2UI_Controller controller;
    const LV2UI_Touch* const touch;              // the host's touch feature, if it offers one
    OrvanAudioProcessor model { HostPolicy {} }; // the two controls' values, as the host last sent them
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    bool inGesture[2] = {};                      // [level, enable]: a gesture is open
};

LV2UI_Handle instantiate (const LV2UI_Descriptor*, const char* pluginUri, const char*,
                          LV2UI_Write_Function writeFunction, LV2UI_Controller controller,
                          LV2UI_Widget* widget, const LV2_Feature* const* features)
{
    if (pluginUri == nullptr || widget == nullptr || writeFunction == nullptr
        || (std::strcmp (pluginUri, orvan::lv2::pluginUri) != 0 && std::strcmp (pluginUri, monoPluginUri) != 0))
        return nullptr;
    try
    {
        return new UiInstance (writeFunction, controller, widget, features);
    }
    catch (...)
    {
        return nullptr;
    }
}

const LV2UI_Idle_Interface idleInterface { [] (LV2UI_Handle h) { return static_cast<UiInstance*> (h)->idle(); } };

const LV2UI_Descriptor uiDescriptor {
    uiUri,
    instantiate,
    [] (LV2UI_Handle h) { delete static_cast<UiInstance*> (h); },
    [] (LV2UI_Handle h, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
    { static_cast<UiInstance*> (h)->portEvent (port, size, format, buffer); },
    [] (const char* uri) -> const void*
    { return std::strcmp (uri, LV2_UI__idleInterface) == 0 ? &idleInterface : nullptr; }
};
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    return index == 0 ? &uiDescriptor : nullptr;
}

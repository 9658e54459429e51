// A small LV2 UI host under a real X server: it finds Orvan's UI in the bundle's description
// (lilv), loads the UI binary itself and embeds the window in an X window of its own, drives
// it through the idle interface, sends port events as a host does and clicks into it with
// the XTest extension. The window must show what the host sends, and a click must reach the
// host through the write function, inside a touch.

// The test framework comes before Xlib, whose macros (None among them) would rename its names.
#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <dlfcn.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace
{
const std::string pluginUri = "https://zandl-audio.com/plugins/orvan";
constexpr int width = 632, height = 340;
constexpr uint32_t enablePort = 0, levelPort = 1;
// The middle of the plus button (58 x 58 at 245, 240) and of the switch (58 x 58 at 26, 18).
constexpr int plusXCentre = 245 + 29, plusYCentre = 240 + 29;
constexpr int switchXCentre = 26 + 29, switchYCentre = 18 + 29;

struct Written
{
    uint32_t port;
    float value;
};

struct Touch
{
    uint32_t port;
    bool grabbed;
};

// Everything the UI told its host, in order.
struct HostRecord
{
    std::vector<Written> writes;
    std::vector<Touch> touches;
    int resizedWidth = 0, resizedHeight = 0;
};

// An RGBA picture, read from the renderer's PNG or from the X window.
struct Picture
{
    int w = 0, h = 0;
    std::vector<uint32_t> pixels; // 0xRRGGBB

    // Pixels whose colour differs by more than `tolerance` in a channel. The screen and the
    // renderer's image blend the pictures' soft edges with slightly different rounding (up
    // to some 13 steps here), while a wrong digit or state differs by far more.
    size_t differingPixels (const Picture& other, int tolerance = 24) const
    {
        if (w != other.w || h != other.h)
            return (size_t) -1;
        size_t count = 0;
        for (size_t i = 0; i < pixels.size(); ++i)
            for (int shift : { 0, 8, 16 })
                if (std::abs ((int) (pixels[i] >> shift & 0xff) - (int) (other.pixels[i] >> shift & 0xff)) > tolerance)
                {
                    ++count;
                    break;
                }
        return count;
    }

    // Where two pictures differ, for the failure message.
    std::string differingArea (const Picture& other) const
    {
        int x0 = w, y0 = h, x1 = -1, y1 = -1;
        for (int y = 0; y < h && other.h == h; ++y)
            for (int x = 0; x < w && other.w == w; ++x)
                if (pixels[(size_t) (y * w + x)] != other.pixels[(size_t) (y * w + x)])
                {
                    x0 = std::min (x0, x);
                    y0 = std::min (y0, y);
                    x1 = std::max (x1, x);
                    y1 = std::max (y1, y);
                }
        int largest = 0;
        for (size_t i = 0; i < pixels.size() && other.pixels.size() == pixels.size(); ++i)
            for (int shift : { 0, 8, 16 })
                largest = std::max (largest, std::abs ((int) (pixels[i] >> shift & 0xff) - (int) (other.pixels[i] >> shift & 0xff)));
        return "largest channel difference " + std::to_string (largest) + ", " + (x1 < 0 ? std::string ("nowhere") : "x " + std::to_string (x0) + " to " + std::to_string (x1) + ", y " + std::to_string (y0) + " to " + std::to_string (y1));
    }
};

Picture readPng (const std::string& path)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    Picture picture;
    if (! png_image_begin_read_from_file (&image, path.c_str()))
        return picture;
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> rgb (PNG_IMAGE_SIZE (image));
    if (! png_image_finish_read (&image, nullptr, rgb.data(), 0, nullptr))
        return picture;
    picture.w = (int) image.width;
    picture.h = (int) image.height;
    for (size_t i = 0; i < rgb.size(); i += 3)
        picture.pixels.push_back ((uint32_t) rgb[i] << 16 | (uint32_t) rgb[i + 1] << 8 | rgb[i + 2]);
    return picture;
}

// The window as the editor's own renderer draws it at a level: orvan-snapshot's picture.
Picture rendererPicture (double levelDb)
{
    const std::string path = ::testing::TempDir() + "orvan-ui-reference.png";
    const std::string command = std::string (ORVAN_SNAPSHOT) + " --level " + std::to_string (levelDb) + " " + path + " >/dev/null";
    EXPECT_EQ (std::system (command.c_str()), 0) << command;
    return readPng (path);
}

class UiHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        display = XOpenDisplay (nullptr);
        ASSERT_NE (display, nullptr) << "no X display (run under xvfb-run)";
        // The bare server has no window manager, which would define the atom of a window's
        // state that the framework asks for; and as the toolkits that hosts are built on do,
        // an X error is reported, not fatal.
        XInternAtom (display, "WM_STATE", False);
        XSetErrorHandler ([] (Display*, XErrorEvent* e)
                          {
                              std::fprintf (stderr, "X error %d (request %d)\n", e->error_code, e->request_code);
                              return 0;
                          });

        // The UI as a host finds it: the plug-in's one UI, its type and its binary.
        world = lilv_world_new();
        lilv_world_load_all (world);
        LilvNode* uri = lilv_new_uri (world, pluginUri.c_str());
        const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
        ASSERT_NE (plugin, nullptr);
        LilvUIs* uis = lilv_plugin_get_uis (plugin);
        ASSERT_EQ (lilv_uis_size (uis), 1u);
        const LilvUI* ui = lilv_uis_get (uis, lilv_uis_begin (uis));
        LilvNode* x11 = lilv_new_uri (world, LV2_UI__X11UI);
        EXPECT_TRUE (lilv_ui_is_a (ui, x11));
        lilv_node_free (x11);
        uiUri = lilv_node_as_uri (lilv_ui_get_uri (ui));
        char* binary = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_binary_uri (ui)), nullptr);
        char* bundle = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_bundle_uri (ui)), nullptr);
        binaryPath = binary;
        bundlePath = bundle;
        lilv_free (binary);
        lilv_free (bundle);
        lilv_uis_free (uis);

        library = dlopen (binaryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (library, nullptr) << dlerror();
        auto* entry = reinterpret_cast<LV2UI_DescriptorFunction> (dlsym (library, "lv2ui_descriptor"));
        ASSERT_NE (entry, nullptr);
        for (uint32_t i = 0; (descriptor = entry (i)) != nullptr; ++i)
            if (uiUri == descriptor->URI)
                break;
        ASSERT_NE (descriptor, nullptr) << "the binary has no " << uiUri;

        parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, width, height, 0, 0, 0);
        XMapWindow (display, parent);
        XSync (display, False);

        const LV2_Feature parentFeature { LV2_UI__parent, (void*) parent };
        const LV2_Feature mapFeature { LV2_URID__map, &map };
        const LV2_Feature touchFeature { LV2_UI__touch, &touch };
        const LV2_Feature resizeFeature { LV2_UI__resize, &resize };
        const LV2_Feature* features[] = { &parentFeature, &mapFeature, &touchFeature, &resizeFeature, nullptr };
        LV2UI_Widget widget = nullptr;
        handle = descriptor->instantiate (descriptor, pluginUri.c_str(), bundlePath.c_str(), write, &record, &widget, features);
        ASSERT_NE (handle, nullptr);
        window = (Window) (uintptr_t) widget;
        ASSERT_NE (window, 0u);
        ASSERT_NE (descriptor->extension_data, nullptr);
        idle = static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));
        ASSERT_NE (idle, nullptr);
        runFor (500);
    }

    void TearDown() override
    {
        if (handle != nullptr)
            descriptor->cleanup (handle);
        if (display != nullptr)
        {
            if (parent != 0)
                XDestroyWindow (display, parent);
            XCloseDisplay (display);
        }
        if (world != nullptr)
            lilv_world_free (world);
    }

    // The host's main loop: idle calls some 60 times a second, for a while or until `done`
    // holds (a loaded machine may take its time).
    void runFor (int milliseconds, const std::function<bool()>& done = {})
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
        while (std::chrono::steady_clock::now() < end && ! (done && done()))
        {
            EXPECT_EQ (idle->idle (handle), 0);
            while (XPending (display) > 0)
            {
                XEvent event;
                XNextEvent (display, &event);
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (16));
        }
    }

    void sendPortEvent (uint32_t port, float value)
    {
        descriptor->port_event (handle, port, sizeof (float), 0, &value);
    }

    Picture capture()
    {
        Picture picture;
        XImage* image = XGetImage (display, window, 0, 0, width, height, AllPlanes, ZPixmap);
        if (image == nullptr)
            return picture;
        picture.w = width;
        picture.h = height;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                picture.pixels.push_back ((uint32_t) XGetPixel (image, x, y) & 0xffffffu);
        XDestroyImage (image);
        return picture;
    }

    // A mouse click at a point of the window, through the X server as a user's click comes.
    void click (int x, int y)
    {
        int rootX = 0, rootY = 0;
        Window child;
        XTranslateCoordinates (display, window, DefaultRootWindow (display), x, y, &rootX, &rootY, &child);
        XTestFakeMotionEvent (display, -1, rootX, rootY, CurrentTime);
        XSync (display, False);
        runFor (100);
        XTestFakeButtonEvent (display, 1, True, CurrentTime);
        XSync (display, False);
        runFor (100);
        XTestFakeButtonEvent (display, 1, False, CurrentTime);
        XSync (display, False);
        runFor (5000, [this] { return ! record.writes.empty(); });
        runFor (100); // anything else the click sends arrives now
    }

    static void write (LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer)
    {
        ASSERT_EQ (size, sizeof (float));
        ASSERT_EQ (protocol, 0u);
        static_cast<HostRecord*> (controller)->writes.push_back ({ port, *static_cast<const float*> (buffer) });
    }

    Display* display = nullptr;
    Window parent = 0, window = 0;
    LilvWorld* world = nullptr;
    std::string uiUri, binaryPath, bundlePath;
    void* library = nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
    LV2UI_Handle handle = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
    HostRecord record;

    std::map<std::string, LV2_URID> urids;
    LV2_URID_Map map { this, [] (LV2_URID_Map_Handle h, const char* uri) -> LV2_URID
                       {
                           auto& ids = static_cast<UiHost*> (h)->urids;
                           return ids.emplace (uri, (LV2_URID) ids.size() + 1).first->second;
                       } };
    LV2UI_Touch touch { &record, [] (LV2UI_Feature_Handle h, uint32_t port, bool grabbed)
                        { static_cast<HostRecord*> (h)->touches.push_back ({ port, grabbed }); } };
    LV2UI_Resize resize { &record, [] (LV2UI_Feature_Handle h, int w, int hgt)
                          {
                              static_cast<HostRecord*> (h)->resizedWidth = w;
                              static_cast<HostRecord*> (h)->resizedHeight = hgt;
                              return 0;
                          } };
};
} // namespace

TEST_F (UiHost, EmbedsTheWindowAtItsFixedSize)
{
    EXPECT_EQ (record.resizedWidth, width);
    EXPECT_EQ (record.resizedHeight, height);

    XWindowAttributes attributes;
    ASSERT_NE (XGetWindowAttributes (display, window, &attributes), 0);
    EXPECT_EQ (attributes.width, width);
    EXPECT_EQ (attributes.height, height);
    EXPECT_EQ (attributes.map_state, IsViewable);
    Window root, parentOfWindow;
    Window* children = nullptr;
    unsigned int count = 0;
    ASSERT_NE (XQueryTree (display, window, &root, &parentOfWindow, &children, &count), 0);
    XFree (children);
    EXPECT_EQ (parentOfWindow, parent);
    // Opening the window sends the host nothing.
    EXPECT_TRUE (record.writes.empty());
}

TEST_F (UiHost, ShowsWhatTheHostSendsAndSendsBackWhatAClickDoes)
{
    // The host's automation moves the level: the readout follows, as the editor itself draws it.
    sendPortEvent (levelPort, -3.5f);
    const auto expected = rendererPicture (-3.5);
    ASSERT_EQ (expected.w, width);
    runFor (5000, [&] { return capture().differingPixels (expected) == 0; });
    const auto shown = capture();
    EXPECT_EQ (shown.differingPixels (expected), 0u) << shown.differingArea (expected);
    EXPECT_GT (shown.differingPixels (rendererPicture (-0.1)), 500u) << "the readout did not move";
    EXPECT_TRUE (record.writes.empty()) << "a host's own value went back to it";

    // A click on plus goes to the host: one write of the level 0.1 dB up, inside a touch.
    click (plusXCentre, plusYCentre);
    ASSERT_EQ (record.writes.size(), 1u);
    EXPECT_EQ (record.writes[0].port, levelPort);
    EXPECT_NEAR (record.writes[0].value, -3.4f, 1.0e-5f);
    ASSERT_EQ (record.touches.size(), 2u);
    EXPECT_EQ (record.touches[0].port, levelPort);
    EXPECT_TRUE (record.touches[0].grabbed);
    EXPECT_FALSE (record.touches[1].grabbed);

    // The switch: the host learns it is off, inside a gesture of its own.
    record.writes.clear();
    record.touches.clear();
    click (switchXCentre, switchYCentre);
    ASSERT_EQ (record.writes.size(), 1u);
    EXPECT_EQ (record.writes[0].port, enablePort);
    EXPECT_EQ (record.writes[0].value, 0.0f);
    ASSERT_EQ (record.touches.size(), 2u);
    EXPECT_EQ (record.touches[0].port, enablePort);
}

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#undef None // Xlib's macro would clash with later uses of the name

namespace
{
/** A bare virtual X server has no window manager, so the window-manager atoms that JUCE only looks
    up (and then sets on every new window) do not exist yet, and the first window on the desktop
    fails with BadAtom. Creating them once, before any test, gives the server what a desktop has.
    The connection stays open: the server forgets its atoms when its last client leaves. */
class WindowManagerAtoms : public ::testing::Environment
{
public:
    void SetUp() override
    {
        display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return; // no display at all: the editor tests report that themselves
        for (const char* name :
             { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE" })
            XInternAtom (display, name, False);
        XSync (display, False);
    }

    void TearDown() override
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

private:
    Display* display = nullptr;
};

[[maybe_unused]] const auto* const atoms = ::testing::AddGlobalTestEnvironment (new WindowManagerAtoms);
} // namespace

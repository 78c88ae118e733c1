/*
 * Opens a separate X connection that grabs the pointer on the root window for the object's
 * lifetime, and detects sanitizer builds by compiler macro or environment variable.
 */
#include "PointerHeldElsewhere.h"

#include <X11/Xlib.h>

#include <cstdlib>

PointerHeldElsewhere::PointerHeldElsewhere()
{
    auto* d = XOpenDisplay(nullptr);
    display = d;
    // With no X server isHeld stays false, and the destructor finds a null display.
    if (d == nullptr)
        return;
    isHeld = XGrabPointer(d, DefaultRootWindow(d), False, ButtonPressMask | ButtonReleaseMask, GrabModeAsync,
                          GrabModeAsync, None, None, CurrentTime)
             == GrabSuccess;
    XSync(d, False);
}

PointerHeldElsewhere::~PointerHeldElsewhere()
{
    if (auto* d = static_cast<Display*>(display))
    {
        XUngrabPointer(d, CurrentTime);
        XCloseDisplay(d);
    }
}

bool sanitizedBuild()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
    return true;
 #endif
#endif
    return std::getenv("KORVANE_SANITIZED") != nullptr;
}

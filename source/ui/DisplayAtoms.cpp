#include "DisplayAtoms.h"

#include <juce_core/juce_core.h>

#if JUCE_LINUX || JUCE_BSD
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdlib>

namespace
{
// Xlib loaded at run time, as the framework loads it: the plug-in does not link it.
class AtomMaker
{
public:
    AtomMaker()
    {
        library = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return;
        const auto open = reinterpret_cast<decltype(&XOpenDisplay)>(dlsym(library, "XOpenDisplay"));
        const auto intern = reinterpret_cast<decltype(&XInternAtoms)>(dlsym(library, "XInternAtoms"));
        close = reinterpret_cast<decltype(&XCloseDisplay)>(dlsym(library, "XCloseDisplay"));
        if (open == nullptr || intern == nullptr || close == nullptr)
            return;
        // The display the framework opens: DISPLAY, else :0.0.
        const char* name = std::getenv("DISPLAY");
        display = open(name != nullptr && name[0] != '\0' ? name : ":0.0");
        if (display == nullptr)
            return;
        char protocols[] = "WM_PROTOCOLS", takeFocus[] = "WM_TAKE_FOCUS", deleteWindow[] = "WM_DELETE_WINDOW",
             state[] = "WM_STATE", changeState[] = "WM_CHANGE_STATE";
        char* names[] = { protocols, takeFocus, deleteWindow, state, changeState };
        Atom atoms[5] {};
        intern(display, names, 5, False, atoms); // a round trip: they exist once it returns
    }
    ~AtomMaker()
    {
        if (display != nullptr)
            close(display);
    }
    AtomMaker(const AtomMaker&) = delete;
    AtomMaker& operator=(const AtomMaker&) = delete;

private:
    void* library = nullptr; // never closed: Xlib may still be in use by the framework
    decltype(&XCloseDisplay) close = nullptr;
    Display* display = nullptr;
};
} // namespace

void makeWindowManagerAtoms()
{
    static const AtomMaker maker;
}
#else
void makeWindowManagerAtoms() {}
#endif

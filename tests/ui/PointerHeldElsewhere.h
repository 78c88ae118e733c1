#pragma once

// Another X client holding the pointer, so that the framework cannot start an external drag and says
// so. Kept apart from the framework's headers: Xlib's macros clash with its names.
class PointerHeldElsewhere
{
public:
    PointerHeldElsewhere();
    ~PointerHeldElsewhere();
    PointerHeldElsewhere(const PointerHeldElsewhere&) = delete;
    PointerHeldElsewhere& operator=(const PointerHeldElsewhere&) = delete;

    bool held() const noexcept { return isHeld; }

private:
    void* display = nullptr;
    bool isHeld = false;
};

// True in the address and undefined-behaviour sanitizer builds, where the framework's decoder of its
// own drag cursor (a GIF) reads before its buffer as soon as a real external drag starts.
bool sanitizedBuild();

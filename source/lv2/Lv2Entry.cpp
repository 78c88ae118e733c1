// The LV2 binary's entry point (linked into that binary only). It hands out the framework's descriptor
// (whose own entry point is renamed at compile time, see CMakeLists.txt) with the instance's cleanup
// wrapped: the wrapper's members go before the processor, and among them is the listener that caches
// parameter values for the output port, which the message thread may be calling at that moment (an
// announcement, a controller's delivery). So the message thread stays parked from before anything of
// the instance is destroyed; the processor's own hold sees it parked already.
#include "MessageThreadHold.h"

#include <lv2/core/lv2.h>

extern "C" const LV2_Descriptor* kvFrameworkLv2Descriptor(uint32_t index);

namespace
{
const LV2_Descriptor* framework()
{
    static const LV2_Descriptor* const descriptor = kvFrameworkLv2Descriptor(0);
    return descriptor;
}

void cleanup(LV2_Handle instance)
{
    MessageThreadHold hold;
    hold.holdMessageThread();
    framework()->cleanup(instance);
}
} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    if (index != 0 || framework() == nullptr)
        return nullptr;
    static const LV2_Descriptor descriptor = [] {
        LV2_Descriptor wrapped = *framework();
        wrapped.cleanup = cleanup;
        return wrapped;
    }();
    return &descriptor;
}

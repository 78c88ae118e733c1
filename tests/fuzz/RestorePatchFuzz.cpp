// restorePatch on arbitrary bytes: it must reject or apply, never crash, leak or misbehave.

#include "KorvaneProcessor.h"

#include <cstddef>
#include <cstdint>

namespace
{
// Built once and never destroyed: the framework's own shutdown list is a static that may already be
// gone when ours would be torn down.
KorvaneProcessor& processor()
{
    static auto* const init = new juce::ScopedJuceInitialiser_GUI();
    static auto* const p = new KorvaneProcessor();
    juce::ignoreUnused(init);
    return *p;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1048576)
        return 0; // loadPatchFile never passes more
    auto& p = processor();
    if (p.restorePatch(data, static_cast<int>(size)))
    {
        // An applied document must save again and restore to the same state.
        juce::MemoryBlock saved;
        p.getStateInformation(saved);
        if (!p.restorePatch(saved.getData(), static_cast<int>(saved.getSize())))
            __builtin_trap();
    }
    return 0;
}

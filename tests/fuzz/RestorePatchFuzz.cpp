// restorePatch on arbitrary bytes: it must refuse with a reason or apply, never crash, leak or misbehave,
// and what it applies must save a state that loads again to the same state.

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
    const auto restored = p.restorePatch(data, static_cast<int>(size));
    if (!restored)
    {
        if (restored.why().empty())
            __builtin_trap(); // a refusal always says why
        return 0;
    }
    // An applied document must save again and restore to the same state, which saves the same.
    juce::MemoryBlock saved;
    p.getStateInformation(saved);
    if (!p.restorePatch(saved.getData(), static_cast<int>(saved.getSize())))
        __builtin_trap();
    juce::MemoryBlock again;
    p.getStateInformation(again);
    if (again != saved)
        __builtin_trap();
    return 0;
}

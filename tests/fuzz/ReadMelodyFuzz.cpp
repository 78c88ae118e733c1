// kv::readMelody on arbitrary XML text: a tree it accepts must be a valid melody that writes back to
// the same tree; a tree it refuses must leave the target untouched.

#include "SafeXml.h"
#include "melody/Melody.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto* text = reinterpret_cast<const char*>(data);
    if (size > 65536 || !juce::CharPointer_UTF8::isValidString(text, static_cast<int>(size)))
        return 0;
    // Texts the framework's parser cannot be trusted with never reach the reader in the program either.
    const auto xml = kv::parseUntrustedXml(juce::String::fromUTF8(text, static_cast<int>(size)));
    if (xml == nullptr)
        return 0;
    const auto tree = juce::ValueTree::fromXml(*xml);

    kv::Melody melody;
    melody.seed = 77;
    const kv::Melody before = melody;
    if (kv::readMelody(tree, melody))
    {
        kv::Melody again;
        if (!kv::melodyIsValid(melody) || !kv::readMelody(kv::melodyTree(melody), again)
            || std::memcmp(&again, &melody, sizeof melody) != 0)
            __builtin_trap();
    }
    else if (std::memcmp(&before, &melody, sizeof melody) != 0)
    {
        __builtin_trap();
    }
    return 0;
}

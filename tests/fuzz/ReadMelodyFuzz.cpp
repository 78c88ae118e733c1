// kv::readMelody on arbitrary XML text: a tree it accepts must be a valid melody that writes back to
// the same tree; a text or tree it refuses must say why.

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
    if (!xml)
    {
        if (xml.why().empty())
            __builtin_trap();
        return 0;
    }
    const auto tree = juce::ValueTree::fromXml(**xml);

    if (const auto melody = kv::readMelody(tree))
    {
        const auto again = kv::readMelody(kv::melodyTree(*melody));
        if (!kv::melodyIsValid(*melody) || !again || std::memcmp(&*again, &*melody, sizeof(kv::Melody)) != 0)
            __builtin_trap();
    }
    else if (melody.why().empty())
    {
        __builtin_trap();
    }
    return 0;
}

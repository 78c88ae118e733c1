#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace kv
{

// Whether the framework's XML parser can be trusted with a text from outside: valid UTF-8, elements
// nested at most a few levels, no document type and no processing instruction but a leading
// declaration. Everything this program writes passes.
bool safeToParse(const juce::String& text);

// Parses text from outside; nullptr when it is not XML or not safe to parse.
std::unique_ptr<juce::XmlElement> parseUntrustedXml(const juce::String& text);

} // namespace kv

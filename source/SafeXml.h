#pragma once

#include "Checked.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace kv
{

// Whether the framework's XML parser can be trusted with a text from outside: valid UTF-8, elements
// nested at most a few levels, no document type and no processing instruction but a leading
// declaration. Everything this program writes passes.
bool safeToParse(const juce::String& text);

// The first element, in document order, that carries one attribute twice: the parser keeps both, and
// a reader of the first would check what a reader of the last does not apply. nullptr when none does.
const juce::XmlElement* elementWithRepeatedAttribute(const juce::XmlElement& root);

// Parses text from outside: refused when it is not XML, not safe to parse, or repeats an attribute.
Checked<std::unique_ptr<juce::XmlElement>> parseUntrustedXml(const juce::String& text);

} // namespace kv

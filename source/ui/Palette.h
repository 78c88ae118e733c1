#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor's colours, shared by the editor, its look and its previews (the Melody Lab page and the
// browser keep palettes of their own).
namespace kvui::palette
{
inline const juce::Colour ink { 0xffedf3fa };    // main text, knob pointer
inline const juce::Colour muted { 0xffa0b3c8 };  // secondary text, parameter labels
inline const juce::Colour accent { 0xffb9ee72 }; // highlights, group titles, level bar, active buttons
inline const juce::Colour panel { 0xff182230 };  // panels
inline const juce::Colour bg { 0xff0c111b };     // window background
} // namespace kvui::palette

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

inline const juce::Colour cyan { 0xff6ed7ee };   // second preview and macro
inline const juce::Colour violet { 0xffc296f3 }; // third preview and macro

inline const juce::Colour headerTop { 0xff1c2935 };    // the header band's gradient start
inline const juce::Colour groupOutline { 0xff2d3b4c }; // the parameter groups' frames
inline const juce::Colour previewOutline { 0xff2a3849 };
inline const juce::Colour previewGrid { 0xff283444 };
inline const juce::Colour whiteKey { 0xffbec9c8 };
inline const juce::Colour keyDown = accent.withAlpha(0.7f);   // over a pressed key
inline const juce::Colour keyHover = accent.withAlpha(0.3f);  // over the key under the mouse

// Controls drawn by the look.
inline const juce::Colour tipFill { 0xff263447 }; // tooltips stand out from the panels they cover
inline const juce::Colour field { 0xff101925 };          // boxes, value labels, text editors
inline const juce::Colour fieldOutline { 0xff35495e };   // buttons and boxes without focus
inline const juce::Colour fieldHover { 0xff65839d };     // a box under the mouse
inline const juce::Colour comboOutline { 0xff35434c };
inline const juce::Colour editorOutline { 0xff304154 };
inline const juce::Colour menuHighlight { 0xff31554e };
inline const juce::Colour buttonFill { 0xff1b2939 };
inline const juce::Colour buttonHover { 0xff293b50 };
inline const juce::Colour buttonDown { 0xff354358 };
inline const juce::Colour knobTrack { 0xff344458 };
inline const juce::Colour knobLight { 0xff3c4b5f };
inline const juce::Colour knobShade { 0xff111925 };
inline const juce::Colour knobRim { 0xff62758b };
} // namespace kvui::palette

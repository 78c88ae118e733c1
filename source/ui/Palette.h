#pragma once

#include <juce_graphics/juce_graphics.h>

// Every colour the editor draws with: the window, its look, its previews, the Melody Lab page and the
// browser.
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

// The Melody Lab page: its labels and help are a cooler grey than the window's.
inline const juce::Colour labMuted { 0xff91a5bb };
inline const juce::Colour pageBorder { 0xff34495e }; // also the browser list's outline
inline const juce::Colour gridFill { 0xff0b0f16 };
inline const juce::Colour shadedRow { 0xff14202e }; // the grid's black-key rows
inline const juce::Colour rowLine { 0xff263447 };
inline const juce::Colour stepLine { 0xff253244 };
inline const juce::Colour barLine { 0xff415369 }; // every fourth step

// The browser.
inline const juce::Colour unusable = muted.withAlpha(0.45f); // a user file that cannot be loaded
inline const juce::Colour listRow { 0xff101925 };
inline const juce::Colour listRowShade { 0xff15202d }; // every second row
} // namespace kvui::palette

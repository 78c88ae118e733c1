#pragma once

// MIDI learn in the editor: the learn and forget entries of a control's menu, the keyboard strip's map
// menu, and a see-through layer over the canvas that marks the control waiting for a controller (in
// the accent colour) and the bound ones (a small dot), names their sources in their tooltips, and
// carries the plain lines the editor must show: a damaged default map, no audio device running.

#include "KorvaneProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

namespace kvui
{

class ControllerMarks : public juce::Component
{
public:
    // controlOf gives the knob or box of a parameter, or nullptr.
    ControllerMarks(KorvaneProcessor& owner, std::function<juce::Component*(int)> controlOf);
    ~ControllerMarks() override;

    void paint(juce::Graphics& g) override;

    // "Learn MIDI CC" (ticked while this control waits; chosen again it stops waiting) and, for a bound
    // control, "Forget CC 74".
    void addLearnItems(juce::PopupMenu& menu, int paramIndex);
    // The keyboard strip's menu: every binding with "Forget", "Save as default map", "Reset map" and
    // the bend range.
    juce::PopupMenu mapMenu();
    // Escape while a control waits: true when it stopped waiting.
    bool cancelLearning();
    // Looks at the processor again at a time in milliseconds (the editor's refresh does it with the
    // millisecond counter's).
    void update(juce::uint32 now);
    void update() { update(juce::Time::getMillisecondCounter()); }

    // The line shown over the keyboard strip, empty for none.
    juce::String shownLine() const { return line; }
    static constexpr const char* noDeviceLine =
        "No audio device is running, so nothing sounds: choose one in Options > Audio/MIDI Settings... "
        "(JACK needs its server running first).";

private:
    juce::Rectangle<int> lineArea() const;
    void setLine(const juce::String& text);

    KorvaneProcessor& processor;
    std::function<juce::Component*(int)> control;
    kv::MidiMap shownMap;
    int shownLearning = -1;
    std::array<juce::String, kv::numParams> plainTips; // each control's own tooltip
    std::array<bool, kv::numParams> tipsKnown {};
    juce::String line, notice;
    int noticeLeftMs = 0; // how much longer the notice shows: it counts down only while shown
    juce::uint32 lastUpdate = 0;
    juce::uint32 lastBlocks = 0;
    juce::uint32 blocksMovedAt = 0;
};

} // namespace kvui

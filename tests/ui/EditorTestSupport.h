#pragma once

// A processor with its editor open at the canvas's own size, as a host shows it.

#include "KorvaneProcessor.h"
#include "ui/KorvaneEditor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace kvtest
{

struct EditorRig
{
    EditorRig()
    {
        PresetBrowser::viewFile().deleteFile(); // a view another test left in this process
        editor = std::make_unique<KorvaneEditor>(processor);
        editor->setSize(1120, 880);
    }

    // Takes the value in the parameter's own units and converts it to the 0 to 1 range that the
    // host interface expects.
    void set(const char* id, float value)
    {
        auto* p = processor.parameters.getParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1(value));
    }
    float raw(const char* id) const { return processor.parameters.getRawParameterValue(id)->load(); }
    // Dereferences without a check, so the id must belong to a parameter shown as a slider; box()
    // needs one shown as a box.
    juce::Slider& slider(const char* id) { return *editor->sliders[static_cast<std::size_t>(kv::paramIndex(id))]; }
    juce::ComboBox& box(const char* id) { return *editor->boxes[static_cast<std::size_t>(kv::paramIndex(id))]; }

    // Declared before the editor, so it is destroyed after the editor that refers to it.
    KorvaneProcessor processor;
    std::unique_ptr<KorvaneEditor> editor;
};

// Records host gestures and value changes, as a host's automation lane sees them.
struct GestureLog : juce::AudioProcessorListener
{
    explicit GestureLog(juce::AudioProcessor& p) : processor(p) { processor.addListener(this); }
    ~GestureLog() override { processor.removeListener(this); }

    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override
    {
        events.add("set " + juce::String(kv::specs[static_cast<std::size_t>(index)].id));
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        events.add("begin " + juce::String(kv::specs[static_cast<std::size_t>(index)].id));
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        events.add("end " + juce::String(kv::specs[static_cast<std::size_t>(index)].id));
    }
    // The gestures only, without the value changes inside them.
    juce::String gestures() const
    {
        juce::StringArray result;
        for (const auto& e : events)
            if (!e.startsWith("set "))
                result.add(e);
        return result.joinIntoString("|");
    }

    juce::AudioProcessor& processor;
    juce::StringArray events;
};

} // namespace kvtest

// korvane-host-check: loads the built VST3 the way a host does and checks what a user would rely on:
// the parameter list, the programs, sound from a note, and a saved project restoring the same sound.
// With --editors (needs a display) it opens and closes the editor many times while notes play.

#include "Parameters.h"
#include "presets/FactoryBank.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <X11/Xlib.h>

#include <cmath>
#include <iostream>

namespace juce
{
// The framework's own step of its Linux message loop (what a host's event loop runs).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{

int failures = 0;

// A bare display without a window manager lacks atoms the framework asks for when it opens a window;
// Xlib's default handler would end the process on the first such error, as no real host lets it.
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

// Lets the message loop run for a while, as it does in a host between audio blocks.
void pumpMessages(int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(milliseconds);
    while (juce::Time::getMillisecondCounter() < end)
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(5);
}

void check(bool ok, const juce::String& what)
{
    if (!ok)
    {
        std::cerr << "FAIL: " << what << "\n";
        ++failures;
    }
}

std::unique_ptr<juce::AudioPluginInstance> load(juce::AudioPluginFormat& format, const juce::String& path)
{
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, path);
    if (found.isEmpty())
        return nullptr;
    juce::String error;
    auto instance = format.createInstanceFromDescription(*found[0], 48000.0, 512, error);
    if (instance == nullptr)
        std::cerr << "cannot instantiate: " << error << "\n";
    return instance;
}

// Takes a rendered block into the running peak; finite turns false for good on a NaN or infinity.
void scanBlock(const juce::AudioBuffer<float>& buffer, float& peak, bool& finite)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float s = buffer.getSample(ch, i);
            finite = finite && std::isfinite(s);
            peak = std::max(peak, std::abs(s));
        }
}

// Renders a held note for a second; returns the peak.
float playNote(juce::AudioPluginInstance& plugin)
{
    plugin.setPlayConfigDetails(0, 2, 48000.0, 512);
    plugin.prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    float peak = 0.0f;
    bool finite = true;
    for (int b = 0; b < 94; ++b)
    {
        buffer.clear();
        midi.clear();
        if (b == 1)
            midi.addEvent(juce::MidiMessage::noteOn(1, 45, 0.9f), 17);
        if (b == 60)
            midi.addEvent(juce::MidiMessage::noteOff(1, 45), 0);
        plugin.processBlock(buffer, midi);
        scanBlock(buffer, peak, finite);
    }
    plugin.releaseResources();
    return finite ? peak : -1.0f;
}

// Opens and closes the plug-in's editor in a window many times while a chord plays, as hosts and their
// validators do; the sound must keep coming, finite and bounded, and nothing may crash.
int checkEditors(juce::AudioPluginInstance& plugin)
{
    plugin.setPlayConfigDetails(0, 2, 48000.0, 512);
    plugin.prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    float peak = 0.0f;
    bool finite = true;
    int opened = 0, resized = 0;
    const auto play = [&](int blocks) {
        for (int b = 0; b < blocks; ++b)
        {
            buffer.clear();
            plugin.processBlock(buffer, midi);
            midi.clear();
            scanBlock(buffer, peak, finite);
        }
    };
    for (int note : { 45, 52, 57 })
        midi.addEvent(juce::MidiMessage::noteOn(1, note, 0.8f), 0);
    play(2);
    for (int round = 0; round < 25; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(plugin.createEditorIfNeeded());
        if (editor == nullptr)
            break;
        editor->setTopLeftPosition(40 + round, 40);
        editor->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible(true);
        // The plug-in's own editor, not a generic one, has the canvas's proportions.
        if (std::abs(editor->getWidth() / static_cast<double>(std::max(1, editor->getHeight())) - 1120.0 / 880.0) < 0.01)
            ++opened;
        play(3);
        pumpMessages(round % 5 == 0 ? 120 : 20); // the plug-in's view opens and paints
        if (round % 3 == 0)
        {
            // The host drags it wider only; the plug-in answers with the canvas's proportions.
            editor->setSize(editor->getWidth() * 5 / 4, editor->getHeight());
            // The framework's window embedding answers the window system's resize notice later, through
            // a message that must not outlive the host's window: let it arrive first.
            pumpMessages(150);
            resized += std::abs(editor->getWidth() / static_cast<double>(std::max(1, editor->getHeight())) - 1120.0 / 880.0) < 0.01
                           ? 1 : 0;
        }
        play(2);
        pumpMessages(10);
        editor->setVisible(false);
        pumpMessages(20);
        editor.reset();
        play(1);
    }
    midi.addEvent(juce::MidiMessage::allNotesOff(1), 0);
    play(2);
    plugin.releaseResources();
    check(opened == 25, "the editor opened at the canvas's proportions " + juce::String(opened) + " of 25 times");
    check(resized == 9, "the editor kept the canvas's proportions after " + juce::String(resized) + " of 9 host resizes");
    check(finite && peak > 0.001f && peak <= 1.0f, "the sound went on while editors opened and closed (peak "
                                                      + juce::String(peak) + ")");
    if (failures == 0)
        std::cout << "VST3 host: the editor opened and closed 25 times in a window while a chord played\n";
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const bool editors = argc == 3 && juce::String(argv[1]) == "--editors";
    if (argc != 2 && !editors)
    {
        std::cerr << "usage: korvane-host-check [--editors] PATH/Korvane.vst3\n";
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juceInit;
    juce::VST3PluginFormat format;
    const juce::String path = juce::File::getCurrentWorkingDirectory().getChildFile(argv[argc - 1]).getFullPathName();

    auto plugin = load(format, path);
    if (plugin == nullptr)
    {
        std::cerr << "FAIL: the VST3 host cannot load " << path << "\n";
        return 1;
    }
    check(plugin->getName() == "Korvane", "plug-in name is " + plugin->getName());
    check(plugin->acceptsMidi() && !plugin->producesMidi(), "MIDI in, no MIDI out");
    check(plugin->getTotalNumInputChannels() == 0 && plugin->getTotalNumOutputChannels() == 2, "no input, stereo out");
    if (editors)
    {
        XSetErrorHandler(ignoreXError);
        return checkEditors(*plugin);
    }

    // Parameters as the host lists them: names, defaults and value texts in table order. The VST3
    // wrapper appends hidden controller and program parameters after ours.
    const auto& params = plugin->getParameters();
    int automatable = 0;
    for (auto* p : params)
        automatable += p->isAutomatable() ? 1 : 0;
    check(params.size() >= kv::numParams + 2 && automatable == kv::numParams + 2
              && params[kv::numParams]->getName(100) == "Bypass" && params[kv::numParams + 1]->getName(100) == "Program",
          "the host sees " + juce::String(automatable) + " automatable parameters");
    for (int i = 0; i < std::min(params.size(), kv::numParams); ++i)
    {
        const auto& row = kv::specs[static_cast<std::size_t>(i)];
        auto* p = params[i];
        check(p->getName(100) == row.name, juce::String("parameter ") + juce::String(i) + " is named " + p->getName(100));
        const auto text = p->getText(p->getDefaultValue(), 100);
        juce::String expected;
        if (kv::isChoice(row))
            expected = juce::StringArray::fromTokens(row.choices, "|", "")[static_cast<int>(row.defaultValue)];
        else
            expected = kv::valueText(row.defaultValue, kv::textDecimals(row));
        check(text == expected, juce::String(row.id) + " default reads " + text + ", expected " + expected);
    }

    // Programs.
    check(plugin->getNumPrograms() == kv::numPresets, "the host sees " + juce::String(plugin->getNumPrograms()) + " programs");
    for (int i = 0; i < std::min(plugin->getNumPrograms(), kv::numPresets); ++i)
        check(plugin->getProgramName(i) == juce::String(kv::presets()[static_cast<std::size_t>(i)].name),
              "program " + juce::String(i) + " is named " + plugin->getProgramName(i));

    // Sound.
    const float peak = playNote(*plugin);
    check(peak > 0.001f && peak <= 1.0f, "a note renders finite, audible, bounded sound (peak " + juce::String(peak) + ")");

    // A saved project: change the sound, let a block deliver the changes, save, reopen in a fresh
    // instance and save that again: a faithful restore writes the same project back.
    const auto deliver = [](juce::AudioPluginInstance& instance) {
        instance.prepareToPlay(48000.0, 512);
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        instance.processBlock(buffer, midi);
        instance.releaseResources();
        pumpMessages(200); // parameter changes travel through the message loop, as in a running host
    };
    juce::MemoryBlock untouched;
    plugin->getStateInformation(untouched);
    plugin->setCurrentProgram(42);
    params[kv::param::cutoff]->setValueNotifyingHost(0.37f);
    params[kv::param::osc2]->setValueNotifyingHost(1.0f); // FM
    deliver(*plugin);
    juce::MemoryBlock saved;
    plugin->getStateInformation(saved);
    check(saved != untouched, "a changed sound saves a different project");

    auto reopened = load(format, path);
    check(reopened != nullptr, "a second instance loads");
    if (reopened != nullptr)
    {
        reopened->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        deliver(*reopened);
        juce::MemoryBlock resaved;
        reopened->getStateInformation(resaved);
        check(resaved == saved, "the reopened project saves back differently");
        check(reopened->getCurrentProgram() == 42, "restored program is " + juce::String(reopened->getCurrentProgram()));
    }

    if (failures == 0)
        std::cout << "VST3 host: loads, 86 parameters with names and default texts, 240 programs, sound, "
                     "project state restores\n";
    return failures == 0 ? 0 : 1;
}

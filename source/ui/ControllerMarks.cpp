/*
 * Keeps a drawn layer in step with the processor's MIDI map. update() compares the map and the
 * waiting parameter with the copies shown last, rewrites the tooltips when they differ, and
 * chooses the one line of text. paint() draws from those copies and not from the processor, so a
 * change appears after the next update(). The menu actions therefore change the processor first
 * and then call update(). Menus can outlive the component, so each action holds a SafePointer and
 * gives up when it is null.
 */
#include "ui/ControllerMarks.h"

#include "controller/DefaultMidiMap.h"
#include "ui/Palette.h"

#include <algorithm>

namespace kvui
{
namespace
{
constexpr int noticeMs = 12000;
constexpr juce::uint32 idleMsBeforeNoDevice = 2000;

juce::String nameOf(int source) { return juce::String(kv::sourceName(source)); }
} // namespace

ControllerMarks::ControllerMarks(KorvaneProcessor& owner, std::function<juce::Component*(int)> controlOf)
    : processor(owner), control(std::move(controlOf))
{
    // The layer lies over the controls, so mouse clicks have to pass through it to reach them.
    setInterceptsMouseClicks(false, false);
    setWantsKeyboardFocus(false);
    setAccessible(false);
    notice = kvmidi::takeDamagedMapNotice();
    if (notice.isNotEmpty())
        noticeLeftMs = noticeMs;
    shownMap.target.fill(-2); // differs from any map: the first update names every source
    lastBlocks = processor.blocksRendered();
    // Both clocks start together, which gives the audio device the full 2000 ms to render a block
    // before it is reported as not running.
    lastUpdate = blocksMovedAt = juce::Time::getMillisecondCounter();
    update(lastUpdate);
}

ControllerMarks::~ControllerMarks() = default;

// Times are unsigned, so the differences stay right when the millisecond counter wraps: from
// 4294967291 to 5 is 10 ms. The cap at noticeMs keeps a long gap within int range.
void ControllerMarks::update(juce::uint32 now)
{
    // The notice's time runs only while it is up, whatever the refresh's rate.
    if (line.isNotEmpty() && line == notice)
        noticeLeftMs -= static_cast<int>(std::min<juce::uint32>(now - lastUpdate, noticeMs));
    lastUpdate = now;
    const auto& map = processor.midiMap();
    const int learning = processor.learningController();
    if (map != shownMap || learning != shownLearning)
    {
        for (int i = 0; i < kv::numParams; ++i)
        {
            auto* c = control(i);
            // The cast gives nullptr both for a parameter without a control and for a control that
            // has no settable tooltip.
            auto* tipped = dynamic_cast<juce::SettableTooltipClient*>(c);
            if (tipped == nullptr)
                continue;
            const auto k = static_cast<std::size_t>(i);
            // The control's own tooltip is read once, before the first rewrite. Reading it later
            // would pick up text added here, and "MIDI: ..." would pile up with each change.
            if (!tipsKnown[k])
            {
                plainTips[k] = tipped->getTooltip();
                tipsKnown[k] = true;
            }
            // Waiting outranks bound. With the plain tip "Level." and a source named CC 74, the
            // result is "Level. MIDI: CC 74."; an unbound control gets its plain tip back.
            const int source = map.sourceOf(i);
            auto tip = plainTips[k];
            if (i == learning)
                tip = "Waiting for a MIDI controller: move one (Escape stops). " + tip;
            else if (source >= 0)
                tip = (tip.isEmpty() ? juce::String() : tip + " ") + "MIDI: " + nameOf(source) + ".";
            tipped->setTooltip(tip);
            c->setDescription(tip); // a screen reader hears what the pointer shows
        }
        shownMap = map;
        shownLearning = learning;
        repaint();
    }

    // With nothing but the standalone between the app and the sound card, blocks stop when no device runs.
    juce::String wanted;
    if (processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone)
    {
        if (const auto blocks = processor.blocksRendered(); blocks != lastBlocks)
        {
            lastBlocks = blocks;
            blocksMovedAt = now;
        }
        // The line goes away at the first update that sees the block count move again.
        if (now - blocksMovedAt >= idleMsBeforeNoDevice)
            wanted = noDeviceLine;
    }
    // The missing device outranks the notice. The notice loses no time meanwhile, because its
    // countdown runs only while it is the shown line.
    if (wanted.isEmpty() && noticeLeftMs > 0)
        wanted = notice;
    setLine(wanted);
}

void ControllerMarks::setLine(const juce::String& text)
{
    if (text == line)
        return;
    line = text;
    repaint(lineArea());
}

juce::Rectangle<int> ControllerMarks::lineArea() const
{
    // Fixed canvas coordinates, used both to draw the line and to repaint it, so the two cannot
    // drift apart.
    return { 24, 795, 1072, 32 }; // across the keyboard strip
}

void ControllerMarks::paint(juce::Graphics& g)
{
    for (int i = 0; i < kv::numParams; ++i)
    {
        auto* c = control(i);
        if (c == nullptr || !c->isVisible())
            continue;
        // Bounds are in the coordinates of the control's parent, so the marks line up only while
        // this layer shares that parent's origin.
        const auto area = c->getBounds().toFloat();
        if (i == shownLearning)
        {
            g.setColour(palette::accent);
            g.drawRoundedRectangle(area.expanded(2.0f), 4.0f, 2.0f);
        }
        else if (shownMap.sourceOf(i) >= 0)
        {
            g.setColour(palette::accent.withAlpha(0.8f));
            // A dot 4 wide just inside the top right corner: for a right edge at 100 it spans 95
            // to 99.
            g.fillEllipse(area.getRight() - 5.0f, area.getY() + 1.0f, 4.0f, 4.0f);
        }
    }
    if (line.isNotEmpty())
    {
        const auto area = lineArea().toFloat();
        g.setColour(palette::panel.withAlpha(0.94f));
        g.fillRoundedRectangle(area, 4.0f);
        g.setColour(palette::ink);
        g.setFont(juce::Font(13.0f));
        g.drawFittedText(line, lineArea().reduced(10, 2), juce::Justification::centred, 2);
    }
}

void ControllerMarks::addLearnItems(juce::PopupMenu& menu, int paramIndex)
{
    juce::Component::SafePointer<ControllerMarks> safe(this);
    // Captured as the menu is built, so the action matches the tick the user saw even if learning
    // ended meanwhile.
    const bool waiting = processor.learningController() == paramIndex;
    menu.addItem("Learn MIDI CC", true, waiting, [safe, paramIndex, waiting] {
        if (safe == nullptr)
            return;
        if (waiting)
            safe->processor.cancelLearn();
        else
            safe->processor.learnController(paramIndex);
        safe->update();
    });
    const int source = processor.midiMap().sourceOf(paramIndex);
    if (source >= 0)
        menu.addItem("Forget " + nameOf(source), [safe, source] {
            if (safe == nullptr)
                return;
            // A copy is edited and handed back whole; the processor's map is never changed in
            // place.
            auto map = safe->processor.midiMap();
            map.forget(source);
            safe->processor.setMidiMap(map);
            safe->update();
        });
}

juce::PopupMenu ControllerMarks::mapMenu()
{
    juce::Component::SafePointer<ControllerMarks> safe(this);
    juce::PopupMenu menu;
    menu.addSectionHeader("MIDI map");
    const auto& map = processor.midiMap();
    bool any = false;
    for (int s = 0; s < kv::numSources; ++s)
    {
        const int param = map.target[static_cast<std::size_t>(s)];
        if (param < 0)
            continue;
        any = true;
        menu.addItem("Forget " + nameOf(s) + " (" + kv::specs[static_cast<std::size_t>(param)].name + ")", [safe, s] {
            if (safe == nullptr)
                return;
            auto changed = safe->processor.midiMap();
            changed.forget(s);
            safe->processor.setMidiMap(changed);
            safe->update();
        });
    }
    // A disabled entry, so the section is not left empty below its header.
    if (!any)
        menu.addItem("No controller is bound", false, false, [] {});
    menu.addSeparator();
    menu.addItem("Save as default map", [safe] {
        if (safe == nullptr)
            return;
        if (!kvmidi::saveDefaultMap(safe->processor.midiMap()))
        {
            safe->notice = "The default MIDI map could not be saved to " + kvmidi::defaultMapFile().getFullPathName() + ".";
            safe->noticeLeftMs = noticeMs;
            safe->update();
        }
    });
    menu.addItem("Reset map", [safe] {
        if (safe == nullptr)
            return;
        // This restores the built-in map, not the saved default, and leaves the default map's file
        // as it is.
        safe->processor.setMidiMap(kv::builtInMidiMap());
        safe->update();
    });
    juce::PopupMenu bend;
    // Both ends are included. No update() follows a choice, since this layer does not draw the
    // bend range.
    for (int r = kv::minBendRange; r <= kv::maxBendRange; ++r)
        bend.addItem(juce::String(r) + (r == 1 ? " semitone" : " semitones"), true, processor.bendRange() == r,
                     [safe, r] {
                         if (safe != nullptr)
                             safe->processor.setBendRange(r);
                     });
    menu.addSubMenu("Bend range", bend);
    return menu;
}

// The result tells the caller whether there was anything to stop, so an unused Escape can go
// elsewhere.
bool ControllerMarks::cancelLearning()
{
    if (processor.learningController() < 0)
        return false;
    processor.cancelLearn();
    update();
    return true;
}

} // namespace kvui

// What the user sees: every page at the canvas's own size, and SOUND at the smallest and largest sizes.
#include "EditorTestSupport.h"
#include "support/ProcessorInternals.h"
#include "UiSupport.h"

namespace
{

void showSound(KorvaneEditor& e) { e.showPage(KorvaneEditor::Page::sound); }

} // namespace

TEST(EditorSnapshot, EveryPageAtOneHundredPercent)
{
    kvtest::EditorRig rig;
    auto& editor = *rig.editor;
    const std::pair<const char*, std::function<void()>> pages[] = {
        { "editor-sound-100", [&] { editor.showPage(KorvaneEditor::Page::sound); } },
        { "editor-motion-100", [&] { editor.showPage(KorvaneEditor::Page::motion); } },
        { "editor-design-100", [&] { editor.showPage(KorvaneEditor::Page::design); } },
        { "editor-mod-100", [&] { editor.showPage(KorvaneEditor::Page::mod); } },
        { "editor-effects-100", [&] { editor.showPage(KorvaneEditor::Page::effects); } },
        { "editor-melody-100", [&] { editor.showPage(KorvaneEditor::Page::melody); } },
        { "editor-browser-100", [&] { editor.showPage(KorvaneEditor::Page::browser); } },
    };
    for (const auto& [name, show] : pages)
    {
        show();
        editor.timerCallback();
        EXPECT_TRUE(kvtest::matchesSnapshot(editor.createComponentSnapshot(editor.getLocalBounds()), name));
    }
}

TEST(EditorSnapshot, SoundPageScaledToSixtyAndOneHundredFiftyPercent)
{
    kvtest::EditorRig rig;
    auto& editor = *rig.editor;
    // Set as a host sets them: the SIZE box would not take 150 % on a display under 1420 pixels high.
    for (const auto& [name, width, height] : { std::tuple { "editor-sound-60", 672, 528 }, std::tuple { "editor-sound-150", 1680, 1320 } })
    {
        editor.setSize(width, height);
        showSound(editor);
        editor.timerCallback();
        EXPECT_TRUE(kvtest::matchesSnapshot(editor.createComponentSnapshot(editor.getLocalBounds()), name));
    }
}

// The window keeps its picture between repaints; whatever changes must show in it as if drawn afresh.
TEST(EditorSnapshot, KeptPictureFollowsEveryChange)
{
    kvtest::EditorRig rig;
    auto& editor = *rig.editor;
    juce::Component window; // a host's window around the editor
    window.setSize(editor.getWidth(), editor.getHeight());
    window.addAndMakeVisible(editor);
    const auto shown = [&] { return window.createComponentSnapshot(window.getLocalBounds()); };
    const auto fresh = [&] { return editor.createComponentSnapshot(editor.getLocalBounds()); };
    shown(); // the picture is now kept

    const std::pair<const char*, std::function<void()>> changes[] = {
        { "knob value", [&] { rig.set("cutoff", 9000.0f); } },
        { "box choice", [&] { rig.set("osc2", 3.0f); } },
        { "preview source", [&] { rig.set("waveBank", 1.0f); } },
        { "filter mode", [&] { rig.set("filterEnvMode", 1.0f); } },
        { "level", [&] { KorvaneProcessorInternals { rig.processor }.outputPeak().store(0.7f); } },
        { "program", [&] { rig.processor.setCurrentProgram(77); } },
        { "page", [&] { editor.designButton.triggerClick(); } },
        { "size", [&] { editor.sizeBox.setSelectedId(6, juce::sendNotificationSync); window.setSize(editor.getWidth(), editor.getHeight()); } },
    };
    for (const auto& [what, change] : changes)
    {
        change();
        kvtest::runDispatchLoop(); // attachments and clicks arrive through the message loop
        editor.timerCallback();
        const auto difference = kvtest::compareImages(shown(), fresh());
        EXPECT_TRUE(difference.sameSize && difference.differingPixels == 0)
            << what << ": " << difference.differingPixels << " pixels stale";
    }
}

// The spectral wave's preview: its title whole beside the scanned table.
TEST(EditorSnapshot, SpectralWavePreview)
{
    kvtest::EditorRig rig;
    auto& editor = *rig.editor;
    rig.set("waveBank", 1.0f);
    rig.set("wavePosition", 0.4f);
    kvtest::runDispatchLoop();
    for (const auto& [name, width, height] : { std::tuple { "editor-spectral-100", 1120, 880 }, std::tuple { "editor-spectral-60", 672, 528 } })
    {
        editor.setSize(width, height);
        editor.timerCallback();
        const float s = editor.canvasScale();
        EXPECT_TRUE(kvtest::matchesSnapshot(editor.createComponentSnapshot(juce::Rectangle<float>(0, 140, 1120, 120).transformedBy(juce::AffineTransform::scale(s)).toNearestInt()), name));
    }
}

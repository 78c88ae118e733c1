// What the user sees: every page at the canvas's own size, and SOUND at the smallest and largest sizes.
#include "EditorTestSupport.h"
#include "UiSupport.h"

namespace
{

void showSound(KorvaneEditor& e) { e.showMovementPage(false); }

} // namespace

TEST(EditorSnapshot, EveryPageAtOneHundredPercent)
{
    kvtest::EditorRig rig;
    auto& editor = *rig.editor;
    const std::pair<const char*, std::function<void()>> pages[] = {
        { "editor-sound-100", [&] { editor.showMovementPage(false); } },
        { "editor-motion-100", [&] { editor.showMovementPage(true); } },
        { "editor-design-100", [&] { editor.showDesignPage(); } },
        { "editor-mod-100", [&] { editor.showModPage(); } },
        { "editor-effects-100", [&] { editor.showEffectsPage(); } },
        { "editor-melody-100", [&] { editor.showMelodyPage(); } },
        { "editor-browser-100", [&] { editor.showBrowserPage(); } },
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
    for (const auto& [id, name, width] : { std::tuple { 2, "editor-sound-60", 672 }, std::tuple { 7, "editor-sound-150", 1680 } })
    {
        editor.sizeBox.setSelectedId(id, juce::sendNotificationSync);
        ASSERT_EQ(editor.getWidth(), width);
        showSound(editor);
        editor.timerCallback();
        EXPECT_TRUE(kvtest::matchesSnapshot(editor.createComponentSnapshot(editor.getLocalBounds()), name));
    }
}

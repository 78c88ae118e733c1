// The instance's quality setting: kept by the host's state, left alone by programs and patch files, an old
// state read as Standard; and the choice that new instances start in High.
#include "KorvaneProcessor.h"
#include "ui/QualityChoice.h"
#include "ui/WindowScale.h"

#include <gtest/gtest.h>

namespace
{
juce::MemoryBlock stateOf(KorvaneProcessor& p)
{
    juce::MemoryBlock data;
    p.getStateInformation(data);
    return data;
}

void restoreState(KorvaneProcessor& p, const juce::MemoryBlock& data)
{
    p.setStateInformation(data.getData(), static_cast<int>(data.getSize()));
}
} // namespace

TEST(Quality, TheHostsStateKeepsItAndAnOldStateIsStandard)
{
    KorvaneProcessor high;
    high.setQuality(1);
    KorvaneProcessor other;
    restoreState(other, stateOf(high));
    EXPECT_EQ(other.quality(), 1);

    KorvaneProcessor standard;
    standard.setQuality(0);
    restoreState(other, stateOf(standard));
    EXPECT_EQ(other.quality(), 0);

    // A state written before the setting existed has no quality attribute.
    auto xml = juce::AudioProcessor::getXmlFromBinary(stateOf(high).getData(), static_cast<int>(stateOf(high).getSize()));
    ASSERT_NE(xml, nullptr);
    ASSERT_EQ(xml->getStringAttribute("quality"), "high");
    xml->removeAttribute("quality");
    juce::MemoryBlock old;
    juce::AudioProcessor::copyXmlToBinary(*xml, old);
    other.setQuality(1);
    restoreState(other, old);
    EXPECT_EQ(other.quality(), 0);

    // A refused state changes nothing, and a quality other than the two is refused.
    other.setQuality(1);
    other.setStateInformation("garbage", 7);
    EXPECT_EQ(other.quality(), 1);
    xml->setAttribute("quality", "ultra");
    juce::MemoryBlock odd;
    juce::AudioProcessor::copyXmlToBinary(*xml, odd);
    restoreState(other, odd);
    EXPECT_EQ(other.quality(), 1);
    const auto restored = other.restorePatch(odd.getData(), static_cast<int>(odd.getSize()));
    EXPECT_FALSE(restored);
    EXPECT_EQ(restored.why(), "quality is neither standard nor high");
}

TEST(Quality, ProgramsAndPatchFilesLeaveItAsItIs)
{
    const juce::TemporaryFile temporary(".korvane");
    const auto file = temporary.getFile();
    KorvaneProcessor saver;
    saver.setQuality(1);
    ASSERT_TRUE(saver.savePatchFile(file));
    EXPECT_FALSE(file.loadFileAsString().contains("quality")) << "a patch file is the sound alone";

    for (const int setting : { 0, 1 })
    {
        KorvaneProcessor p;
        p.setQuality(setting);
        p.setCurrentProgram(17);
        p.loadProgram(42);
        EXPECT_EQ(p.quality(), setting);
        saver.setQuality(1 - setting);
        ASSERT_TRUE(p.loadPatchFile(file));
        EXPECT_EQ(p.quality(), setting);
    }
}

TEST(Quality, NewInstancesStartInTheUsersChoice)
{
    const juce::TemporaryFile folder;
    ASSERT_TRUE(folder.getFile().createDirectory());
    WindowScaleMemory::setSettingsFolder(folder.getFile());
    EXPECT_EQ(KorvaneProcessor().quality(), 0);
    QualityChoice::setNewInstancesStartHigh(true);
    EXPECT_EQ(KorvaneProcessor().quality(), 1);
    // The remembered window size shares the file and keeps the choice.
    {
        WindowScaleMemory memory;
        memory.remember(1.25);
    }
    EXPECT_TRUE(QualityChoice::newInstancesStartHigh());
    QualityChoice::setNewInstancesStartHigh(false);
    EXPECT_EQ(KorvaneProcessor().quality(), 0);
    WindowScaleMemory::setSettingsFolder(juce::File());
}

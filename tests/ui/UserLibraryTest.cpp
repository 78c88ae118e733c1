// The user library's walk over the patch folder.
#include "TemporaryHome.h"

#include "ui/UserLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

// Links that lead back up the folder (to itself, to a parent, to the top) are not walked again: the walk
// ends and each sound is listed once, under its own path.
TEST(UserLibrary, AFolderThatLinksBackToItselfListsEachSoundOnce)
{
    const kvtest::TemporaryHome home;
    const auto root = home.patches();
    for (const char* path : { "Lead.kvpatch", "Basses/Deep.kvpatch", "Basses/Dark/Night.kvpatch" })
        ASSERT_TRUE(root.getChildFile(path).create()) << path;
    ASSERT_TRUE(root.createSymbolicLink(root.getChildFile("Top"), false));
    ASSERT_TRUE(root.getChildFile("Basses").createSymbolicLink(root.getChildFile("Basses/Dark/Up"), false));
    ASSERT_TRUE(root.getChildFile("Basses/Dark").createSymbolicLink(root.getChildFile("Basses/Dark/Self"), false));

    UserLibrary library(root);
    ASSERT_TRUE(library.scan()) << library.folderProblem();
    std::vector<juce::String> keys;
    for (const auto& sound : library.sounds())
        keys.push_back(sound.key);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<juce::String> { "Basses/Dark/Night.kvpatch", "Basses/Deep.kvpatch", "Lead.kvpatch" }));
}

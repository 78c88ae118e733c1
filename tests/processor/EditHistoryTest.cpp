// The undo history's bound: which steps it keeps and which it forgets.
#include "EditHistory.h"

#include <gtest/gtest.h>

namespace
{
// Step k moves parameter 0 from k to k + 1, so a step says which one it is.
kv::EditStep step(int k)
{
    kv::EditStep s;
    s.params.push_back({ 0, static_cast<float>(k), static_cast<float>(k + 1) });
    return s;
}

int which(const kv::EditStep* s) { return s == nullptr ? -1 : static_cast<int>(s->params.at(0).before); }
} // namespace

TEST(EditHistory, BeyondItsCapacityTheOldestStepIsForgottenAndTheRestUndoNewestFirst)
{
    constexpr int capacity = static_cast<int>(kv::EditHistory::capacity);
    kv::EditHistory history;
    for (int k = 0; k < capacity; ++k)
        history.push(step(k));
    EXPECT_EQ(history.undoable(), kv::EditHistory::capacity); // exactly full: nothing forgotten yet
    history.push(step(capacity));
    history.push(step(capacity + 1));
    EXPECT_EQ(history.undoable(), kv::EditHistory::capacity);

    // Steps 0 and 1 are gone; capacity + 1 down to 2 come back, then nothing.
    for (int k = capacity + 1; k >= 2; --k)
        ASSERT_EQ(which(history.undo()), k);
    EXPECT_EQ(history.undo(), nullptr);
    EXPECT_EQ(history.redoable(), kv::EditHistory::capacity);

    // Redo walks forward again from the oldest kept step; a new step then drops what is left to redo.
    EXPECT_EQ(which(history.redo()), 2);
    EXPECT_EQ(which(history.redo()), 3);
    history.push(step(1000));
    EXPECT_EQ(history.redoable(), 0u);
    EXPECT_EQ(which(history.undo()), 1000);
    EXPECT_EQ(which(history.undo()), 3);
}

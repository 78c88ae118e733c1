#pragma once

#include "Parameters.h"
#include "melody/Melody.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace kv
{

// Where the sound came from, as the preset bar names it: a program, or the patch file loaded or saved
// last; edited once anything changed it since.
struct SoundSource
{
    int program = 0;
    std::string patchFile; // full path; empty: the program
    bool edited = false;
};

bool sameSource(const SoundSource& a, const SoundSource& b) noexcept;
bool equalMelodies(const Melody& a, const Melody& b) noexcept;

struct ParamEdit
{
    int index;
    float before, after;
};

// One undoable gesture: the parameters it changed, the melody when it changed it, and the source.
struct EditStep
{
    std::vector<ParamEdit> params;
    bool melodyChanged = false;
    Melody melodyBefore, melodyAfter;
    SoundSource sourceBefore, sourceAfter;
};

// The editor's undo and redo stacks, the oldest steps forgotten beyond the capacity.
class EditHistory
{
public:
    static constexpr std::size_t capacity = 200;

    // A new step; whatever was undone can no longer be redone.
    void push(EditStep step);
    // A step that carries on the last one (more notches of one wheel scroll): the last step now ends
    // where this one does.
    void extendLast(const EditStep& step);
    // The step to take back (or to make again), moved to the other stack; nullptr when there is none.
    const EditStep* undo();
    const EditStep* redo();
    void clear() noexcept;
    std::size_t undoable() const noexcept { return done.size(); }
    std::size_t redoable() const noexcept { return undone.size(); }

private:
    std::deque<EditStep> done, undone;
};

// The sound as a gesture compares it: at its end with what it started from.
struct SoundState
{
    ParamValues values {};
    Melody melody;
    SoundSource source;
};

// The bookkeeping of the editor's gestures: nested pairs count as one, the outermost one keeps the
// sound it started from, and a joinable one (a wheel notch) on the parameter of the step just recorded,
// within a second, extends that step instead of making one of its own.
class EditGestures
{
public:
    static constexpr std::uint32_t joinMilliseconds = 1000;

    // Whether a gesture is under way (undo and redo wait for its end).
    bool open() const noexcept { return depth > 0; }
    // Naming a parameter records that parameter only, so others' automation meanwhile stays out;
    // otherwise the whole sound with melody and source is compared.
    void begin(int paramIndex, bool joinable, const SoundState& now);
    // The outermost end records what changed in history. Gives the source the sound has now: marked
    // edited when the gesture changed the sound without naming a source anew (as a load does).
    SoundSource end(const SoundState& now, EditHistory& history, std::uint32_t nowMilliseconds);
    // After an undo, a redo or a cleared history no step is joined onto.
    void breakJoin() noexcept { joinParam = -1; }
    void reset() noexcept
    {
        depth = 0;
        joinParam = -1;
    }

private:
    int depth = 0;
    int param = -1;
    bool joins = false;
    int joinParam = -1; // the joinable step last recorded, -1 when the last step was not
    std::uint32_t joinTime = 0;
    SoundState before;
};

} // namespace kv

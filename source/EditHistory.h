#pragma once

#include "Parameters.h"
#include "melody/Melody.h"

#include <cstddef>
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

} // namespace kv

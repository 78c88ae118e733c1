/*
 * Turns edits into undo steps by comparing the sound at the start and end of a gesture. begin
 * keeps a copy of the sound; end lists what differs and pushes it as a step or merges it into the
 * newest one. Undo and redo move steps between two stacks and hand each to the caller to apply.
 */
#include "EditHistory.h"

#include <algorithm>
#include <utility>

namespace kv
{

bool sameSource(const SoundSource& a, const SoundSource& b) noexcept
{
    return a.program == b.program && a.patchFile == b.patchFile && a.edited == b.edited;
}

bool equalMelodies(const Melody& a, const Melody& b) noexcept
{
    // The fields are listed by hand: one added to Melody but not here could change without
    // counting as an edit. Steps beyond length are compared too.
    if (a.key != b.key || a.octave != b.octave || a.scale != b.scale || a.harmony != b.harmony
        || a.progression != b.progression || a.length != b.length || a.style != b.style || a.range != b.range
        || a.density != b.density || a.accents != b.accents || a.slides != b.slides || a.gate != b.gate
        || a.swing != b.swing || a.tempo != b.tempo || a.seed != b.seed)
        return false;
    for (std::size_t i = 0; i < a.steps.size(); ++i)
    {
        const auto& s = a.steps[i];
        const auto& t = b.steps[i];
        if (s.degree != t.degree || s.rest != t.rest || s.accent != t.accent || s.slide != t.slide
            || s.locked != t.locked)
            return false;
    }
    return true;
}

void EditHistory::push(EditStep step)
{
    undone.clear();
    done.push_back(std::move(step));
    while (done.size() > capacity)
        done.pop_front();
}

void EditHistory::extendLast(const EditStep& step)
{
    if (done.empty())
        return push(step);
    auto& last = done.back();
    for (const auto& edit : step.params)
    {
        auto same = std::find_if(last.params.begin(), last.params.end(),
                                 [&edit](const ParamEdit& e) { return e.index == edit.index; });
        // The first before value stays: 0.2 to 0.4 joined with 0.4 to 0.7 undoes straight to 0.2.
        if (same != last.params.end())
            same->after = edit.after;
        else
            last.params.push_back(edit);
    }
    last.sourceAfter = step.sourceAfter;
}

namespace
{
// The newest step of one stack becomes the newest of the other.
const EditStep* moveNewest(std::deque<EditStep>& from, std::deque<EditStep>& to)
{
    // Null means there is nothing to move. Otherwise the pointer refers to the element in the
    // other stack and holds until that step is moved or dropped.
    if (from.empty())
        return nullptr;
    to.push_back(std::move(from.back()));
    from.pop_back();
    return &to.back();
}
} // namespace

const EditStep* EditHistory::undo() { return moveNewest(done, undone); }

const EditStep* EditHistory::redo() { return moveNewest(undone, done); }

void EditHistory::clear() noexcept
{
    done.clear();
    undone.clear();
}

void EditGestures::begin(int paramIndex, bool joinable, const SoundState& now)
{
    // Nested gestures count as one, with the scope and starting state of the outermost. A param of
    // -1 means the whole sound, melody included.
    if (depth++ > 0)
        return;
    param = paramIndex >= 0 && paramIndex < numParams ? paramIndex : -1;
    joins = joinable && param >= 0;
    before = now;
}

SoundSource EditGestures::end(const SoundState& now, EditHistory& history, std::uint32_t nowMilliseconds)
{
    // An inner end, or one without a begin, records nothing.
    if (depth == 0 || --depth > 0)
        return now.source;
    EditStep step;
    for (int i = 0; i < numParams; ++i)
    {
        const auto k = static_cast<std::size_t>(i);
        if ((param < 0 || param == i) && now.values[k] != before.values[k])
            step.params.push_back({ i, before.values[k], now.values[k] });
    }
    if (param < 0)
    {
        step.melodyAfter = now.melody;
        step.melodyChanged = !equalMelodies(before.melody, now.melody);
        if (step.melodyChanged)
            step.melodyBefore = before.melody;
    }
    const bool sourceSet = !sameSource(now.source, before.source); // a load names the sound anew
    if (step.params.empty() && !step.melodyChanged && !sourceSet)
        return now.source;
    // now is const, so the edited mark reaches the caller through the return value.
    auto source = now.source;
    if (!sourceSet)
        source.edited = true;
    step.sourceBefore = before.source;
    step.sourceAfter = source;
    // joinTime moves on with each recorded edit, so a chain of joined edits may outlast the
    // window. With redoable steps present the edit is pushed instead, because push clears them and
    // extendLast does not.
    if (joins && joinParam == param && nowMilliseconds - joinTime < joinMilliseconds && history.redoable() == 0)
        history.extendLast(step);
    else
        history.push(std::move(step));
    joinParam = joins ? param : -1;
    joinTime = nowMilliseconds;
    return source;
}

} // namespace kv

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

} // namespace kv

/*
 * Fills a melody's steps from one random stream started by its seed. A single walk serves both
 * generating and mutating: per step it picks a degree by style around the progression's root,
 * draws rest, accent and slide, then keeps or rewrites the step. The order and number of draws are
 * part of the result, so changing them changes what a seed produces.
 */
#include "MelodyGenerator.h"

#include "engine/Random.h"

#include <algorithm>

namespace kv
{

namespace
{
void walk(Melody& m, bool mutate) noexcept
{
    const int size = melodyScales[static_cast<std::size_t>(std::clamp(m.scale, 0, 11))].size;
    const int range = std::clamp(m.range, 1, 3);
    const int length = std::clamp(m.length, 1, melodyMaxSteps);
    const auto& progression = progressionDegrees[static_cast<std::size_t>(std::clamp(m.progression, 0, 4))];
    const int span = size * range;
    const int top = span - 1;

    // A xorshift state of 0 would stay 0 forever, so that seed runs as 1.
    uint32_t state = m.seed != 0 ? m.seed : 1u;
    int walker = 0;

    for (int j = 0; j < length; ++j)
    {
        auto& step = m.steps[static_cast<std::size_t>(j)];
        const int quarter = std::min(j * 4 / length, 3);
        // Wraps roots for short scales: root 6 in a five-note scale becomes 1.
        const int root = progression[static_cast<std::size_t>(quarter)] % size;
        const bool onBeat = j % 4 == 0;

        int h = root;
        switch (m.style)
        {
            case 0: // Acid 303
            {
                const uint32_t d1 = xorshift32(state);
                if (!onBeat)
                {
                    // Adds 0, 2 or 4 degrees, and sometimes an octave. With root 4, 7 notes and
                    // range 2, 4 + 4 + 7 = 15 is later clamped to 13.
                    h = root + 2 * static_cast<int>(d1 % 3);
                    const uint32_t d2 = xorshift32(state);
                    if (d2 % 5 == 0)
                        h += size;
                }
                break;
            }
            case 1: // Goa walk
            {
                const uint32_t d1 = xorshift32(state);
                if (!onBeat)
                {
                    walker = std::clamp(walker + static_cast<int>(d1 % 5) - 2, 0, top);
                    h = walker;
                }
                break;
            }
            case 2: // Forest random
            {
                const uint32_t d1 = xorshift32(state);
                if (!onBeat)
                    h = static_cast<int>(d1 % static_cast<uint32_t>(span));
                break;
            }
            default: // Rising spiral: no pitch draw
                // With 7 notes, range 2 and root 0, beat step 8 gives 7, and off-beat step 15
                // wraps to 1.
                h = onBeat ? root + size * ((j / size) % range) : (root + j % span) % span;
                break;
        }

        // Drawn for locked steps too, so a lock never shifts the stream of the steps after it.
        const uint32_t dr = xorshift32(state);
        const uint32_t da = xorshift32(state);
        const uint32_t ds = xorshift32(state);

        if (step.locked)
        {
            // The walk goes on from the degree that is kept, not from the one just drawn.
            if (m.style == 1)
                walker = step.degree;
            continue;
        }

        // Draws only when mutating; 45 to 99 keep the step, so about 45 in 100 are rewritten.
        if (mutate && xorshift32(state) % 100 > 44)
        {
            if (m.style == 1)
                walker = step.degree;
            continue;
        }

        step.degree = std::clamp(h, 0, top);
        // Density 85 rests on draws 85 to 99; step 0 is never made a rest.
        step.rest = dr % 100 >= static_cast<uint32_t>(std::max(m.density, 0)) && j != 0;
        step.accent = da % 100 < static_cast<uint32_t>(std::max(m.accents, 0));
        step.slide = ds % 100 < static_cast<uint32_t>(std::max(m.slides, 0));
        if (m.style == 1)
            walker = step.degree;
    }
}
} // namespace

void generateSteps(Melody& melody) noexcept { walk(melody, false); }

void mutateSteps(Melody& melody) noexcept { walk(melody, true); }

Melody defaultMelody()
{
    Melody m;
    generateSteps(m);
    return m;
}

} // namespace kv

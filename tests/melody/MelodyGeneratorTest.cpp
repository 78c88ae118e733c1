/*
 * Tests how melody steps are generated and mutated: the same seed and settings must repeat a
 * phrase, locked steps must hold, steps past the length must stay as they were, and results must
 * fit the grid. A test fills in a Melody's settings, runs generateSteps or mutateSteps on it, and
 * compares the steps with those of another copy through sameSteps. Some exact degrees are pinned
 * as well, so a change to the generator that alters existing phrases shows up here.
 */
#include "melody/Melody.h"
#include "melody/MelodyGenerator.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Compares the half-open range from..to, so (i, i + 1) tests a single step. Seed and settings are
// ignored, which lets melodies with different seeds be compared by their steps alone.
bool sameSteps(const kv::Melody& a, const kv::Melody& b, int from = 0, int to = 64)
{
    for (int i = from; i < to; ++i)
    {
        const auto& x = a.steps[static_cast<std::size_t>(i)];
        const auto& y = b.steps[static_cast<std::size_t>(i)];
        if (x.degree != y.degree || x.rest != y.rest || x.accent != y.accent || x.slide != y.slide
            || x.locked != y.locked)
            return false;
    }
    return true;
}

// Takes the melody by value, so the caller's copy keeps its old steps for comparison.
kv::Melody generated(kv::Melody m)
{
    kv::generateSteps(m);
    return m;
}

// Highest degree of the grid, counted from 0: a seven-note scale over range 3 has 21 rows, so the
// result is 20.
int top(const kv::Melody& m) { return kv::melodyScales[static_cast<std::size_t>(m.scale)].size * m.range - 1; }
} // namespace

TEST(MelodyGenerator, DefaultMelodyOpensWithTheKnownPhrase)
{
    struct Expected
    {
        int degree;
        bool rest, accent, slide;
    };
    const Expected expected[8] = {
        { 0, false, false, false }, { 4, false, true, false }, { 2, false, false, false }, { 4, false, true, false },
        { 0, false, false, false }, { 0, true, true, true },   { 2, false, false, false }, { 9, false, true, false },
    };
    const kv::Melody m = kv::defaultMelody();
    for (int i = 0; i < 8; ++i)
    {
        const auto& s = m.steps[static_cast<std::size_t>(i)];
        SCOPED_TRACE(i);
        // The degree of a rest is not checked; the 0 in the sixth entry above only fills the slot.
        if (!expected[i].rest)
        {
            EXPECT_EQ(s.degree, expected[i].degree);
        }
        EXPECT_EQ(s.rest, expected[i].rest);
        EXPECT_EQ(s.accent, expected[i].accent);
        EXPECT_EQ(s.slide, expected[i].slide);
        EXPECT_FALSE(s.locked);
    }
    EXPECT_TRUE(kv::melodyIsValid(m));
    for (int i = 32; i < 64; ++i)
        EXPECT_EQ(m.steps[static_cast<std::size_t>(i)].degree, 0);
}

TEST(MelodyGenerator, SameSeedAndSettingsGiveTheSamePhraseAndSeedsDiffer)
{
    for (int style = 0; style < 4; ++style)
    {
        kv::Melody m;
        m.style = style;
        m.length = 64;
        m.seed = 987654321u;
        const kv::Melody once = generated(m);
        // The second run starts from steps that are already filled, so it also shows that old
        // unlocked steps do not influence the new ones.
        EXPECT_TRUE(sameSteps(generated(once), once)) << style; // GENERATE twice
        m.seed = 123u;
        EXPECT_FALSE(sameSteps(generated(m), once)) << style;
    }
}

TEST(MelodyGenerator, RisingSpiralPitchesDoNotDependOnTheSeed)
{
    kv::Melody a;
    a.style = 3;
    a.length = 64;
    a.range = 3;
    a.progression = 1;
    // Copied before generating, so that the two differ in nothing but the seed. Only degrees are
    // compared below; the flags may still vary with the seed.
    kv::Melody b = a;
    b.seed = 55555u;
    a = generated(a);
    b = generated(b);
    for (int j = 0; j < 64; ++j)
        EXPECT_EQ(a.steps[static_cast<std::size_t>(j)].degree, b.steps[static_cast<std::size_t>(j)].degree) << j;
    // Progression i - VI - III - VII: on-beat roots of quarters 2..4 lifted by the advancing octave.
    EXPECT_EQ(a.steps[16].degree, 19); // root VI, lifted two octaves
    // Root III is degree 2, and 2 + 33 = 35 wraps to 35 - 21 = 14. The 19 above is root VI, degree
    // 5, plus two octaves of 7.
    EXPECT_EQ(a.steps[33].degree, 14); // root III plus the step number, wrapped in 21 rows
}

TEST(MelodyGenerator, LockedStepKeepsItsValuesWithoutShiftingOthers)
{
    kv::Melody m;
    m.length = 64;
    const kv::Melody plain = generated(m);

    kv::Melody locked = plain;
    // The values are degree, rest, accent, slide and locked, in that order.
    locked.steps[5] = { 13, false, true, true, true };
    kv::generateSteps(locked);
    EXPECT_EQ(locked.steps[5].degree, 13);
    EXPECT_TRUE(locked.steps[5].locked);
    EXPECT_TRUE(sameSteps(locked, plain, 0, 5));
    // This holds only if a locked step uses up the same random draws as a free one; otherwise
    // every later step would shift.
    EXPECT_TRUE(sameSteps(locked, plain, 6, 64));

    // A locked first step may stay a rest.
    kv::Melody first = plain;
    // An unlocked first step is expected to sound, as the density test checks, so here the lock
    // has to win over that rule.
    first.steps[0] = { 0, true, false, false, true };
    kv::generateSteps(first);
    EXPECT_TRUE(first.steps[0].rest);
}

TEST(MelodyGenerator, GoaWalkContinuesFromTheLockedDegree)
{
    kv::Melody m;
    m.style = 1;
    m.length = 64;
    m.seed = 4242u;
    const kv::Melody plain = generated(m);
    const int highest = top(m);

    // The bottom and top rows are the two places where a walk has no room on one side.
    for (const int lockedDegree : { 0, highest })
    {
        kv::Melody locked = plain;
        locked.steps[2] = { lockedDegree, false, false, false, true };
        kv::generateSteps(locked);
        SCOPED_TRACE(lockedDegree);
        EXPECT_TRUE(sameSteps(locked, plain, 0, 2));
        // The walk moves at most two rows between these steps, so after a lock at 0 the next
        // degree is 2 or less.
        EXPECT_LE(std::abs(locked.steps[3].degree - lockedDegree), 2);
        // Flags and on-beat roots come from the same draws as before.
        for (int j = 3; j < 64; ++j)
        {
            const auto& a = locked.steps[static_cast<std::size_t>(j)];
            const auto& b = plain.steps[static_cast<std::size_t>(j)];
            EXPECT_EQ(a.rest, b.rest);
            EXPECT_EQ(a.accent, b.accent);
            EXPECT_EQ(a.slide, b.slide);
            // Off-beat degrees are left out because they follow the walk, which now starts from
            // another row.
            if (j % 4 == 0)
            {
                EXPECT_EQ(a.degree, b.degree);
            }
        }
    }
}

TEST(MelodyGenerator, ChanceSettingsAtTheirExtremes)
{
    struct Case
    {
        int density, accents, slides;
        int minRests, maxRests, accented, slid; // over 63 steps after the first; -1 = any
    };
    // Accents and slides are counted over all 64 steps, so a chance of 100 gives 64. Rests can
    // reach only 63, since the first step must sound. The low-density range is wide because the
    // count varies with the seed.
    const Case cases[] = {
        { 100, 0, 0, 0, 0, 0, 0 },
        { 100, 100, 100, 0, 0, 64, 64 },
        { 10, 35, 25, 48, 63, -1, -1 },
    };
    for (const auto& c : cases)
    {
        for (const uint32_t seed : { 1u, 777u, 3000000001u })
        {
            kv::Melody m;
            m.length = 64;
            m.seed = seed;
            m.density = c.density;
            m.accents = c.accents;
            m.slides = c.slides;
            kv::generateSteps(m);
            int rests = 0, accented = 0, slid = 0;
            for (const auto& s : m.steps)
            {
                rests += s.rest;
                accented += s.accent;
                slid += s.slide;
            }
            SCOPED_TRACE(testing::Message() << "density " << c.density << " seed " << seed);
            EXPECT_FALSE(m.steps[0].rest);
            EXPECT_GE(rests, c.minRests);
            EXPECT_LE(rests, c.maxRests);
            if (c.accented >= 0)
            {
                EXPECT_EQ(accented, c.accented);
            }
            if (c.slid >= 0)
            {
                EXPECT_EQ(slid, c.slid);
            }
        }
    }
}

TEST(MelodyGenerator, OnlyTheFirstLengthStepsChange)
{
    kv::Melody m;
    m.length = 16;
    // Marks the steps past the length with recognisable values, so that a write or a reset there
    // would show.
    for (int i = 16; i < 64; ++i)
        m.steps[static_cast<std::size_t>(i)] = { 3, true, true, false, false };
    const kv::Melody before = m;
    kv::generateSteps(m);
    EXPECT_TRUE(sameSteps(m, before, 16, 64));
    // Guards against a generator that does nothing, which would pass the check above.
    EXPECT_FALSE(sameSteps(m, before, 0, 16));
    kv::mutateSteps(m);
    EXPECT_TRUE(sameSteps(m, before, 16, 64));
}

TEST(MelodyGenerator, EverySettingCombinationStaysInsideTheGrid)
{
    // Covers 4 * 12 * 3 * 5 * 2 = 720 combinations. The assertions stop at the first bad one, and
    // the message names its settings.
    for (int style = 0; style < 4; ++style)
        for (int scale = 0; scale < 12; ++scale)
            for (int range = 1; range <= 3; ++range)
                for (int progression = 0; progression < 5; ++progression)
                    for (const uint32_t seed : { 1u, 0x9e3779b9u })
                    {
                        kv::Melody m;
                        m.style = style;
                        m.scale = scale;
                        m.range = range;
                        m.progression = progression;
                        m.length = 64;
                        m.seed = seed;
                        kv::generateSteps(m);
                        ASSERT_TRUE(kv::melodyIsValid(m)) << style << " " << scale << " " << range << " "
                                                          << progression;
                        kv::mutateSteps(m);
                        ASSERT_TRUE(kv::melodyIsValid(m));
                    }
}

TEST(MelodyGenerator, AcidOffBeatsAboveTheGridAreClampedToTheTopRow)
{
    // Range 1 with "Diatonic" progressions pushes off-beat thirds, fifths and octave jumps past the top.
    int atTop = 0;
    for (uint32_t seed = 1; seed < 40; ++seed)
    {
        kv::Melody m;
        m.range = 1;
        m.progression = 1;
        m.length = 64;
        m.seed = seed;
        kv::generateSteps(m);
        for (const auto& s : m.steps)
        {
            // Row 6 is the top of a seven-note scale at range 1, as 7 * 1 - 1 = 6.
            ASSERT_LE(s.degree, 6);
            atTop += s.degree == 6;
        }
    }
    // Without a step on the top row, the limit above could hold without ever having been reached.
    EXPECT_GT(atTop, 0);
}

TEST(MelodyGenerator, MutateRewritesAboutHalfTheUnlockedStepsAndRespectsLocks)
{
    kv::Melody base;
    base.length = 64;
    base.style = 2;
    base.range = 3;
    kv::generateSteps(base);
    // Locked after generating and before the copies are made, so every seed below meets the same
    // locked step. Degree 20 is the top row at range 3.
    base.steps[10].locked = true;
    base.steps[10].degree = 20;

    int changed = 0;
    for (uint32_t seed = 2; seed < 12; ++seed)
    {
        // Each seed starts again from base, so changes do not pile up from one round to the next.
        kv::Melody mutated = base;
        mutated.seed = seed;
        kv::mutateSteps(mutated);
        kv::Melody again = base;
        again.seed = seed;
        kv::mutateSteps(again);
        EXPECT_TRUE(sameSteps(mutated, again));
        // Generating with the same seed must give something else, which shows that a mutation is
        // not a full rewrite of the phrase.
        EXPECT_FALSE(sameSteps(mutated, generated(mutated)));
        EXPECT_EQ(mutated.steps[10].degree, 20);
        for (int i = 0; i < 64; ++i)
            changed += !sameSteps(mutated, base, i, i + 1);
    }
    // 45 of 100 unlocked steps are rewritten; a rewrite can land on the same values.
    EXPECT_GT(changed, 10 * 63 * 25 / 100);
    // Ten rounds of 63 unlocked steps make 630 chances. The bounds are 157 and 315, while 45
    // percent would be about 283 before rewrites that change nothing are taken off.
    EXPECT_LT(changed, 10 * 63 * 50 / 100);
}

TEST(MelodyGenerator, MutationSeedWrapsFromTheLastSeedToOne)
{
    // A plain increment would overflow to 0 here, so the sequence skips 0 and goes on from 1.
    EXPECT_EQ(kv::nextMutationSeed(4294967295u), 1u);
    EXPECT_EQ(kv::nextMutationSeed(1u), 2u);
    kv::Melody m;
    m.seed = kv::nextMutationSeed(4294967295u);
    kv::mutateSteps(m);
    EXPECT_TRUE(kv::melodyIsValid(m));
}

#pragma once

#include "engine/Engine.h"

#include <vector>

namespace kvalias
{

// One held note of a sound, rendered by the engine alone (no effects) at a sample rate.
struct NoteRender
{
    kv::Params params;
    kv::Quality quality = kv::Quality::standard;
    double sampleRate = 48000.0;
    int note = 60;
};

// The clean patch: the default sound with every modulation, effect and macro at 0, the filter open at
// 18 kHz on Legacy LP 12, one copy, osc 2 Dual at mix 0, and a fast envelope held at full level.
kv::Params cleanPatch();
// The clean patch's saw (morph 1) and square (morph 0.5).
kv::Params cleanSaw();
kv::Params cleanSquare();

// The mid signal of the note held from 0.05 s to 4.6 s, from 0 s to `seconds`.
std::vector<double> renderHeldNote(const NoteRender& r, double seconds);

struct AliasFigures
{
    double fundamentalHz = 0.0;
    double asrDb = 0.0;   // energy outside the harmonics over the energy in them, 20 Hz .. 20 kHz
    double worstDb = 0.0; // strongest bin outside the harmonics against the fundamental's
};

// A Kaiser window (β 30) over 2^17 samples from 1.0 s; a harmonic is ±12 bins around k·f0, f0 refined
// from the harmonics' own peaks.
AliasFigures measureAliasing(const std::vector<double>& signal, double sampleRate, double expectedHz);

AliasFigures measureNote(const NoteRender& r);

// The power spectrum (bins 0 .. size/2) of size samples from start under a Hann window; size a power of two.
std::vector<double> hannSpectrum(const std::vector<double>& signal, std::size_t start, std::size_t size);

} // namespace kvalias

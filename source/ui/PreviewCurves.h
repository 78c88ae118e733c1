#pragma once

// The curve values of the editor's three preview boxes: point j of 0..320, -1..1 filling the grid.
// Raw parameter values in, no framework types, so tests can check them point by point.
namespace kvui::preview
{
constexpr int points = 321;

// The classic oscillator's shape for a morph value (0 sine, 0.5 square, 1 saw), band-limited as played.
double classicWave(double morph, int j) noexcept;
// Level 0 of a spectral family, blended between the two frames around the position.
double spectralWave(int family, double wavePosition, int j) noexcept;
// LFO 1: 0 sine, 1 triangle, any other shape the fixed sample-and-hold staircase.
double lfoShape(int shape, int j) noexcept;
// An ADSR shown with 0.3 s of sustain.
double adsrView(double attack, double decay, double sustain, double release, int j) noexcept;
// The legacy filter sweep: an exponential decay.
double legacyDecay(int j) noexcept;
} // namespace kvui::preview

// Prints the aliasing table of Standard and High quality: ASR of the clean saw and square at four notes and
// two sample rates, the worst alias of the drive shapes, and the FM and spectral-bank figures.
#include "AliasMeasure.h"

#include <cstdio>
#include <cstring>

namespace
{
const char* qualityName(kv::Quality q) { return q == kv::Quality::high ? "High" : "Standard"; }

// Prints one row per quality, each cell a full render and analysis. The flush shows a finished row
// at once, as the next takes a while.
void tableRow(const char* name, const kv::Params& p, double rate)
{
    for (kv::Quality q : { kv::Quality::standard, kv::Quality::high })
    {
        std::printf("| %s %s, %g kHz, ASR dB |", qualityName(q), name, rate / 1000.0);
        for (int note : { 60, 84, 96, 108 })
            std::printf(" %.1f |", kvalias::measureNote({ p, q, rate, note }).asrDb);
        std::printf("\n");
        std::fflush(stdout);
    }
}

// Always renders at 48 kHz; `notes` must hold at least `count` entries.
void figureRow(const char* name, const kv::Params& p, const int* notes, int count)
{
    for (kv::Quality q : { kv::Quality::standard, kv::Quality::high })
    {
        std::printf("| %s %s |", qualityName(q), name);
        for (int i = 0; i < count; ++i)
        {
            // The braces fill NoteRender by position, so the order here must follow its fields.
            const kvalias::AliasFigures f = kvalias::measureNote({ p, q, 48000.0, notes[i] });
            std::printf(" MIDI %d: ASR %.1f, worst %.1f |", notes[i], f.asrDb, f.worstDb);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
}
} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
    {
        std::printf("usage: korvane-alias\nPrints the aliasing figures of Standard and High quality (dB).\n");
        return 0;
    }
    // The column heads repeat the notes listed in tableRow; change both together.
    std::printf("| | MIDI 60 | 84 | 96 | 108 |\n|---|---|---|---|---|\n");
    for (double rate : { 48000.0, 44100.0 })
    {
        tableRow("saw", kvalias::cleanSaw(), rate);
        tableRow("square", kvalias::cleanSquare(), rate);
    }
    std::printf("\nDrive 1 on the saw (48 kHz), worst alias against the fundamental:\n");
    const int driveNotes[2] = { 72, 84 };
    for (int mode : { 0, 1, 2 })
    {
        // A fresh patch on each pass, so that only the drive differs from the plain saw rows.
        kv::Params p = kvalias::cleanSaw();
        p.drive = 1.0f;
        p.driveMode = mode;
        figureRow(mode == 0 ? "Soft" : mode == 1 ? "Hard" : "Fold", p, driveNotes, 2);
    }
    // Uses drive mode 0 from cleanPatch, the shape labelled Soft above.
    kv::Params sine = kvalias::cleanPatch();
    sine.morph = 0.0f;
    sine.drive = 1.0f;
    const int sineNote[1] = { 72 };
    figureRow("Soft, sine", sine, sineNote, 1);

    std::printf("\nFM and the spectral bank (48 kHz):\n");
    const int fmNote[1] = { 84 };
    kv::Params fm = kvalias::cleanSaw();
    fm.osc2 = 3;
    // cleanPatch leaves mix at 0, so it has to be raised along with the choice of osc 2.
    fm.mix = 1.0f;
    figureRow("FM", fm, fmNote, 1);
    kv::Params bank = kvalias::cleanSaw();
    // The only change from the clean saw, so this row compares directly with the saw's MIDI 84
    // cell at 48 kHz.
    bank.waveBank = 1;
    figureRow("spectral bank", bank, fmNote, 1);
    return 0;
}

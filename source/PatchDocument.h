#pragma once

#include "Checked.h"
#include "Parameters.h"
#include "controller/MidiMap.h"
#include "melody/Melody.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

namespace kv
{

// The version of the documents this program writes.
constexpr int patchSchemaVersion = 5;

// A patch document (a host's state or a patch file) as read: every parameter once and in its range,
// an older version's later parameters at their defaults, the program and the melody.
struct PatchDocument
{
    ParamValues values {};
    int program = 0;
    Melody melody; // the default melody when the document carries none
    // The controller setup a host's state carries; none in a document older than it.
    std::optional<MidiMap> midiMap;
    std::optional<int> bendRange;
    std::optional<int> quality; // 0 Standard, 1 High
    // Where a host's state says the sound came from: a patch file's absolute path (empty for a program) and
    // whether it was edited since.
    std::string sourceFile;
    bool sourceEdited = false;
};

// Reads the framework's wrapped XML (a magic number, the text's length, the text) through every check:
// nothing of a refused document is kept, and what is read is only what was checked.
Checked<PatchDocument> readPatchDocument(const void* data, int sizeInBytes);
// The same for a patch file, refused when it is no plain file of 1 byte to 1 MiB.
Checked<PatchDocument> readPatchFile(const juce::File& file);

// The tree the parameters take a document's values from, built from the checked values alone (the
// document's own texts never reach the framework's number reader): KORVANE, its program and version,
// and one PARAM per parameter, its value held as a number that saves in canonical text. The PARAMs
// stand in the order of current, the parameters' own tree, so that a loaded sound saves as it was saved.
juce::ValueTree parameterTree(const PatchDocument& document, const juce::ValueTree& current);

} // namespace kv

// Writes the fuzzers' seed corpus: valid documents of every kind the readers accept.
// Usage: korvane-fuzz-corpus CORPUS_DIR (holding restore-patch/ and read-melody/)

#include "KorvaneProcessor.h"
#include "melody/MelodyGenerator.h"

#include <iostream>

namespace
{
void write(const juce::File& file, const juce::MemoryBlock& data)
{
    // The file is not written if its directory can't be made. A failure is only reported, so the
    // remaining seeds are still attempted and the exit code stays 0.
    if (!file.getParentDirectory().createDirectory() || !file.replaceWithData(data.getData(), data.getSize()))
        std::cerr << "cannot write " << file.getFullPathName() << "\n";
}

void write(const juce::File& file, const juce::String& text)
{
    // The byte count leaves out the terminating null, so the file holds just the text.
    write(file, juce::MemoryBlock(text.toRawUTF8(), text.getNumBytesAsUTF8()));
}

juce::MemoryBlock state(KorvaneProcessor& p)
{
    juce::MemoryBlock data;
    p.getStateInformation(data);
    return data;
}

// The same state as an older version would have written it: its first n parameters only.
juce::MemoryBlock older(KorvaneProcessor& p, int n, const char* version)
{
    const auto data = state(p);
    const auto saved = juce::AudioProcessor::getXmlFromBinary(data.getData(), static_cast<int>(data.getSize()));
    juce::XmlElement doc("KORVANE");
    doc.setAttribute("program", saved->getIntAttribute("program"));
    // A null version leaves the attribute out altogether, as in the version-1 seed.
    if (version != nullptr)
        doc.setAttribute("schemaVersion", version);
    // Matching by id puts the children in the order of the specs table, whatever order they were
    // saved in. Each one is copied because doc takes ownership of what is added, while saved still
    // owns and frees the original.
    for (int i = 0; i < n; ++i)
        for (auto* child : saved->getChildIterator())
            if (child->getStringAttribute("id") == kv::specs[static_cast<std::size_t>(i)].id)
                doc.addChildElement(new juce::XmlElement(*child));
    juce::MemoryBlock wrapped;
    juce::AudioProcessor::copyXmlToBinary(doc, wrapped);
    return wrapped;
}

kv::Melody variant()
{
    kv::Melody m;
    m.key = 11;
    m.octave = 2;
    m.scale = 10;
    m.harmony = 4;
    m.length = 64;
    m.range = 3;
    m.swing = 30;
    m.seed = 4294967295u;
    // The settings must be in place first, since the steps are generated from them. The seed is
    // the largest 32-bit value and length 64 fills the whole step array.
    kv::generateSteps(m);
    return m;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: korvane-fuzz-corpus CORPUS_DIR\n";
        return 2;
    }
    // Declared before the processor so that it is destroyed after it; JUCE has to be running for
    // the processor's whole life.
    const juce::ScopedJuceInitialiser_GUI juce;
    // An absolute argument is used as it is, a relative one is resolved against the working
    // directory.
    const juce::File root = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    const auto patches = root.getChildFile("restore-patch");
    const auto melodies = root.getChildFile("read-melody");

    KorvaneProcessor p;
    write(patches.getChildFile("program-0"), state(p));
    p.setCurrentProgram(239);
    p.setMelody(variant());
    write(patches.getChildFile("program-239"), state(p));
    // The older seeds are cut from the state p holds now, with program 239 selected.
    write(patches.getChildFile("version-1"), older(p, 26, nullptr));
    write(patches.getChildFile("version-2"), older(p, 41, "2"));
    write(patches.getChildFile("version-3"), older(p, 45, "3"));
    write(patches.getChildFile("version-4"), older(p, 51, "4"));

    write(melodies.getChildFile("default"), kv::melodyTree(kv::defaultMelody()).toXmlString());
    write(melodies.getChildFile("spread"), kv::melodyTree(variant()).toXmlString());
    kv::Melody plain;
    plain.length = 16;
    // These steps are set by hand, not generated, so that each flag appears alone on a step of its
    // own.
    plain.steps[5].rest = plain.steps[6].accent = plain.steps[7].slide = plain.steps[8].locked = true;
    write(melodies.getChildFile("plain"), kv::melodyTree(plain).toXmlString());
    return 0;
}

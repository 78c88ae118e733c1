// korvane-render: renders MIDI (or the built-in demo) through the synthesizer into a 32-bit float WAV.

#include "Loudness.h"
#include "Render.h"
#include "melody/MelodyPlayback.h"
#include "presets/FactoryBank.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Both codes are also spelled out in printHelp, so a change here has to be made in that text too.
constexpr int exitUsage = 2;
constexpr int exitFailure = 1;
// The help and error texts of --seconds repeat the 3600 by hand; readMidiInput uses the constant
// to cut off a longer file.
constexpr double maxSeconds = 3600.0; // the longest render, asked for or taken from a MIDI file

// What a step of the run decided: go on (not done), or end with this exit status and, for a failure, why.
struct Verdict
{
    // A default Verdict means go on, which is why steps return {} on success. With done set and
    // status 0 the run ends well, and error must then be empty, because run reports any text it
    // finds there.
    bool done = false;
    int status = 0;
    juce::String error;
};

Verdict finished()
{
    return { true, 0, {} };
}

Verdict failure(int status, const juce::String& why)
{
    return { true, status, why };
}

// Everything the command line asks for. Setup steps run on the processor in command-line order before
// anything is rendered or exported; actions run after them.
struct Request
{
    // Filled while the command line is read and completed later: readMidiInput may set the tempo
    // and the length, startMelody the length and checkOutput the output path. Some queued actions
    // hold a reference to the Request, so it must stay in place until they have run.
    kvrender::RenderSettings settings;
    juce::File midiInput;
    bool hasMidiInput = false;
    juce::File output;
    bool hasOutput = false;
    bool tempoGiven = false;
    bool quiet = false;
    bool loudness = false, json = false; // measure the render; as one JSON object
    int quality = 0; // Standard unless asked: a user's choice for new instances never changes a render
    // MIDI files and patches are added as their options are read, but output paths are compared
    // with the list only afterwards, so the order of the options makes no difference.
    std::vector<juce::File> inputs; // every file read, so that none of them is ever overwritten
    // A step that returns false ends the run with exitFailure and the text it put into error. An
    // action hands back a Verdict instead and so chooses its own exit status.
    std::vector<std::function<bool(KorvaneProcessor&, juce::String& error)>> setup;
    std::vector<std::function<Verdict(KorvaneProcessor&)>> actions;
    // Melody Lab
    bool melody = false;
    std::optional<int> factoryRoot, factoryBpm;
};

struct Option
{
    const char* name;
    const char* argument; // nullptr for a flag
    const char* help;
    // Called once for each time the option is given, with an empty value for a flag. Returning
    // false makes error the usage message, so a callback that can fail has to set it.
    std::function<bool(Request&, const juce::String& value, juce::String& error)> apply;
};

// Both ends of the range are allowed. On failure out is left untouched, so a caller can pass a
// setting directly, as --rate does, without spoiling its default.
bool parseNumber(const juce::String& text, double low, double high, double& out)
{
    const auto v = kv::numberFromText(text.trim().toStdString());
    if (!v || *v < low || *v > high)
        return false;
    out = *v;
    return true;
}

// A --set assignment checked against the parameter table, before any sound is made.
bool parseAssignment(const juce::String& assignment, int& index, float& value, juce::String& error)
{
    // The split is at the first equals sign, so a value may contain more of them. Text without any
    // is turned down below, together with unknown names, for which the index is negative.
    const auto id = assignment.upToFirstOccurrenceOf("=", false, false).trim();
    const auto valueText = assignment.fromFirstOccurrenceOf("=", false, false).trim();
    index = kv::paramIndex(id.toStdString());
    if (index < 0 || !assignment.contains("="))
    {
        error = "unknown parameter in --set " + assignment + " (expected id=value; see --list-parameters)";
        return false;
    }
    const auto& paramSpec = kv::specs[static_cast<std::size_t>(index)];
    double number = 0.0;
    const bool isNumber = parseNumber(valueText, -1.0e30, 1.0e30, number);
    if (kv::isChoice(paramSpec))
    {
        // By index first (the octave choices' names are numbers too), else by name.
        const auto choices = juce::StringArray::fromTokens(paramSpec.choices, "|", "");
        const int named = choices.indexOf(valueText, true);
        // Only a whole number below the count of choices is an index. With four choices 3 is an
        // index, while 4 or 1.5 can only match by name. An octave choice given as 1 picks index 1,
        // the second entry, even if another entry is named 1.
        if (isNumber && number == std::floor(number) && number >= 0.0 && number < kv::numChoices(paramSpec))
            value = static_cast<float>(number);
        else if (named >= 0)
            value = static_cast<float>(named);
        else
        {
            error = "no such choice in --set " + assignment + " (" + id + " takes " + choices.joinIntoString(", ")
                    + ", or their numbers 0 .. " + juce::String(kv::numChoices(paramSpec) - 1) + ")";
            return false;
        }
        return true;
    }
    if (!isNumber)
    {
        error = "not a number in --set " + assignment;
        return false;
    }
    // Ranges are the parameters' own single-precision ends, so "0.001" reaches a 0.001f minimum.
    if (static_cast<float>(number) < paramSpec.min || static_cast<float>(number) > paramSpec.max)
    {
        error = "value out of range in --set " + assignment + " (" + juce::String(paramSpec.min) + " .. "
                + juce::String(paramSpec.max) + ")";
        return false;
    }
    value = static_cast<float>(number);
    return true;
}

// Why a file cannot be written where it is asked for, found before anything is tried; empty if nothing.
juce::String folderProblem(const juce::File& file)
{
    // The text is only the reason, since callers put it after "cannot write" and the path. An
    // existing folder does not mean that the write will succeed, so callers still check the write
    // itself.
    const auto folder = file.getParentDirectory();
    if (!folder.exists())
        return "the folder " + folder.getFullPathName() + " does not exist";
    if (!folder.isDirectory())
        return folder.getFullPathName() + " is not a folder";
    return {};
}

// Melody Lab: runs one MIDI export, refusing to replace an input file.
Verdict writeExport(const Request& r, const juce::File& file, const std::function<bool()>& write,
                    const char* hint = "")
{
    // Compared before write is called, so a clash leaves the input as it was. It counts as a usage
    // error, status 2, while a folder or write problem gives status 1.
    for (const auto& input : r.inputs)
        if (input == file)
            return failure(exitUsage, "the export would overwrite the input " + input.getFullPathName());
    if (const auto problem = folderProblem(file); problem.isNotEmpty())
        return failure(exitFailure, "cannot write " + file.getFullPathName() + ": " + problem);
    // The hint is added only when write itself fails, for causes that the path does not explain,
    // such as a sound without a sequence.
    if (!write())
        return failure(exitFailure, "cannot write " + file.getFullPathName() + hint);
    if (!r.quiet && !r.json)
        std::cout << "wrote " << file.getFullPathName() << "\n";
    // Not done, so further actions and a render that was asked for can follow.
    return {};
}

// Melody Lab: two loops of the melody at the tempo it will play at.
double melodySeconds(KorvaneProcessor& processor, const kvrender::RenderSettings& settings)
{
    // The values are read from the processor, so the setup steps must have run before this. The
    // octave parameter counts from 0, hence the added one below: a value of 1 means two octaves.
    const auto values = processor.currentValues();
    const auto at = [&values](const char* id) { return values[static_cast<std::size_t>(kv::paramIndex(id))]; };
    const kv::MelodyArp arp { static_cast<int>(at("arp")), static_cast<int>(at("arpRate")),
                              static_cast<int>(at("arpOctaves")) + 1, at("arpGate") };
    const auto m = processor.getMelody();
    // With a play head the melody follows the render's tempo, without one its own.
    const double tempo = settings.playHead ? settings.tempo : static_cast<double>(m.tempo);
    // A step is a quarter of a beat before the arp's scale is applied. A melody of 16 steps at
    // scale 1 and 120 BPM takes 2 * 16 * 0.25 = 8 beats, which is 4 seconds.
    return 2.0 * m.length * 0.25 * kv::melodyBeatScale(arp) * 60.0 / tempo;
}

// The callbacks run while the command line is read, before there is a processor. They can
// therefore only store settings or queue work: setup steps for what changes the sound, actions for
// what prints or writes it. The order of the entries is also the order of the help text.
std::vector<Option> options()
{
    std::vector<Option> list {
        { "--output", "FILE.wav", "where to write the render (default: korvane-render.wav)",
          [](Request& r, const juce::String& v, juce::String&) {
              r.output = juce::File::getCurrentWorkingDirectory().getChildFile(v);
              r.hasOutput = true;
              return true;
          } },
        { "--midi", "FILE.mid", "Standard MIDI File to play (default: the built-in demo phrase)",
          [](Request& r, const juce::String& v, juce::String&) {
              r.midiInput = juce::File::getCurrentWorkingDirectory().getChildFile(v);
              r.hasMidiInput = true;
              r.inputs.push_back(r.midiInput);
              return true;
          } },
        { "--rate", "HZ", "sample rate, 8000 .. 384000 (default 48000)",
          [](Request& r, const juce::String& v, juce::String& e) {
              if (parseNumber(v, 8000.0, 384000.0, r.settings.sampleRate))
                  return true;
              e = "--rate takes a sample rate from 8000 to 384000 Hz";
              return false;
          } },
        { "--block", "N", "block size in samples, 1 .. 8192 (default 512)",
          [](Request& r, const juce::String& v, juce::String& e) {
              double n = 0.0;
              // A fraction such as 256.5 is within the range but refused, so the cast below drops
              // nothing.
              if (parseNumber(v, 1.0, 8192.0, n) && n == std::floor(n))
              {
                  r.settings.blockSize = static_cast<int>(n);
                  return true;
              }
              e = "--block takes a whole number of samples from 1 to 8192";
              return false;
          } },
        { "--tempo", "BPM", "tempo of the play head, 20 .. 400 (default: the MIDI file's, else 145)",
          [](Request& r, const juce::String& v, juce::String& e) {
              if (parseNumber(v, 20.0, 400.0, r.settings.tempo))
              {
                  // Marks the tempo as chosen, even when it equals the default, so that
                  // readMidiInput does not replace it with the file's.
                  r.tempoGiven = true;
                  return true;
              }
              e = "--tempo takes a tempo from 20 to 400 BPM";
              return false;
          } },
        { "--no-playhead", nullptr, "render without a host transport (the synthesizer runs free at 145 BPM)",
          [](Request& r, const juce::String&, juce::String&) {
              r.settings.playHead = false;
              return true;
          } },
        { "--seconds", "S", "length of the render in seconds, 0 .. 3600 (default: the input plus the tail)",
          [](Request& r, const juce::String& v, juce::String& e) {
              double s = 0.0;
              if (parseNumber(v, 0.0, maxSeconds, s))
              {
                  r.settings.lengthSeconds = s;
                  return true;
              }
              e = "--seconds takes a length from 0 to 3600";
              return false;
          } },
        { "--tail", "S", "seconds rendered after the last event, 0 .. 60 (default 2)",
          [](Request& r, const juce::String& v, juce::String& e) {
              if (parseNumber(v, 0.0, 60.0, r.settings.tailSeconds))
                  return true;
              e = "--tail takes a length from 0 to 60 seconds";
              return false;
          } },
        { "--quality", "standard|high", "the instance's quality (default standard)",
          [](Request& r, const juce::String& v, juce::String& e) {
              if (v == "standard" || v == "high")
              {
                  r.quality = v == "high" ? 1 : 0;
                  return true;
              }
              e = "--quality takes standard or high";
              return false;
          } },
        { "--init", nullptr, "start from the default sound (every parameter at its default) instead of program 0",
          [](Request& r, const juce::String&, juce::String&) {
              // As a queued step this also resets parameters set before it: a --set after --init
              // is kept, one before it is lost.
              r.setup.push_back([](KorvaneProcessor& p, juce::String&) {
                  for (std::size_t i = 0; i < kv::specs.size(); ++i)
                      p.setParameterValue(static_cast<int>(i), kv::specs[i].defaultValue);
                  return true;
              });
              return true;
          } },
        { "--set", "ID=VALUE", "set a parameter by its identifier (a choice by index or name); repeatable",
          [](Request& r, const juce::String& v, juce::String& e) {
              int index = 0;
              float value = 0.0f;
              // Checked here and not in the queued step, so a wrong name or value is a usage error
              // found before the processor is built. The step then carries just the index and the
              // number.
              if (!parseAssignment(v, index, value, e))
                  return false;
              r.setup.push_back([index, value](KorvaneProcessor& p, juce::String&) {
                  p.setParameterValue(index, value);
                  return true;
              });
              return true;
          } },
        { "--list-parameters", nullptr, "print the parameters with their ranges and defaults, then exit",
          [](Request& r, const juce::String&, juce::String&) {
              // The Verdict returned is not done, so several listings and exports can be combined
              // in one run; setUpAndAct ends it after the last of them.
              r.actions.push_back([](KorvaneProcessor&) {
                  for (const auto& s : kv::specs)
                      std::cout << s.id << "\t" << s.name << "\t"
                                << (kv::isChoice(s) ? juce::String(s.choices).replace("|", ", ").toStdString()
                                                    : std::to_string(s.min) + " .. " + std::to_string(s.max))
                                << "\tdefault " << s.defaultValue << "\n";
                  return Verdict {};
              });
              return true;
          } },
        // Melody Lab
        { "--melody", nullptr, "play the Melody Lab melody instead of MIDI notes (default length: two loops)",
          [](Request& r, const juce::String&, juce::String&) {
              r.melody = true;
              return true;
          } },
        { "--export-melody", "FILE.mid", "write the Melody Lab melody, through the arp settings, as a MIDI file",
          [](Request& r, const juce::String& v, juce::String&) {
              const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(v);
              // The request is held by reference and read only when the action runs, so
              // writeExport knows about inputs, --quiet and --json even if they come after this
              // option. The file is held by value, because the local variable is gone by then.
              r.actions.push_back([&r, file](KorvaneProcessor& p) {
                  return writeExport(r, file, [&] { return p.exportMelody(file); });
              });
              return true;
          } },
        { "--export-factory", "FILE.mid", "write the sound's factory sequence or arp as a MIDI file (see --root, --bpm)",
          [](Request& r, const juce::String& v, juce::String&) {
              const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(v);
              r.actions.push_back([&r, file](KorvaneProcessor& p) {
                  const auto m = p.getMelody();
                  // Looked up when the action runs, so --root and --bpm may stand anywhere on the
                  // command line. Without --root, key 9 in octave 1 gives 9 + 12 + 36 = 57.
                  const int root = r.factoryRoot.value_or(m.key + 12 * m.octave + 36);
                  const int bpm = r.factoryBpm.value_or(m.tempo);
                  return writeExport(r, file, [&] { return p.exportFactoryMidi(file, root, bpm); },
                                     " (it needs a sequence or an arp mode on the sound, e.g. --set sequenceMode=Acid)");
              });
              return true;
          } },
        { "--root", "NOTE", "root note of --export-factory, 0 .. 127 (default: the melody's key and register)",
          [](Request& r, const juce::String& v, juce::String& e) {
              double n = 0.0;
              if (parseNumber(v, 0.0, 127.0, n) && n == std::floor(n))
              {
                  r.factoryRoot = static_cast<int>(n);
                  return true;
              }
              e = "--root takes a MIDI note number from 0 to 127";
              return false;
          } },
        { "--bpm", "BPM", "tempo of --export-factory, 40 .. 240 (default: the melody's tempo)",
          [](Request& r, const juce::String& v, juce::String& e) {
              double n = 0.0;
              if (parseNumber(v, 40.0, 240.0, n) && n == std::floor(n))
              {
                  r.factoryBpm = static_cast<int>(n);
                  return true;
              }
              e = "--bpm takes a whole tempo from 40 to 240 BPM";
              return false;
          } },
        // Programs and patch files
        { "--program", "N", "load factory program N, 0 .. 239 (see --list-programs)",
          [](Request& r, const juce::String& v, juce::String& e) {
              double n = 0.0;
              // The limit follows the size of the bank, while the help text above names 239 by
              // hand.
              if (!parseNumber(v, 0.0, kv::numPresets - 1, n) || n != std::floor(n))
              {
                  e = "--program takes a program number from 0 to " + juce::String(kv::numPresets - 1);
                  return false;
              }
              r.setup.push_back([index = static_cast<int>(n)](KorvaneProcessor& p, juce::String&) {
                  p.setCurrentProgram(index);
                  return true;
              });
              return true;
          } },
        { "--patch", "FILE.kvpatch", "load a patch file (all parameters, the program number and the melody)",
          [](Request& r, const juce::String& v, juce::String&) {
              const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(v);
              r.inputs.push_back(file);
              // The patch is opened only in the setup step, after the whole command line has been
              // read. One that cannot be loaded therefore ends the run with status 1, not 2.
              r.setup.push_back([file](KorvaneProcessor& p, juce::String& e) {
                  juce::String why;
                  if (p.loadPatchFile(file, why))
                      return true;
                  e = "cannot load the patch " + file.getFullPathName() + ": " + why;
                  return false;
              });
              return true;
          } },
        { "--list-programs", nullptr, "print the factory programs (number, category, name), then exit",
          [](Request& r, const juce::String&, juce::String&) {
              r.actions.push_back([](KorvaneProcessor&) {
                  const auto& bank = kv::presets();
                  for (std::size_t i = 0; i < bank.size(); ++i)
                      std::cout << i << "\t" << bank[i].category << "\t" << bank[i].name << "\n";
                  return Verdict {};
              });
              return true;
          } },
        { "--save-patch", "FILE.kvpatch", "write the sound, as the setup options leave it, to a patch file",
          [](Request& r, const juce::String& v, juce::String&) {
              const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(v);
              r.actions.push_back([&r, file](KorvaneProcessor& p) {
                  // Actions run before startMelody, so --melody has not yet switched the melody on
                  // when the patch is saved.
                  return writeExport(r, file, [&] { return p.savePatchFile(file); });
              });
              return true;
          } },
        { "--dump-state", nullptr, "print the plug-in state, as the setup options leave it, as XML",
          [](Request& r, const juce::String&, juce::String&) {
              r.actions.push_back([](KorvaneProcessor& p) {
                  juce::MemoryBlock state;
                  p.getStateInformation(state);
                  // The state is a binary block with XML inside; the result is null when the block
                  // does not have that form.
                  const auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
                  if (xml == nullptr)
                      return failure(exitFailure, "the state could not be written");
                  std::cout << xml->toString();
                  return Verdict {};
              });
              return true;
          } },
        { "--loudness", nullptr, "after the render, print its integrated loudness (LUFS), true peak (dBTP) and longest run at +-1.0",
          [](Request& r, const juce::String&, juce::String&) {
              r.loudness = true;
              return true;
          } },
        { "--json", nullptr, "print the loudness (implies --loudness), or a failure, as one JSON object, and nothing else",
          [](Request& r, const juce::String&, juce::String&) {
              // Both are needed: renderToFile measures only when loudness is set, and json then
              // picks the format.
              r.loudness = r.json = true;
              return true;
          } },
        { "--quiet", nullptr, "print nothing but errors (no progress bar, no summary)",
          [](Request& r, const juce::String&, juce::String&) {
              r.quiet = true;
              return true;
          } },
    };
    return list;
}

void printHelp(const std::vector<Option>& list)
{
    std::cout << "korvane-render: render MIDI through the Korvane synthesizer into a 32-bit float WAV.\n\n"
                 "Usage: korvane-render [options] [FILE.mid]\n\n"
                 "Without a MIDI file the built-in demo phrase is played. Setup options (--set and the\n"
                 "program and patch options) apply in the order given. The output never replaces an input.\n\n"
                 "Options:\n";
    for (const auto& o : list)
    {
        // Padding only adds spaces, so a longer entry keeps its full text and pushes its help to
        // the right.
        juce::String left = juce::String("  ") + o.name + (o.argument != nullptr ? juce::String(" ") + o.argument : "");
        std::cout << left.paddedRight(' ', 30) << " " << o.help << "\n";
    }
    // These two are answered by readCommandLine itself and are not in the list, so they are
    // printed by hand.
    std::cout << juce::String("  --help").paddedRight(' ', 30) << " show this text\n"
              << juce::String("  --version").paddedRight(' ', 30) << " print the version\n\n"
                 "Exit status: 0 on success, 1 when an input or output fails, 2 for a usage error. With --json a\n"
                 "failure is also printed as one JSON object, {\"error\": \"...\"}. A render stopped by an interrupt\n"
                 "or termination signal removes its temporary file and ends by that signal.\n";
}

// Audio time as m:ss, or h:mm:ss from an hour on.
std::string clockTime(juce::int64 seconds)
{
    char text[32];
    // 65 gives 1:05 and 3725 gives 1:02:05; the leading field is not padded.
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    return text;
}

// A one-line bar with the audio time done, on stderr when it is a terminal, once a render has taken a second;
// redrawn four times a second. A short render shows nothing.
class Progress
{
public:
    // When stderr goes to a file nothing is drawn, so no carriage returns end up in a log. The
    // clock starts here, so the object should be made just before the render.
    Progress(bool wanted, juce::int64 totalSamples, double sampleRate)
        : enabled(wanted && isatty(STDERR_FILENO) != 0), total(totalSamples), rate(sampleRate),
          begun(Clock::now())
    {
    }

    void update(juce::int64 samplesDone)
    {
        done = samplesDone;
        if (!enabled)
            return;
        const auto now = Clock::now();
        // Until the bar first appears the wait is one second from the start, after that 250 ms
        // from the last drawing. The sample count is stored before this test, so finish draws the
        // latest figure even if the last updates were skipped.
        if (!shown ? now - begun < std::chrono::seconds(1) : now - lastDrawn < std::chrono::milliseconds(250))
            return;
        shown = true;
        lastDrawn = now;
        draw();
    }

    // Ends the bar's line, if there is one, so that what follows starts on a line of its own.
    void finish()
    {
        // A render too short to show a bar gets no empty line either. Clearing shown below makes a
        // second call do nothing.
        if (!shown)
            return;
        draw();
        std::fputc('\n', stderr);
        std::fflush(stderr);
        shown = false;
    }

private:
    using Clock = std::chrono::steady_clock;

    void draw() const
    {
        constexpr juce::int64 width = 30;
        // Multiplying before dividing keeps the fraction: 48000 of 144000 samples fill 48000 * 30
        // / 144000 = 10 places. The minimum keeps width - filled from going negative, which would
        // ask for a huge string below. A render of no samples counts as full.
        const juce::int64 filled = total > 0 ? std::min(done, total) * width / total : width;
        const auto totalText = clockTime(static_cast<juce::int64>(static_cast<double>(total) / rate));
        const auto doneText = clockTime(static_cast<juce::int64>(static_cast<double>(done) / rate));
        // The carriage return goes back over the old bar. Padding the time done to the width of
        // the total keeps the line's length steady, so no old characters are left at its end.
        std::fprintf(stderr, "\r[%s%s] %*s / %s", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                     std::string(static_cast<std::size_t>(width - filled), '.').c_str(),
                     static_cast<int>(totalText.size()), doneText.c_str(), totalText.c_str());
        std::fflush(stderr);
    }

    bool enabled;
    juce::int64 total;
    double rate;
    juce::int64 done = 0;
    bool shown = false;
    Clock::time_point begun, lastDrawn;
};

// Set by an interrupt or termination request; the render stops at the next block and removes its temporary file.
volatile std::sig_atomic_t stopSignal = 0;

void requestStop(int signal)
{
    // A signal handler may do very little, so this only stores the number. The block callback in
    // renderToFile looks at it and does the rest.
    stopSignal = signal;
}

void catchStopRequests()
{
    // std::signal returns the previous handling, which is how an ignored signal is recognised and
    // put back. Until renderToFile calls this function, the signals keep the effect they had when
    // the tool started.
    for (const int signal : { SIGINT, SIGTERM, SIGHUP })
        if (std::signal(signal, requestStop) == SIG_IGN)
            std::signal(signal, SIG_IGN); // started in the background: stay deaf to it
    // Past the file size limit a write then fails like any other, instead of killing the tool mid-file.
    std::signal(SIGXFSZ, SIG_IGN);
}

// The command line into the request, option by option; help and version end the run here.
Verdict readCommandLine(const std::vector<Option>& list, int argc, char** argv, Request& request)
{
    // Arguments are taken from left to right, and the first help, version or mistake decides: an
    // unknown option followed by --help is an error, while the reverse order prints the help.
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg(argv[i]);
        if (arg == "--help" || arg == "-h")
        {
            printHelp(list);
            return finished();
        }
        if (arg == "--version")
        {
            std::cout << "korvane-render " << JucePlugin_VersionString << "\n";
            return finished();
        }
        // Apart from -h, whatever does not begin with two dashes is the MIDI file. A juce::File
        // needs a full path, so the name is resolved against the working directory.
        if (!arg.startsWith("--"))
        {
            if (request.hasMidiInput)
                return failure(exitUsage, "more than one MIDI file given");
            request.midiInput = juce::File::getCurrentWorkingDirectory().getChildFile(arg);
            request.hasMidiInput = true;
            request.inputs.push_back(request.midiInput);
            continue;
        }
        // Only the first equals sign parts name and value, so --set=id=0.5 and --set id=0.5 both
        // hand id=0.5 to the callback.
        const auto name = arg.upToFirstOccurrenceOf("=", false, false);
        const auto option = std::find_if(list.begin(), list.end(), [&](const Option& o) { return name == o.name; });
        if (option == list.end())
            return failure(exitUsage, "unknown option " + arg + " (see --help)");
        juce::String value;
        // The value is what follows the equals sign, else the next argument, which is taken
        // whatever it looks like, even if it begins with dashes. Advancing i keeps it from being
        // read again as an option.
        if (option->argument != nullptr)
        {
            if (arg.contains("="))
                value = arg.fromFirstOccurrenceOf("=", false, false);
            else if (i + 1 < argc)
                value = argv[++i];
            else
                return failure(exitUsage, juce::String(option->name) + " needs " + option->argument);
        }
        juce::String error;
        if (!option->apply(request, value, error))
            return failure(exitUsage, error);
    }
    return {};
}

// The MIDI file's events; its tempo unless one was asked for; a length within the longest render.
Verdict readMidiInput(Request& request, std::vector<kvrender::TimedEvent>& events)
{
    if (!request.hasMidiInput)
        return {};
    std::optional<double> fileTempo;
    juce::String error;
    if (!kvrender::readMidiFile(request.midiInput, events, fileTempo, error))
        return failure(exitFailure, error);
    // The limits are those of --tempo; a file at 500 BPM leaves the default in place. The events
    // already carry their times in seconds, so this does not move any notes.
    if (!request.tempoGiven && fileTempo && *fileTempo >= 20.0 && *fileTempo <= 400.0)
        request.settings.tempo = *fileTempo;
    // A file whose last event lies hours away would otherwise render for as long as it says.
    const double fileSeconds = (events.empty() ? 0.0 : events.back().seconds) + request.settings.tailSeconds;
    // The tail counts too: a last event at 3599 s with a tail of 2 s makes 3601 s and is cut to
    // 3600. A length given with --seconds is left alone.
    if (!request.settings.lengthSeconds && fileSeconds > maxSeconds)
    {
        // The minimum keeps the cast to a 64-bit integer in range for an absurdly long file. The
        // warning goes to stderr and so stays out of any JSON on stdout.
        std::cerr << "korvane-render: warning: " << request.midiInput.getFileName() << " lasts "
                  << clockTime(static_cast<juce::int64>(std::ceil(std::min(fileSeconds, 1.0e12))))
                  << "; the render stops at the ceiling of " << clockTime(static_cast<juce::int64>(maxSeconds)) << "\n";
        request.settings.lengthSeconds = maxSeconds;
    }
    return {};
}

// The setup steps on the processor in command-line order, then the actions; actions such as listings or
// exports end the run unless a render is asked for too.
Verdict setUpAndAct(Request& request, KorvaneProcessor& processor)
{
    // Set before the steps, so that setup and actions find the processor at the quality asked for.
    processor.setQuality(request.quality);
    for (auto& step : request.setup)
    {
        juce::String error;
        if (!step(processor, error))
            return failure(exitFailure, error);
    }
    // The first action that fails ends the run; files written by the actions before it stay.
    for (auto& action : request.actions)
        if (auto verdict = action(processor); verdict.done)
            return verdict;
    // Next to a listing or an export, only --output, a MIDI file or --melody asks for a render;
    // --seconds or --loudness alone does not.
    if (!request.actions.empty() && !request.hasOutput && !request.hasMidiInput && !request.melody)
        return finished();
    return {};
}

// Melody Lab: switched on after the setup steps, since loading a sound switches it off.
void startMelody(Request& request, KorvaneProcessor& processor)
{
    if (!request.melody)
        return;
    processor.setMelodyPlaying(true);
    // Without a MIDI file there are no events to take a length from, so it comes from the melody.
    // With one, the length follows the file, and --seconds wins over both.
    if (!request.hasMidiInput && !request.settings.lengthSeconds)
        request.settings.lengthSeconds = melodySeconds(processor, request.settings) + request.settings.tailSeconds;
}

// The output: never an input, never a device (the finished file is renamed over it), in a folder that exists.
Verdict checkOutput(Request& request)
{
    if (!request.hasOutput)
        request.output = juce::File::getCurrentWorkingDirectory().getChildFile("korvane-render.wav");
    const auto path = request.output.getFullPathName();
    // Done after the default name is filled in, so that korvane-render.wav is checked against the
    // inputs as well.
    for (const auto& input : request.inputs)
        if (input == request.output)
            return failure(exitUsage, "the output would overwrite the input " + path);
    struct stat existing {};
    // stat follows links, so a link to a regular file is accepted, while a folder or a device such
    // as /dev/null is refused. When stat fails, as for a file that does not exist yet, the run
    // goes on.
    if (::stat(path.toRawUTF8(), &existing) == 0 && !S_ISREG(existing.st_mode))
        return failure(exitUsage, "the output " + path + " is not a regular file");
    if (const auto problem = folderProblem(request.output); problem.isNotEmpty())
        return failure(exitFailure, "cannot write " + path + ": " + problem);
    return {};
}

// The render, streamed block by block into the WAV file (and the meter), then its summary.
Verdict renderToFile(const Request& request, KorvaneProcessor& processor, const std::vector<kvrender::TimedEvent>& events)
{
    // Comes before the WAV stream is opened, so that the signals caught here cannot end the
    // process while its temporary file is there.
    catchStopRequests();
    // The length is fixed up front, because the WAV stream, the progress bar and the estimate of
    // free space all need it.
    const juce::int64 total = kvrender::renderLength(events, request.settings);
    juce::String error;
    kvrender::WavStream wav(request.output, request.settings.sampleRate, total);
    if (!wav.openedOk(error))
        return failure(exitFailure, error);

    Progress progress(!request.quiet, total, request.settings.sampleRate);
    juce::int64 done = 0;
    float peak = 0.0f;
    kvrender::LoudnessMeter meter(request.settings.sampleRate);
    // Called for each block; returning false stops the render. The stop request is tested first,
    // so an interrupted run writes nothing more. done grows only after a good write and so counts
    // what has reached the stream.
    const auto take = [&](const juce::AudioBuffer<float>& block, int n) {
        if (stopSignal != 0)
        {
            error = "interrupted; " + request.output.getFullPathName() + " was not written";
            return false;
        }
        if (!wav.write(block, n, error))
            return false;
        // The highest single sample; the meter's true peak also estimates what lies between
        // samples and can be higher.
        peak = std::max(peak, block.getMagnitude(0, n));
        if (request.loudness)
            meter.add(block.getReadPointer(0), block.getReadPointer(1), n);
        progress.update(done += n);
        return true;
    };
    const bool rendered = kvrender::render(processor, events, request.settings, take);
    progress.finish();
    // finish is reached only when every block was taken, so a stopped or failed render never
    // replaces the output. A signal that arrives after the last block no longer stops anything.
    // The space still needed is 8 bytes per sample pair, two 4-byte floats: with 480000 samples to
    // go that is 3840000 bytes, plus a margin of 65536.
    if (!rendered || !wav.finish(error))
    {
        // A failed write says nothing about why; no room for the rest of the render is the usual reason.
        if (stopSignal == 0 && request.output.getParentDirectory().getBytesFreeOnVolume() < (total - done) * 8 + 65536)
            error << " (the disk is full)";
        return failure(exitFailure, error);
    }

    if (!request.quiet && !request.json)
    {
        // Silence has no finite level in decibels, so -120 is the lowest figure shown.
        std::cout << "wrote " << request.output.getFullPathName() << " (" << total << " samples, "
                  << request.settings.sampleRate << " Hz, peak " << juce::Decibels::gainToDecibels(peak, -120.0f)
                  << " dBFS)\n";
    }
    // Asked for by name, so it is printed even with --quiet.
    if (request.loudness)
    {
        const auto measured = meter.result();
        std::cout << (request.json ? kvrender::formatJson(measured) : "loudness " + kvrender::formatLine(measured))
                  << "\n";
    }
    return finished();
}

Verdict renderAsAsked(int argc, char** argv)
{
    // The command line and the MIDI file come first, so mistakes in them are reported without
    // starting JUCE or building a processor. The request lives to the end of this function, as the
    // queued actions refer to it.
    const auto list = options();
    Request request;
    if (auto verdict = readCommandLine(list, argc, argv, request); verdict.done)
        return verdict;
    std::vector<kvrender::TimedEvent> events;
    if (auto verdict = readMidiInput(request, events); verdict.done)
        return verdict;

    // Has to be made before the processor. Locals are destroyed in reverse order, so JUCE also
    // stays up until the processor is gone.
    const juce::ScopedJuceInitialiser_GUI juceInit;
    KorvaneProcessor processor;
    if (auto verdict = setUpAndAct(request, processor); verdict.done)
        return verdict;
    startMelody(request, processor);
    if (auto verdict = checkOutput(request); verdict.done)
        return verdict;
    // Built this late because the phrase depends on the final tempo. With --melody and no file the
    // events stay empty and the notes come from the melody alone.
    if (!request.hasMidiInput && !request.melody)
        events = kvrender::demoPhrase(request.settings.tempo);
    return renderToFile(request, processor, events);
}

// A failure is told on stderr; asked for JSON, also as one JSON object on stdout, even when the command line
// failed before its --json was read.
int run(int argc, char** argv)
{
    const auto verdict = renderAsAsked(argc, argv);
    if (verdict.error.isNotEmpty())
    {
        std::cerr << "korvane-render: " << verdict.error << "\n";
        // JSON::toString adds the quotes and escapes characters in the message that would break
        // the object, such as a quote in a file name.
        if (std::any_of(argv + 1, argv + argc, [](const char* arg) { return juce::String(arg) == "--json"; }))
            std::cout << "{\"error\": " << juce::JSON::toString(verdict.error) << "}\n";
    }
    return verdict.status;
}

} // namespace

int main(int argc, char** argv)
{
    const int status = run(argc, argv);
    // A render stopped by a signal has cleaned up; the caller still learns it was the signal that ended it.
    if (status != 0 && stopSignal != 0)
    {
        // The default handling has to come back first, or raise would only call requestStop again.
        // The process then ends by the signal, which a shell reports as 128 plus its number, 130
        // for SIGINT.
        std::signal(stopSignal, SIG_DFL);
        std::raise(stopSignal);
    }
    return status;
}

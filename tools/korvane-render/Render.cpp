/*
 * Turns note events into audio and stores stereo audio as WAV. demoPhrase and readMidiFile both
 * produce a list of TimedEvent sorted by time, and render and renderLength rely on that order: one
 * walks the list once from the front, the other takes its last entry as the end of the music.
 * render passes each processed block to a sink and keeps none itself. WavStream accepts blocks of
 * the same shape: check openedOk, call write for each block, then finish, without which the target
 * file is not replaced.
 */
#include "Render.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>

namespace kvrender
{

namespace
{
// Earliest first, events at the same time in their original order. Sorting positions instead of calling
// std::stable_sort: the standard library's stable sort uses a buffer call clang reports as deprecated.
void sortByTime(std::vector<TimedEvent>& events)
{
    std::vector<std::size_t> order(events.size());
    std::iota(order.begin(), order.end(), std::size_t { 0 });
    std::sort(order.begin(), order.end(), [&events](std::size_t a, std::size_t b) {
        return events[a].seconds < events[b].seconds || (events[a].seconds == events[b].seconds && a < b);
    });
    std::vector<TimedEvent> sorted;
    sorted.reserve(events.size());
    for (const std::size_t i : order)
        sorted.push_back(events[i]);
    events = std::move(sorted);
}
} // namespace

std::vector<TimedEvent> demoPhrase(double tempo)
{
    std::vector<TimedEvent> events;
    const double beat = 60.0 / tempo;
    // Positions and lengths are in quarter-note beats and become seconds here. At tempo 120 a beat
    // is 0.5 s, so a start of 0.25 and a length of 0.2 give a note-on at 0.125 s and a note-off at
    // 0.225 s.
    const auto note = [&](double startBeat, double lengthBeats, int key, float velocity, int channel = 1) {
        events.push_back({ startBeat * beat, juce::MidiMessage::noteOn(channel, key, velocity) });
        events.push_back({ (startBeat + lengthBeats) * beat, juce::MidiMessage::noteOff(channel, key) });
    };

    // Eight bars of the classic off-beat roll: three sixteenths after every kick position.
    constexpr int bassLine[4] = { 28, 28, 31, 26 };
    // The third sixteenth jumps an octave, so bar 0 plays 28, 28, 40 on each beat. Notes last 0.2
    // of a beat on a 0.25 grid, so each ends before the next begins.
    for (int bar = 0; bar < 8; ++bar)
        for (int beatInBar = 0; beatInBar < 4; ++beatInBar)
            for (int sixteenth = 1; sixteenth < 4; ++sixteenth)
                note(bar * 4 + beatInBar + sixteenth * 0.25, 0.2, bassLine[bar % 4] + (sixteenth == 3 ? 12 : 0),
                     sixteenth == 1 ? 0.9f : 0.7f);

    // A held minor chord over bars 3-6, and a short lead line over the last two bars.
    for (int key : { 52, 55, 59 })
        note(8.0, 16.0, key, 0.6f, 2);
    constexpr int lead[8] = { 64, 67, 71, 69, 67, 64, 62, 64 };
    for (int i = 0; i < 8; ++i)
        note(24.0 + i, 0.75, lead[i], 0.8f, 3);

    // Notes were added voice by voice as on/off pairs, so the list is not in time order until now.
    sortByTime(events);
    return events;
}

bool readMidiFile(const juce::File& file, std::vector<TimedEvent>& events, std::optional<double>& firstTempo,
                  juce::String& error)
{
    constexpr juce::int64 maxBytes = 16 * 1024 * 1024;
    if (!file.existsAsFile())
    {
        error = "no such MIDI file: " + file.getFullPathName();
        return false;
    }
    const auto size = file.getSize();
    if (size <= 0 || size > maxBytes)
    {
        error = "MIDI file is empty or larger than 16 MiB: " + file.getFullPathName();
        return false;
    }
    juce::FileInputStream stream(file);
    if (!stream.openedOk())
    {
        error = "cannot read MIDI file: " + file.getFullPathName();
        return false;
    }
    juce::MidiFile midiFile;
    if (!midiFile.readFrom(stream))
    {
        error = "not a valid Standard MIDI File: " + file.getFullPathName();
        return false;
    }
    // For an integer this is true only for 0. Negative values mean SMPTE time code and are let
    // through.
    if (midiFile.getTimeFormat() <= 0 && midiFile.getTimeFormat() > -1)
    {
        error = "MIDI file has no usable time division: " + file.getFullPathName();
        return false;
    }

    // Only the first tempo is reported, and `firstTempo` stays untouched when there is none. 0.5 s
    // per quarter note gives 120 BPM.
    juce::MidiMessageSequence tempos;
    midiFile.findAllTempoEvents(tempos);
    if (tempos.getNumEvents() > 0)
    {
        const double secondsPerQuarter = tempos.getEventPointer(0)->message.getTempoSecondsPerQuarterNote();
        if (secondsPerQuarter > 0.0)
            firstTempo = 60.0 / secondsPerQuarter;
    }

    // Timestamps are in ticks until this call, so it must come before the loop reads them as
    // seconds.
    midiFile.convertTimestampTicksToSeconds();
    std::vector<TimedEvent> result;
    for (int t = 0; t < midiFile.getNumTracks(); ++t)
    {
        const auto* track = midiFile.getTrack(t);
        for (const auto* holder : *track)
        {
            const auto& m = holder->message;
            if (m.isMetaEvent() || m.isSysEx())
                continue;
            // A NaN time would break the ordering that the sort needs, and a negative one lies
            // before the start of the render.
            const double seconds = m.getTimeStamp();
            if (!std::isfinite(seconds) || seconds < 0.0)
                continue;
            result.push_back({ seconds, m });
        }
    }
    // Tracks were appended one after another, and sorting merges them. Events at the same time
    // keep their track order.
    sortByTime(result);
    // The caller's list is replaced only here, so every failure above leaves it as it was.
    events = std::move(result);
    return true;
}

juce::int64 renderLength(const std::vector<TimedEvent>& events, const RenderSettings& settings)
{
    const double lastEvent = events.empty() ? 0.0 : events.back().seconds;
    // An explicit length wins and gets no tail. Otherwise a last event at 3 s with a 2 s tail
    // gives 5 s, or 240000 samples at 48 kHz. A negative length counts as zero.
    const double seconds = settings.lengthSeconds.value_or(lastEvent + settings.tailSeconds);
    return static_cast<juce::int64>(std::ceil(std::max(seconds, 0.0) * settings.sampleRate));
}

bool render(KorvaneProcessor& processor, const std::vector<TimedEvent>& events, const RenderSettings& settings,
            const BlockSink& sink)
{
    const juce::int64 total = renderLength(events, settings);

    RenderPlayHead head;
    head.bpm = settings.tempo;
    head.sampleRate = settings.sampleRate;
    // The processor holds a pointer to this local object, so it has to be cleared before
    // returning, also when the sink stops the render.
    processor.setPlayHead(settings.playHead ? &head : nullptr);
    processor.setPlayConfigDetails(0, 2, settings.sampleRate, settings.blockSize);
    processor.prepareToPlay(settings.sampleRate, settings.blockSize);

    juce::AudioBuffer<float> block(2, settings.blockSize);
    juce::MidiBuffer midi;
    std::size_t next = 0;
    bool finished = true;

    for (juce::int64 start = 0; start < total; start += settings.blockSize)
    {
        // The last block may be shorter: 1000 samples in blocks of 512 give 512 and then 488. The
        // buffer shrinks without a new allocation.
        const int n = static_cast<int>(std::min<juce::int64>(settings.blockSize, total - start));
        block.setSize(2, n, false, false, true);
        midi.clear();
        while (next < events.size())
        {
            // Event times become offsets within the block. At 48 kHz, 0.02 s is sample 960, which
            // falls in the block starting at 512, at offset 448. An event at or past the block's
            // end waits for a later block, and one beyond the total length is never sent.
            const auto position = static_cast<juce::int64>(std::llround(events[next].seconds * settings.sampleRate));
            if (position >= start + n)
                break;
            midi.addEvent(events[next].message, static_cast<int>(std::max<juce::int64>(position - start, 0)));
            ++next;
        }
        head.samplePosition = static_cast<double>(start);
        processor.processBlock(block, midi);
        if (!sink(block, n))
        {
            finished = false;
            break;
        }
    }
    processor.setPlayHead(nullptr);
    return finished;
}

WavStream::WavStream(const juce::File& targetFile, double sampleRate) : target(targetFile), temp(targetFile)
{
    auto file = std::make_unique<juce::FileOutputStream>(temp.getFile());
    if (!file->openedOk())
    {
        openError = "cannot write " + target.getFullPathName();
        return;
    }
    juce::WavAudioFormat wav;
    // On failure `file` still owns the stream and frees it. Ownership passes on only once a writer
    // exists.
    writer.reset(wav.createWriterFor(file.get(), sampleRate, 2, 32, {}, 0));
    if (writer == nullptr)
    {
        openError = "cannot create a WAV writer for " + target.getFullPathName();
        return;
    }
    stream = file.release(); // the writer owns the stream now
}

bool WavStream::openedOk(juce::String& error) const
{
    if (writer != nullptr)
        return true;
    error = openError;
    return false;
}

bool WavStream::write(const juce::AudioBuffer<float>& block, int numSamples, juce::String& error)
{
    if (writer == nullptr || !writer->writeFromAudioSampleBuffer(block, 0, numSamples))
    {
        error = "writing failed: " + target.getFullPathName();
        // Dropping the writer makes the failure final: later calls to write and finish fail too.
        writer.reset();
        stream = nullptr;
        return false;
    }
    return true;
}

bool WavStream::finish(juce::String& error)
{
    if (writer == nullptr)
    {
        error = "writing failed: " + target.getFullPathName();
        return false;
    }
    // The stream's last buffer is written without a word when the writer closes it, so a short write would go
    // unseen: the file's size on disk has the last say.
    writer->flush();
    // Position and status must be read before the reset, which destroys the stream along with the
    // writer. The reset in turn comes before the size check, because closing writes out what is
    // still buffered.
    const juce::int64 expected = stream->getPosition();
    const bool streamOk = stream->getStatus().wasOk();
    writer.reset();
    stream = nullptr;
    if (!streamOk || temp.getFile().getSize() != expected)
    {
        error = "writing failed: " + target.getFullPathName();
        return false;
    }
    if (!temp.overwriteTargetFileWithTemporary())
    {
        error = "cannot replace " + target.getFullPathName();
        return false;
    }
    return true;
}

} // namespace kvrender

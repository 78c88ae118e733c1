/*
 * Turns timed MIDI events into stereo float audio and packs that audio as a WAV file. Events come
 * from the built-in phrase or a MIDI file, and both end in the same time sort, which
 * `renderLength` and `render` rely on. `render` drives the processor one block at a time and hands
 * each block to a sink, which can pass it to `WavStream::write`. `WavStream` writes a provisional
 * head first, then samples, and `finish` must come last, since only it stores the real sizes and
 * replaces the target.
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
    // The index decides between equal times, so a note-off pushed before a note-on at the same
    // second stays before it. Times must not be NaN, which would break the ordering `std::sort`
    // needs.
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
    // Takes beats and stores seconds: at tempo 120 a beat is 0.5 s, so a note at beat 0.25 lasting
    // 0.2 beats goes on at 0.125 s and off at 0.225 s. `tempo` must be above zero.
    const auto note = [&](double startBeat, double lengthBeats, int key, float velocity, int channel = 1) {
        events.push_back({ startBeat * beat, juce::MidiMessage::noteOn(channel, key, velocity) });
        events.push_back({ (startBeat + lengthBeats) * beat, juce::MidiMessage::noteOff(channel, key) });
    };

    // Eight bars of the classic off-beat roll: three sixteenths after every kick position.
    constexpr int bassLine[4] = { 28, 28, 31, 26 };
    // Notes last 0.2 beats but start 0.25 apart, so each ends before the next begins. The third
    // sixteenth jumps an octave: bar index 2 plays 31, 31, 43.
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

    // Notes were pushed part by part as on/off pairs, so the list is out of time order until here.
    sortByTime(events);
    return events;
}

// `events` and `firstTempo` change only after the last check that can fail, so a false return
// leaves both as they were.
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
    // For whole numbers this matches only 0. Negative values, JUCE's form for SMPTE time, pass.
    if (midiFile.getTimeFormat() <= 0 && midiFile.getTimeFormat() > -1)
    {
        error = "MIDI file has no usable time division: " + file.getFullPathName();
        return false;
    }

    juce::MidiMessageSequence tempos;
    midiFile.findAllTempoEvents(tempos);
    if (tempos.getNumEvents() > 0)
    {
        // Seconds per quarter note become beats per minute: 0.5 gives 120. Without a positive
        // value `firstTempo` keeps what the caller put in it.
        const double secondsPerQuarter = tempos.getEventPointer(0)->message.getTempoSecondsPerQuarterNote();
        if (secondsPerQuarter > 0.0)
            firstTempo = 60.0 / secondsPerQuarter;
    }

    // Until this call the timestamps are ticks; the loop below reads them as seconds.
    midiFile.convertTimestampTicksToSeconds();
    std::vector<TimedEvent> result;
    for (int t = 0; t < midiFile.getNumTracks(); ++t)
    {
        const auto* track = midiFile.getTrack(t);
        for (const auto* holder : *track)
        {
            const auto& m = holder->message;
            // Tempo changes are already worked into the times, and an end-of-track mark does not
            // lengthen the render.
            if (m.isMetaEvent() || m.isSysEx())
                continue;
            const double seconds = m.getTimeStamp();
            if (!std::isfinite(seconds) || seconds < 0.0)
                continue;
            result.push_back({ seconds, m });
        }
    }
    // Tracks were appended one after another; sorting merges them, with the lower track first on
    // equal times. A file with no playable events still succeeds with an empty list.
    sortByTime(result);
    events = std::move(result);
    return true;
}

juce::int64 renderLength(const std::vector<TimedEvent>& events, const RenderSettings& settings)
{
    // The back element is the latest only because the list is sorted.
    const double lastEvent = events.empty() ? 0.0 : events.back().seconds;
    const double seconds = settings.lengthSeconds.value_or(lastEvent + settings.tailSeconds);
    // A part sample rounds up and a negative length becomes 0. A last event at 10 s with a 2 s
    // tail at 48000 Hz gives 576000.
    return static_cast<juce::int64>(std::ceil(std::max(seconds, 0.0) * settings.sampleRate));
}

bool render(KorvaneProcessor& processor, const std::vector<TimedEvent>& events, const RenderSettings& settings,
            const BlockSink& sink)
{
    const juce::int64 total = renderLength(events, settings);

    RenderPlayHead head;
    head.bpm = settings.tempo;
    head.sampleRate = settings.sampleRate;
    // `head` is a local, so the processor must let go of it before this function returns.
    processor.setPlayHead(settings.playHead ? &head : nullptr);
    processor.setPlayConfigDetails(0, 2, settings.sampleRate, settings.blockSize);
    processor.prepareToPlay(settings.sampleRate, settings.blockSize);

    juce::AudioBuffer<float> block(2, settings.blockSize);
    juce::MidiBuffer midi;
    std::size_t next = 0;
    bool finished = true;

    // `blockSize` must be above zero, as it is the loop's step. A total of 1000 with blocks of 512
    // gives 512 and then 488 samples.
    for (juce::int64 start = 0; start < total; start += settings.blockSize)
    {
        const int n = static_cast<int>(std::min<juce::int64>(settings.blockSize, total - start));
        // Sizing does not clear the samples, so the buffer can still hold the previous block's
        // audio when the processor gets it.
        block.setSize(2, n, false, false, true);
        midi.clear();
        while (next < events.size())
        {
            // At 48000 Hz an event at 0.0125 s is sample 600; with blocks of 512 it waits for the
            // second block and lands at offset 88. Events at or past `total` are not sent.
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
            // Leaves the loop rather than returning, so the play head is still detached below.
            finished = false;
            break;
        }
    }
    processor.setPlayHead(nullptr);
    return finished;
}

juce::MemoryBlock wavHeader(double sampleRate, juce::int64 frames)
{
    constexpr juce::uint32 channels = 2, bytesPerFrame = channels * sizeof(float);
    constexpr juce::uint32 fmtBytes = 18, factBytes = 4, ds64Bytes = 28;
    const auto dataBytes = static_cast<juce::uint64>(frames) * bytesPerFrame;
    // Counts what follows the first 8 bytes, 50 bytes plus the samples: 48000 frames give 384050.
    // RF64 starts at 536870906 frames.
    const juce::uint64 riffBytes = 4 + (8 + fmtBytes) + (8 + factBytes) + 8 + dataBytes;
    const bool rf64 = riffBytes > 0xffffffffu;
    constexpr juce::uint32 unknown = 0xffffffffu; // the size is in ds64

    juce::MemoryOutputStream out;
    const auto chunk = [&out](const char* tag, juce::uint32 bytes) {
        out.write(tag, 4);
        out.writeInt(static_cast<int>(bytes));
    };
    chunk(rf64 ? "RF64" : "RIFF", rf64 ? unknown : static_cast<juce::uint32>(riffBytes));
    out.write("WAVE", 4);
    if (rf64)
    {
        chunk("ds64", ds64Bytes);
        // The RIFF size grows by the `ds64` chunk itself, 36 bytes, making the whole head 94 bytes
        // instead of 58.
        out.writeInt64(static_cast<juce::int64>(riffBytes + 8 + ds64Bytes));
        out.writeInt64(static_cast<juce::int64>(dataBytes));
        out.writeInt64(frames);
        out.writeInt(0); // no table of other sizes
    }
    const auto rate = static_cast<juce::uint32>(sampleRate);
    chunk("fmt ", fmtBytes);
    out.writeShort(3); // IEEE float
    out.writeShort(static_cast<short>(channels));
    out.writeInt(static_cast<int>(rate));
    out.writeInt(static_cast<int>(rate * bytesPerFrame));
    out.writeShort(static_cast<short>(bytesPerFrame));
    out.writeShort(32);
    out.writeShort(0); // cbSize: no extension
    chunk("fact", factBytes);
    out.writeInt(static_cast<int>(rf64 ? unknown : static_cast<juce::uint32>(frames)));
    chunk("data", rf64 ? unknown : static_cast<juce::uint32>(dataBytes));
    return out.getMemoryBlock();
}

WavStream::WavStream(const juce::File& targetFile, double sampleRate, juce::int64 expectedFrames)
    : target(targetFile), rate(sampleRate), temp(targetFile)
{
    stream = std::make_unique<juce::FileOutputStream>(temp.getFile());
    if (!stream->openedOk())
    {
        // A null stream marks failure for every later call.
        stream.reset();
        openError = "cannot write " + target.getFullPathName();
        return;
    }
    // A placeholder of the head's final length; the frames written so far are known only at the end.
    const auto header = wavHeader(rate, expectedFrames);
    headerBytes = header.getSize();
    if (!stream->write(header.getData(), headerBytes))
        fail(openError);
}

bool WavStream::openedOk(juce::String& error) const
{
    if (stream != nullptr)
        return true;
    error = openError;
    return false;
}

// Dropping the stream makes the failure permanent: later writes and `finish` fail too. It returns
// false so callers can return its result directly.
bool WavStream::fail(juce::String& error)
{
    error = "writing failed: " + target.getFullPathName();
    stream.reset();
    return false;
}

bool WavStream::write(const juce::AudioBuffer<float>& block, int numSamples, juce::String& error)
{
    if (stream == nullptr)
        return fail(error);
    // Little-endian samples, left and right in turn, the floats' bits as they are.
    interleaved.resize(static_cast<std::size_t>(numSamples) * 2);
    const float* left = block.getReadPointer(0);
    const float* right = block.getReadPointer(1);
    for (int i = 0; i < numSamples; ++i)
    {
        interleaved[static_cast<std::size_t>(2 * i)] = left[i];
        interleaved[static_cast<std::size_t>(2 * i + 1)] = right[i];
    }
    static_assert(sizeof(float) == 4 && juce::ByteOrder::isBigEndian() == false, "a little-endian host");
    if (!stream->write(interleaved.data(), interleaved.size() * sizeof(float)))
        return fail(error);
    // Counted only after a successful write, since `finish` builds the final head from this
    // number.
    framesWritten += numSamples;
    return true;
}

bool WavStream::finish(juce::String& error)
{
    if (stream == nullptr)
        return fail(error);
    const auto header = wavHeader(rate, framesWritten);
    // The new head must fit exactly over the placeholder. The sizes differ when only one of the
    // expected and written counts needs RF64, and writing it would then overwrite samples or leave
    // a gap.
    if (header.getSize() != headerBytes)
        return fail(error);
    // A short write of the stream's last buffer shows only in its status and the file's size on disk.
    const juce::int64 expected = stream->getPosition();
    // The end position was taken before the seek back to 0. This flush brings sample write errors
    // into the status before the head is rewritten.
    stream->flush();
    const bool written = stream->getStatus().wasOk() && stream->setPosition(0)
                         && stream->write(header.getData(), header.getSize());
    stream->flush();
    const bool ok = written && stream->getStatus().wasOk();
    // Closes the file before its size is checked and it is moved over the target. Any further
    // `write` or `finish` then fails.
    stream.reset();
    if (!ok || temp.getFile().getSize() != expected)
        return fail(error);
    if (!temp.overwriteTargetFileWithTemporary())
    {
        error = "cannot replace " + target.getFullPathName();
        return false;
    }
    return true;
}

} // namespace kvrender

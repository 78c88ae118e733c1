#include "KorvaneProcessor.h"

#include "RealtimeAnnotations.h"
#include "controller/DefaultMidiMap.h"
#include "presets/FactoryBank.h"
#include "ui/KorvaneEditor.h"
#include "ui/QualityChoice.h"

#include <algorithm>
#include <cmath>
#include <memory>

KorvaneProcessor::KorvaneProcessor()
    : juce::AudioProcessor(BusesProperties().withOutput("Stereo", juce::AudioChannelSet::stereo(), true)),
      parameters(*this, nullptr, "KORVANE", layout())
{
    melody = kv::defaultMelody();
    for (std::size_t i = 0; i < kv::specs.size(); ++i)
    {
        rawValues[i] = parameters.getRawParameterValue(kv::specs[i].id);
        paramObjects[i] = parameters.getParameter(kv::specs[i].id);
    }
    playMelody = melody;
    setCurrentProgram(0);
    setQuality(QualityChoice::newInstancesStartHigh() ? 1 : 0);
    setMidiMap(kvmidi::readDefaultMap());
    controllerPump.startTimer(ControllerPump::periodMs);
}

KorvaneProcessor::~KorvaneProcessor()
{
    // A host may free an instance right after creating it, on a thread of its own: no announcement or
    // timer may run on what is left.
    holdMessageThread();
    cancelPendingUpdate();
    controllerPump.stopTimer();
}

juce::AudioProcessorValueTreeState::ParameterLayout KorvaneProcessor::layout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout result;
    for (const auto& paramSpec : kv::specs)
    {
        const juce::ParameterID id { paramSpec.id, 1 };
        // A text that means no value (a typing slip in a host's box) gives the parameter's own value
        // back, so it stays as it was; the parameter is known only once it exists.
        auto created = std::make_shared<juce::RangedAudioParameter*>(nullptr);
        const auto typed = [created, &paramSpec](const juce::String& text) {
            if (const auto value = kv::valueFromText(paramSpec, text.toStdString()))
                return *value;
            return *created != nullptr ? (*created)->convertFrom0to1((*created)->getValue()) : paramSpec.defaultValue;
        };
        if (kv::isChoice(paramSpec))
        {
            const auto choices = juce::StringArray::fromTokens(paramSpec.choices, "|", "");
            const auto attributes = juce::AudioParameterChoiceAttributes().withValueFromStringFunction(
                [typed](const juce::String& text) { return static_cast<int>(typed(text)); });
            auto parameter = std::make_unique<juce::AudioParameterChoice>(
                id, paramSpec.name, choices, static_cast<int>(paramSpec.defaultValue), attributes);
            *created = parameter.get();
            result.add(std::move(parameter));
        }
        else
        {
            const int decimals = kv::textDecimals(paramSpec);
            const juce::NormalisableRange<float> range { paramSpec.min, paramSpec.max, 0.0f, paramSpec.skew, false };
            const auto attributes = juce::AudioParameterFloatAttributes()
                                        .withStringFromValueFunction([decimals](float value, int) {
                                            return juce::String(kv::valueText(value, decimals));
                                        })
                                        .withValueFromStringFunction(typed);
            auto parameter = std::make_unique<juce::AudioParameterFloat>(id, paramSpec.name, range,
                                                                         paramSpec.defaultValue, attributes);
            *created = parameter.get();
            result.add(std::move(parameter));
        }
    }
    return result;
}

juce::AudioProcessorEditor* KorvaneProcessor::createEditor()
{
    return new KorvaneEditor(*this);
}

bool KorvaneProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo()
           && layouts.getMainInputChannelSet().size() == 0;
}

// Each load is atomic by itself, but the set is not one snapshot: a block may see one parameter
// already changed and another not yet.
kv::ParamValues KorvaneProcessor::currentValues() const noexcept
{
    kv::ParamValues values {};
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = rawValues[i]->load(std::memory_order_relaxed);
    return values;
}

void KorvaneProcessor::setParameterValue(int index, float value)
{
    if (index < 0 || index >= kv::numParams)
        return;
    if (auto* param = parameters.getParameter(kv::specs[static_cast<std::size_t>(index)].id))
    {
        param->beginChangeGesture();
        param->setValueNotifyingHost(param->convertTo0to1(value));
        param->endChangeGesture();
    }
}

void KorvaneProcessor::panic()
{
    keyboardState.allNotesOff(0);
    melodyPlaying.exchange(false);
    resetPending.exchange(true);
}

void KorvaneProcessor::patchFileRenamed(const juce::File& from, const juce::File& to)
{
    if (loadedPatchFile == from)
        loadedPatchFile = to;
    if (juce::File(source.patchFile) == from)
        source.patchFile = to.getFullPathName().toStdString();
}

void KorvaneProcessor::prepareToPlay(double sampleRate, int)
{
    const double rate = sampleRate >= 8000.0 ? sampleRate : 8000.0; // a NaN rate runs at 8000 too
    engine.prepare(rate);
    keyboardState.reset();
    resetPhrase();
    melodyWasPlaying = false;
    hostWasPlaying = false;
    melodyHeld = false;
    blockSampleRate = rate;
    hasLv2Position = false;
    if (wrapperType == wrapperType_Standalone && !jackMidi.isOpen())
        jackMidi.open();
    // Only LV2 hosts need it: a VST3 host asks the controller for values, and there an announcement
    // would reach the host as edits.
    if (wrapperType == wrapperType_LV2)
        triggerAsyncUpdate();
}

void KorvaneProcessor::announceValues()
{
    for (auto* param : getParameters())
        param->sendValueChangedMessageToListeners(param->getValue());
}

void KorvaneProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
    KV_NONBLOCKING
{
    const juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    if (!buffer.hasBeenCleared())
        buffer.clear();

    kv::ParamValues values = currentValues();
    controllers.overlay(values);
    engine.params = kv::paramsFromValues(values);
    melodyArp = kv::melodyArpFrom(engine.params);

    const bool resetRequest = resetPending.exchange(false);
    engine.setQuality(qualitySetting.load() == 1 ? kv::Quality::high : kv::Quality::standard);

    if (melodyLock.tryEnter())
    {
        const int version = melodyVersion.load();
        if (version != playMelodyVersion)
        {
            playMelody = melody;
            playMelodyVersion = version;
        }
        melodyLock.exit();
    }

    const bool melodyOn = melodyPlaying.load();
    if (melodyOn)
        holdMelodyVoices();

    if (resetRequest)
    {
        engine.reset();
        {
            const kv::ScopedFrameworkLockExemption exemption;
            keyboardState.reset();
        }
        engine.panic(0, false);
        resetPhrase();
        melodyHeld = false;
    }
    else if (melodyOn && !melodyWasPlaying)
    {
        engine.panic(0, false);
        engine.leavePattern();
        resetPhrase();
        melodyHeld = false;
    }
    else if (!melodyOn && melodyWasPlaying)
    {
        engine.panic(0, false);
        resetPhrase();
        melodyHeld = false;
    }

    syncToHost(melodyOn);

    melodyWasPlaying = melodyOn;
    {
        const kv::ScopedFrameworkLockExemption exemption;
        keyboardState.processNextMidiBuffer(midiMessages, 0, n, true);
    }

    auto* outLeft = buffer.getNumChannels() > 0 ? buffer.getWritePointer(0) : nullptr;
    auto* outRight = buffer.getNumChannels() > 1 ? buffer.getWritePointer(1) : nullptr;
    auto event = midiMessages.cbegin();
    const auto end = midiMessages.cend();
    bool stopped = false;
    float peak = 0.0f;

    const auto handle = [&](const juce::MidiMessage& message) {
        if (bool moved = false; takeController(message, values, moved))
        {
            // A controller moves its parameter from this sample on.
            if (moved)
            {
                engine.params = kv::paramsFromValues(values);
                melodyArp = kv::melodyArpFrom(engine.params);
                if (melodyOn)
                    holdMelodyVoices();
            }
        }
        else if (!melodyOn)
        {
            midi(message);
        }
        else if (message.isAllSoundOff() || message.isAllNotesOff())
        {
            melodyPlaying.exchange(false);
            if (message.isAllSoundOff())
                engine.reset();
            else
                engine.panic(0, false);
            resetPhrase();
            stopped = true;
        }
        else if (message.isPitchWheel())
        {
            applyMelodyPitchWheel(message);
        }
    };
    // What a JACK MIDI client sent since the last block comes first.
    jackMidi.drain([&](const juce::uint8* bytes, int size) { handle(juce::MidiMessage(bytes, size, 0.0)); });

    for (int i = 0; i < n;)
    {
        for (; event != end && (*event).samplePosition <= i; ++event)
        {
            const auto metadata = *event;
            if (metadata.numBytes > 3)
                continue;
            handle(metadata.getMessage());
        }

        // The engine renders up to the next event in one go; while the melody plays, only as far as its
        // next step or gate end.
        int span = (event != end ? std::min((*event).samplePosition, n) : n) - i;
        span = std::clamp(span, 1, kv::restChunk);
        const bool stepping = melodyOn && !stopped && !melodyHeld;
        const double beatStep = engine.clock.tempo / (60.0 * blockSampleRate);
        if (stepping)
        {
            renderMelodyStep();
            // Accumulated as the phrase clock itself adds up, so the positions tested are the ones played.
            double next = phrasePosition + beatStep;
            int quiet = 1;
            for (; quiet < span && melodyQuietAt(next); ++quiet)
                next += beatStep;
            span = quiet;
        }

        float left[kv::restChunk], right[kv::restChunk];
        const int done = engine.renderChunkAt(left, right, span);
        if (stepping)
            for (int k = 0; k < done; ++k)
                phrasePosition += beatStep;
        // A chunk at rest is +0 throughout: the cleared buffer holds it already, and it leaves the peak alone.
        if (!engine.lastChunkSilent)
            peak = kv::copyOutput(left, right, outLeft != nullptr ? outLeft + i : nullptr,
                                  outRight != nullptr ? outRight + i : nullptr, done, peak);
        i += done;
    }
    if (n > 0)
        buffer.setNotClear();

    if (stopped)
        melodyWasPlaying = false;
    samplesSinceLv2Position += n;
    outputPeak.exchange(peak);
    blockCount.fetch_add(1, std::memory_order_relaxed);
    midiMessages.clear();
}

void KorvaneProcessor::syncToHost(bool melodyOn) noexcept
{
    bool hasPosition = false, hasTempo = false, hasHostPosition = false, playing = false;
    double hostTempo = 0.0, hostPosition = 0.0;
    double reportedTempo = 145.0; // as reported, finite or not: only the resync tolerance takes it
    juce::Optional<juce::AudioPlayHead::PositionInfo> position;
    if (auto* head = getPlayHead())
        position = head->getPosition();
    if (wrapperType == wrapperType_LV2)
        position = continueLv2Position(position);
    if (position)
    {
        hasPosition = true;
        if (const auto bpm = position->getBpm(); bpm.hasValue())
        {
            reportedTempo = *bpm;
            if (std::isfinite(*bpm))
            {
                hasTempo = true;
                hostTempo = *bpm;
            }
        }
        if (const auto ppq = position->getPpqPosition();
            ppq.hasValue() && std::isfinite(*ppq) && std::abs(*ppq) < 1.0e9)
        {
            hasHostPosition = true;
            hostPosition = *ppq;
        }
        playing = position->getIsPlaying();
        // Some hosts (Ardour) send the sample frame and tempo but no absolute beat. A session at one
        // tempo, as such sessions are, has its beat at frame x tempo / (60 x rate).
        if (!hasHostPosition && playing && hasTempo && hostTempo > 0.0)
        {
            if (const auto frame = position->getTimeInSamples(); frame.hasValue())
            {
                const double beats = static_cast<double>(*frame) * hostTempo / (60.0 * blockSampleRate);
                if (std::abs(beats) < 1.0e9)
                {
                    hasHostPosition = true;
                    hostPosition = beats;
                }
            }
        }
    }
    const bool tempoInRange = hasTempo && hostTempo >= 20.0 && hostTempo <= 400.0;

    if (!melodyOn)
        engine.setTempo(hasTempo ? std::clamp(hostTempo, 20.0, 400.0) : 145.0);
    else
        engine.setTempo(tempoInRange ? hostTempo : std::clamp(static_cast<double>(playMelody.tempo), 20.0, 400.0));

    if (hasHostPosition && playing)
        engine.followHostBeat(hostPosition);

    if (melodyOn)
    {
        if (!hasHostPosition)
        {
            melodyHeld = false;
        }
        else if (playing)
        {
            melodyHeld = false;
            const double tolerance = std::max(reportedTempo, 20.0) * 2.5 / (60.0 * blockSampleRate);
            if (std::abs(phrasePosition - hostPosition) > tolerance)
            {
                engine.panic(kv::melodyChannel, false);
                melodyTie = false;
                melodyReleased = true;
                lastMelodyStep = -1;
            }
            phrasePosition = hostPosition;
        }
        else if (melodyWasPlaying && hostWasPlaying)
        {
            melodyHeld = true;
            engine.panic(kv::melodyChannel, false);
            melodyTie = false;
            melodyReleased = true;
            lastMelodyStep = -1;
            playingStep.store(-1);
        }
    }

    hostWasPlaying = playing && hasPosition;
}

// LV2 hosts may report the transport only when it changes. In blocks without a report this carries
// the last one forward by the samples played since; before the first report it gives nothing.
juce::Optional<juce::AudioPlayHead::PositionInfo>
    KorvaneProcessor::continueLv2Position(const juce::Optional<juce::AudioPlayHead::PositionInfo>& reported) noexcept
{
    if (reported)
    {
        lastLv2Position = *reported;
        hasLv2Position = true;
        samplesSinceLv2Position = 0;
        return reported;
    }
    if (!hasLv2Position)
        return {};
    // Works on a copy, so the stored report stays as sent and rounding does not add up from block
    // to block. A stopped transport comes back unmoved.
    auto position = lastLv2Position;
    if (position.getIsPlaying() && samplesSinceLv2Position > 0)
    {
        const auto elapsed = samplesSinceLv2Position;
        if (const auto frame = position.getTimeInSamples(); frame.hasValue())
            position.setTimeInSamples(*frame + elapsed);
        const auto bpm = position.getBpm();
        if (const auto ppq = position.getPpqPosition(); ppq.hasValue() && bpm.hasValue())
            position.setPpqPosition(*ppq + static_cast<double>(elapsed) * *bpm / (60.0 * blockSampleRate));
    }
    return position;
}

void KorvaneProcessor::holdMelodyVoices() noexcept
{
    engine.params.arp = 0;
    engine.params.sequenceMode = 0;
    engine.params.glide = std::max(engine.params.glide, 0.045f);
    engine.params.accent = std::max(engine.params.accent, 0.45f);
}

void KorvaneProcessor::applyMelodyPitchWheel(const juce::MidiMessage& message) noexcept
{
    const auto range = static_cast<float>(controllers.currentBendRange());
    const float bend = static_cast<float>(message.getPitchWheelValue() - 8192) / 8192.0f * range;
    engine.keys.pitchBend[kv::melodyChannel - 1] = std::clamp(bend, -range, range);
}

bool KorvaneProcessor::takeController(const juce::MidiMessage& message, kv::ParamValues& values, bool& moved) noexcept
{
    const int c = message.getChannel();
    if (c < 1 || c > 16)
        return false;
    const auto toReal = [this](int param, float normalised) {
        return paramObjects[static_cast<std::size_t>(param)]->convertFrom0to1(normalised);
    };
    const auto before = values;
    if (message.isController())
    {
        if (!controllers.take(c, message.getControllerNumber(), message.getControllerValue(), values, toReal))
            return false;
    }
    else if (message.isChannelPressure())
        controllers.aftertouch(message.getChannelPressureValue(), values, toReal);
    else if (message.isProgramChange())
        controllers.programChange(c, message.getProgramChangeNumber(), kv::numPresets);
    else
        return false;
    moved = values != before;
    return true;
}

void KorvaneProcessor::setMidiMap(const kv::MidiMap& map)
{
    controllerMap = map;
    controllers.publish(map);
}

void KorvaneProcessor::setBendRange(int semitones)
{
    controllers.setBendRange(std::clamp(semitones, kv::minBendRange, kv::maxBendRange));
}

void KorvaneProcessor::deliverControllers()
{
    controllers.deliverValues([this](int param, float normalised) {
        auto* parameter = paramObjects[static_cast<std::size_t>(param)];
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost(normalised);
        parameter->endChangeGesture();
    });
    int param = -1;
    if (const int learnt = controllers.takeLearnt(param); learnt >= 0)
    {
        auto map = controllerMap;
        map.bind(learnt, param);
        setMidiMap(map);
    }
    if (const int program = controllers.takeProgram(); program >= 0)
    {
        setCurrentProgram(program);
        updateHostDisplay(ChangeDetails().withProgramChanged(true));
    }
}

void KorvaneProcessor::deliverControllersOnFrame()
{
    controllerPump.startTimer(ControllerPump::putOffMs);
    deliverControllers();
}

void KorvaneProcessor::midi(const juce::MidiMessage& message) noexcept
{
    const int c = message.getChannel();
    if (c < 1 || c > 16) // 0 would mean every channel to panic()
        return;
    if (message.isNoteOn())
        engine.noteOn(c, message.getNoteNumber(), message.getFloatVelocity());
    else if (message.isNoteOff(true))
        engine.noteOff(c, message.getNoteNumber());
    else if (message.isAllSoundOff())
        engine.panic(c, true);
    else if (message.isAllNotesOff())
        engine.panic(c, false);
    else if (message.isSustainPedalOn() || message.isSustainPedalOff())
        engine.sustainPedal(c, message.getControllerValue() > 63);
    else if (message.isPitchWheel())
        engine.pitchWheel(c, message.getPitchWheelValue(), static_cast<float>(controllers.currentBendRange()));
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KorvaneProcessor();
}

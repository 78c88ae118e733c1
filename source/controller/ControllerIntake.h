#pragma once

// Controllers, aftertouch and program changes from the MIDI stream. The audio thread reads the map and
// hands what it caught to the message thread through fixed cells of atomics: no allocation, lock or
// wait. The message thread tells the host, binds a learnt source and loads a program.

#include "Parameters.h"
#include "controller/MidiMap.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace kv
{

class ControllerIntake
{
public:
    ControllerIntake() noexcept;

    // Message thread: the map the audio thread reads from now on.
    void publish(const MidiMap& map) noexcept;
    void setBendRange(int semitones) noexcept { bendRange.store(semitones, std::memory_order_relaxed); }
    int currentBendRange() const noexcept { return bendRange.load(std::memory_order_relaxed); }
    // The parameter whose next source is learnt; -1 stops waiting.
    void learn(int param) noexcept { learning.store(param); }
    int learningParam() const noexcept { return learning.load(); }

    // Audio thread. A controller or aftertouch message: true when it was a controller's (taken here,
    // learnt or ignored) and not for the engine. A bound source's value lands in `values` and stays
    // there, block after block, until the message thread has given it to the parameter.
    // `toReal` turns a normalised value of parameter i into its real value.
    template <typename ToReal>
    bool take(int channel, int controller, int value, ParamValues& values, ToReal&& toReal) noexcept
    {
        if (controller == 0)
        {
            bank[static_cast<std::size_t>(channel - 1)] = static_cast<uint8_t>(value);
            return true;
        }
        if (controller == 32)
            return true;
        if (!learnableSource(controller))
            return false;
        move(controller, value, values, toReal);
        return true;
    }
    template <typename ToReal>
    void aftertouch(int value, ParamValues& values, ToReal&& toReal) noexcept
    {
        move(aftertouchSource, value, values, toReal);
    }
    // Program change on a channel: bank x 128 + number, when the factory bank has it.
    void programChange(int channel, int number, int programs) noexcept;
    // Puts the values still on their way to the parameters over the block's snapshot.
    void overlay(ParamValues& values) const noexcept;

    // Message thread. Each value caught since the last call, once, with its normalised value.
    template <typename Apply>
    void deliverValues(Apply&& apply) noexcept
    {
        for (std::size_t i = 0; i < pending.size(); ++i)
        {
            const uint64_t cell = pending[i].load(std::memory_order_acquire);
            const auto serial = static_cast<uint32_t>(cell >> 32);
            if (serial == delivered[i])
                continue;
            apply(static_cast<int>(i), floatFromBits(static_cast<uint32_t>(cell)));
            delivered[i] = serial;
            applied[i].store(serial, std::memory_order_release);
        }
    }
    // The source learnt since the last call (the parameter waiting for it), or -1.
    int takeLearnt(int& param) noexcept;
    // The program asked for since the last call, or -1.
    int takeProgram() noexcept { return requestedProgram.exchange(-1); }

private:
    template <typename ToReal>
    void move(int source, int value, ParamValues& values, ToReal&& toReal) noexcept
    {
        const int waiting = learning.load();
        if (waiting >= 0)
        {
            int expected = waiting;
            if (learning.compare_exchange_strong(expected, -1))
            {
                learntParam.store(waiting, std::memory_order_relaxed);
                learntSource.store(source, std::memory_order_release);
            }
            return;
        }
        const int param = target[static_cast<std::size_t>(source)].load(std::memory_order_relaxed);
        if (param < 0 || param >= numParams)
            return;
        const auto i = static_cast<std::size_t>(param);
        const float normalised = normalisedController(value);
        const float real = toReal(param, normalised);
        values[i] = real;
        held[i] = real;
        ++sent[i];
        pending[i].store((static_cast<uint64_t>(sent[i]) << 32) | bitsFromFloat(normalised), std::memory_order_release);
    }
    static uint32_t bitsFromFloat(float f) noexcept;
    static float floatFromBits(uint32_t bits) noexcept;

    std::array<std::atomic<int16_t>, numSources> target;
    std::atomic<int> bendRange { defaultBendRange };
    std::atomic<int> learning { -1 };
    std::atomic<int> learntSource { -1 };
    std::atomic<int> learntParam { -1 };
    std::atomic<int> requestedProgram { -1 };
    // Per parameter: serial << 32 | normalised value bits, written by the audio thread.
    std::array<std::atomic<uint64_t>, numParams> pending;
    std::array<std::atomic<uint32_t>, numParams> applied; // the serial the parameter holds
    // Audio thread alone.
    std::array<uint32_t, numParams> sent {};
    std::array<float, numParams> held {};
    std::array<uint8_t, 16> bank {};
    // Message thread alone.
    std::array<uint32_t, numParams> delivered {};
};

} // namespace kv

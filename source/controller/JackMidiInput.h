#pragma once

// The standalone's MIDI input from JACK: a client of its own with one MIDI port, opened when a JACK
// server runs. The framework's JACK device carries audio only. The library is loaded when first
// used, so nothing needs it where no one uses JACK.

#include <array>
#include <atomic>
#include <cstdint>

namespace kv
{

class JackMidiInput
{
public:
    JackMidiInput() = default;
    ~JackMidiInput();
    JackMidiInput(const JackMidiInput&) = delete;
    JackMidiInput& operator=(const JackMidiInput&) = delete;

    // Message thread: opens the client "Korvane MIDI" with its port "midi_in"; false when there is no
    // JACK library or server (or it is open already).
    bool open();
    void close();
    bool isOpen() const noexcept { return client != nullptr; }

    // Audio thread: every message of at most three bytes that arrived since the last call, in order.
    template <typename Handle>
    void drain(Handle&& handle) noexcept
    {
        const auto end = written.load(std::memory_order_acquire);
        auto at = read.load(std::memory_order_relaxed);
        for (; at != end; ++at)
        {
            const uint32_t cell = ring[at % ring.size()];
            const uint8_t bytes[3] = { static_cast<uint8_t>(cell), static_cast<uint8_t>(cell >> 8),
                                       static_cast<uint8_t>(cell >> 16) };
            handle(bytes, static_cast<int>(cell >> 24));
        }
        read.store(at, std::memory_order_release);
    }

    // JACK's thread (and tests): one message in; dropped when the ring is full or it is longer.
    void push(const uint8_t* bytes, std::size_t size) noexcept;

private:
    static int process(uint32_t frames, void* self);

    void* client = nullptr;
    void* port = nullptr;
    std::array<uint32_t, 1024> ring {};
    std::atomic<uint32_t> written { 0 }, read { 0 };
};

} // namespace kv

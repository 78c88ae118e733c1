/*
 * Receives MIDI through a JACK client and passes it to the audio thread by a ring with one writer
 * and one reader. The JACK functions are looked up at run time, so the program starts without the
 * library. JACK calls process each cycle, process hands every event it can read to push, and push
 * packs short messages into ring cells that drain later unpacks. The two counters `written` and
 * `read` are all that synchronises the two threads.
 */
#include "controller/JackMidiInput.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <dlfcn.h>

namespace kv
{
namespace
{
struct JackLibrary
{
    using ClientOpen = jack_client_t* (*)(const char*, jack_options_t, jack_status_t*, ...);
    using ClientClose = int (*)(jack_client_t*);
    using PortRegister = jack_port_t* (*)(jack_client_t*, const char*, const char*, unsigned long, unsigned long);
    using SetProcess = int (*)(jack_client_t*, JackProcessCallback, void*);
    using Activate = int (*)(jack_client_t*);
    using PortBuffer = void* (*)(jack_port_t*, jack_nframes_t);
    using EventCount = uint32_t (*)(void*);
    using EventGet = int (*)(jack_midi_event_t*, void*, uint32_t);

    ClientOpen clientOpen = nullptr;
    ClientClose clientClose = nullptr;
    PortRegister portRegister = nullptr;
    SetProcess setProcess = nullptr;
    Activate activate = nullptr, deactivate = nullptr;
    PortBuffer portBuffer = nullptr;
    EventCount eventCount = nullptr;
    EventGet eventGet = nullptr;
    bool loaded = false;

    JackLibrary()
    {
        // The handle is not closed, since the function pointers must stay valid for the rest of
        // the process.
        void* handle = dlopen("libjack.so.0", RTLD_LAZY);
        if (handle == nullptr)
            handle = dlopen("libjack.so", RTLD_LAZY);
        if (handle == nullptr)
            return;
        const auto find = [handle](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
            return fn != nullptr;
        };
        // The chain stops at the first missing symbol and leaves the later pointers null, so none
        // of them may be called unless `loaded` is true.
        loaded = find(clientOpen, "jack_client_open") && find(clientClose, "jack_client_close")
                 && find(portRegister, "jack_port_register") && find(setProcess, "jack_set_process_callback")
                 && find(activate, "jack_activate") && find(deactivate, "jack_deactivate")
                 && find(portBuffer, "jack_port_get_buffer") && find(eventCount, "jack_midi_get_event_count")
                 && find(eventGet, "jack_midi_event_get");
    }
};

const JackLibrary& jack()
{
    // Built on the first call, which open makes before it registers the callback. The library is
    // therefore not being loaded on JACK's own thread.
    static const JackLibrary library;
    return library;
}
} // namespace

JackMidiInput::~JackMidiInput()
{
    close();
}

bool JackMidiInput::open()
{
    const auto& lib = jack();
    if (client != nullptr || !lib.loaded)
        return false;
    jack_status_t status {};
    // JackNoStartServer makes this fail when no server runs, instead of launching one.
    auto* c = lib.clientOpen("Korvane MIDI", JackNoStartServer, &status);
    if (c == nullptr)
        return false;
    auto* p = lib.portRegister(c, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (p == nullptr || lib.setProcess(c, &JackMidiInput::process, this) != 0 || lib.activate(c) != 0)
    {
        // Closing the client also gives up its port, so one call undoes whichever of the three
        // steps succeeded.
        lib.clientClose(c);
        return false;
    }
    port = p;
    client = c;
    return true;
}

void JackMidiInput::close()
{
    if (client == nullptr)
        return;
    const auto& lib = jack();
    // Deactivating first stops the process callbacks before the client goes. The ring is left as
    // it is, so messages already queued can still be drained after closing.
    lib.deactivate(static_cast<jack_client_t*>(client));
    lib.clientClose(static_cast<jack_client_t*>(client));
    client = nullptr;
    port = nullptr;
}

void JackMidiInput::push(const uint8_t* bytes, std::size_t size) noexcept
{
    if (size == 0 || size > 3)
        return;
    // Relaxed is enough for the writer's own counter; the acquire on `read` makes sure drain has
    // finished with a slot before it is reused. The counters run on and wrap at 2^32, a multiple
    // of the ring's 1024 cells, so both the difference and the index stay right: 1030 written and
    // 6 read is 1024, full.
    const auto at = written.load(std::memory_order_relaxed);
    if (at - read.load(std::memory_order_acquire) >= ring.size())
        return;
    // The size sits in the top byte and the message in the lower three, first byte lowest: 90 3C
    // 64 (hex) becomes 03643C90. That is why longer messages are turned away above.
    uint32_t cell = static_cast<uint32_t>(size) << 24;
    for (std::size_t i = 0; i < size; ++i)
        cell |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    ring[at % ring.size()] = cell;
    // Published after the cell is filled; the release lets drain see the cell's content once it
    // sees the new count.
    written.store(at + 1, std::memory_order_release);
}

int JackMidiInput::process(uint32_t frames, void* self)
{
    auto& input = *static_cast<JackMidiInput*>(self);
    const auto& lib = jack();
    void* buffer = lib.portBuffer(static_cast<jack_port_t*>(input.port), frames);
    if (buffer == nullptr)
        return 0;
    const uint32_t count = lib.eventCount(buffer);
    for (uint32_t i = 0; i < count; ++i)
    {
        jack_midi_event_t event {};
        if (lib.eventGet(&event, buffer, i) == 0)
            input.push(event.buffer, event.size);
    }
    return 0;
}

} // namespace kv

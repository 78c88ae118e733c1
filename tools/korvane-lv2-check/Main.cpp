// An LV2 host of our own for the host checks, on lilv as Linux hosts use it. It reads the bundle the
// way a host's generic controls do (each choice parameter's range, default and scale points) and runs
// the plug-in, reading the parameter values its output port reports: after activation, after a
// factory preset and after a state restore, every value the host is told must be the one that plays.
//
// With --ui it opens the plug-in's UI instead, as an Xlib host does: in a window of its own on the
// display in DISPLAY, keeping Xlib's default error handler, which ends the process on any X error the
// UI causes. Run under a bare X server (no window manager, no other client) it shows whether the UI
// depends on atoms that only a window manager or a toolkit would have made.
//
// Usage: korvane-lv2-check [--ui] path/to/Korvane.lv2

#include "Parameters.h"
#include "presets/FactoryBank.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

const std::string pluginUri = "https://korvane.audio/plugins/korvane";
constexpr double sampleRate = 48000.0;
constexpr int32_t blockSize = 512;
// 64 KiB for each atom buffer, header included.
constexpr std::size_t sequenceBytes = 1 << 16;

int failures = 0;

// Records the problem and carries on, so one run can list several; main turns a nonzero count into
// exit code 1.
void fail(const std::string& what)
{
    std::fprintf(stderr, "korvane-lv2-check: %s\n", what.c_str());
    ++failures;
}

// Gives each URI a number and back again, as the plug-in and lilv ask for through the two feature
// structs. Those structs hold this object's address, so it must stay in place while anything uses
// them.
class UridMap
{
public:
    LV2_URID map(const char* uri)
    {
        // A known URI gets its old number back. Numbers are index + 1, since 0 is reserved in LV2
        // for "no URID": the first URI mapped becomes 1.
        for (std::size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return static_cast<LV2_URID>(i + 1);
        uris.emplace_back(uri);
        return static_cast<LV2_URID>(uris.size());
    }
    const char* unmap(LV2_URID urid) const
    {
        // The pointer refers to a stored string and may be invalidated when a new URI is mapped,
        // so use it at once.
        return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
    }

    LV2_URID_Map mapFeature { this, [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*>(h)->map(uri); } };
    LV2_URID_Unmap unmapFeature { this, [](LV2_URID_Unmap_Handle h, LV2_URID urid) { return static_cast<UridMap*>(h)->unmap(urid); } };

private:
    std::vector<std::string> uris;
};

// Owns the lilv world. Declare it before the nodes and instances made from it, so that it is
// destroyed last. uri() returns a new node that the caller must free, which wrapping it in Node
// does.
struct World
{
    LilvWorld* world = lilv_world_new();
    ~World() { lilv_world_free(world); }
    LilvNode* uri(const std::string& text) const { return lilv_new_uri(world, text.c_str()); }
};

// Frees its node at the end of the scope; a null node, as from a failed lookup, is allowed. It
// must not be copied, because both copies would free the same node.
struct Node
{
    LilvNode* node;
    ~Node() { lilv_node_free(node); }
    operator const LilvNode*() const { return node; }
};

// The same text is the subject in the bundle and the key in Instance::reported, which is how
// reports are matched to table rows.
std::string parameterUri(const kv::ParamSpec& paramSpec) { return pluginUri + ":" + paramSpec.id; }

// What a host's generic controls take from the bundle: range, default and labelled values.
void checkChoices(const World& w)
{
    const Node minimum { w.uri(LILV_NS_LV2 "minimum") }, maximum { w.uri(LILV_NS_LV2 "maximum") },
        defaultValue { w.uri(LILV_NS_LV2 "default") }, scalePoint { w.uri(LILV_NS_LV2 "scalePoint") },
        value { w.uri(LILV_NS_RDF "value") }, label { w.uri(LILV_NS_RDFS "label") };
    int checked = 0;
    for (const auto& paramSpec : kv::specs)
    {
        if (!kv::isChoice(paramSpec))
            continue;
        ++checked;
        const std::string id = paramSpec.id;
        const Node param { w.uri(parameterUri(paramSpec)) };
        const auto names = kv::choiceNames(paramSpec);
        // Accepts both number types because Turtle reads 0 as an integer and 0.0 as a decimal. A
        // missing or non-numeric property gives NAN, which is unequal to everything and so fails
        // the comparisons below.
        const auto number = [&](const LilvNode* property) {
            const Node n { lilv_world_get(w.world, param, property, nullptr) };
            return n.node != nullptr && lilv_node_is_float(n) ? lilv_node_as_float(n)
                   : n.node != nullptr && lilv_node_is_int(n) ? static_cast<float>(lilv_node_as_int(n))
                                                              : NAN;
        };
        // Choices are numbered from 0, so three names need the range 0..2.
        if (number(minimum) != 0.0f || number(maximum) != static_cast<float>(names.size() - 1))
            fail(id + ": range " + std::to_string(number(minimum)) + ".." + std::to_string(number(maximum))
                 + ", not 0.." + std::to_string(names.size() - 1));
        if (number(defaultValue) != paramSpec.defaultValue)
            fail(id + ": default " + std::to_string(number(defaultValue)) + ", not "
                 + std::to_string(paramSpec.defaultValue));

        // Keyed by value, so the order in the bundle does not matter. Two points at one value
        // share an entry: points at 0, 1, 1 for three choices leave two entries and fail the size
        // comparison.
        std::map<float, std::string> points;
        LilvNodes* found = lilv_world_find_nodes(w.world, param, scalePoint, nullptr);
        LILV_FOREACH (nodes, i, found)
        {
            const LilvNode* point = lilv_nodes_get(found, i);
            const Node v { lilv_world_get(w.world, point, value, nullptr) };
            const Node l { lilv_world_get(w.world, point, label, nullptr) };
            if (v.node == nullptr || l.node == nullptr)
            {
                fail(id + ": a scale point without value or label");
                continue;
            }
            const float at = lilv_node_is_int(v) ? static_cast<float>(lilv_node_as_int(v)) : lilv_node_as_float(v);
            // Copies the label, which has to outlast the node l.
            points[at] = lilv_node_as_string(l);
        }
        lilv_nodes_free(found);

        bool right = points.size() == names.size();
        // count comes first because indexing a map would insert a missing key. Looking up floats
        // exactly works here, since small whole numbers have exact float values.
        for (std::size_t k = 0; right && k < names.size(); ++k)
            right = points.count(static_cast<float>(k)) == 1 && points[static_cast<float>(k)] == names[k];
        if (!right)
        {
            std::string seen;
            for (const auto& [at, text] : points)
                seen += " " + std::to_string(at) + "=\"" + text + "\"";
            fail(id + ": scale points" + seen + " are not the choices at 0, 1, 2, ...");
        }
    }
    // Guards the loop itself: if isChoice stopped recognising rows, the checks above would be
    // skipped without a word.
    if (checked != 24)
        fail("the table has " + std::to_string(checked) + " choice parameters, not 24");
}

// One running instance with its ports connected, reading what its output port reports.
class Instance
{
public:
    // Prepares the options and features, instantiates, connects each port to memory owned by this
    // object, then activates. If instantiation fails, instance stays null and the caller finds out
    // through valid().
    Instance(const LilvPlugin* p, const World& w, UridMap& m) : plugin(p), urids(m)
    {
        maxBlock = blockSize;
        // The options point at members of this object, so it must not move while the plug-in may
        // read them. They are filled in before instantiation, when the plug-in receives them.
        options[0] = { LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
                       urids.map(LV2_ATOM__Int), &maxBlock };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t),
                       urids.map(LV2_ATOM__Int), &minBlock };
        // The all-zero entry ends the option array, as the null pointer ends the feature list
        // below.
        options[2] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
        featureList = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };
        instance = lilv_plugin_instantiate(plugin, sampleRate, featureList.data());
        if (instance == nullptr)
            return;

        const Node audio { w.uri(LILV_NS_LV2 "AudioPort") }, atom { w.uri(LV2_ATOM__AtomPort) },
            output { w.uri(LILV_NS_LV2 "OutputPort") };
        const uint32_t ports = lilv_plugin_get_num_ports(plugin);
        // Both vectors get their final size before any port is connected; growing them later would
        // move storage that the plug-in has pointers to.
        controls.resize(ports, 0.0f);
        audioBuffers.resize(ports);
        for (uint32_t i = 0; i < ports; ++i)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
            if (lilv_port_is_a(plugin, port, audio))
            {
                audioBuffers[i].resize(blockSize);
                lilv_instance_connect_port(instance, i, audioBuffers[i].data());
            }
            else if (lilv_port_is_a(plugin, port, atom))
            {
                auto* buffer = lilv_port_is_a(plugin, port, output) ? &outBuffer : &inBuffer;
                // Elements of uint64_t give the 8-byte alignment that atoms need: 65536 / 8 = 8192
                // of them.
                buffer->resize(sequenceBytes / sizeof(uint64_t));
                lilv_instance_connect_port(instance, i, buffer->data());
            }
            else
            {
                // Other ports are treated as controls and hold the bundle's default, or 0 where it
                // states none. The default node belongs to the caller, hence the free.
                LilvNode* dflt = nullptr;
                lilv_port_get_range(plugin, port, &dflt, nullptr, nullptr);
                controls[i] = dflt != nullptr ? lilv_node_as_float(dflt) : 0.0f;
                lilv_node_free(dflt);
                lilv_instance_connect_port(instance, i, &controls[i]);
            }
        }
        lilv_instance_activate(instance);
    }

    ~Instance()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate(instance);
            lilv_instance_free(instance);
        }
    }

    bool valid() const { return instance != nullptr; }
    const LV2_Feature* const* features() const { return featureList.data(); }
    LilvInstance* get() const { return instance; }

    // Runs one block and records every parameter value reported in it.
    void run()
    {
        const auto* out = runBlock(blockSize);
        const LV2_URID object = urids.map(LV2_ATOM__Object), set = urids.map(LV2_PATCH__Set),
                       property = urids.map(LV2_PATCH__property), value = urids.map(LV2_PATCH__value),
                       urid = urids.map(LV2_ATOM__URID), floatType = urids.map(LV2_ATOM__Float);
        if (out->atom.type != sequenceType)
            return;
        LV2_ATOM_SEQUENCE_FOREACH (out, event)
        {
            if (event->body.type != object)
                continue;
            const auto* body = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
            if (body->body.otype != set)
                continue;
            const LV2_Atom* key = nullptr;
            const LV2_Atom* number = nullptr;
            lv2_atom_object_get(body, property, &key, value, &number, 0);
            if (key == nullptr || number == nullptr || key->type != urid || number->type != floatType)
                continue;
            if (const char* uri = urids.unmap(reinterpret_cast<const LV2_Atom_URID*>(key)->body))
                reported[uri] = reinterpret_cast<const LV2_Atom_Float*>(number)->body;
        }
    }

    // Runs blocks until every parameter has been reported (the announcement after activation comes
    // from the plug-in's message thread), for at most two seconds.
    void runUntilAllReported()
    {
        // Counts distinct URIs, so a parameter reported twice counts once. To wait for new
        // reports, clear reported first; a full map ends the loop at once. The limit is 200 rounds
        // with 10 ms of sleep each.
        for (int i = 0; i < 200 && reported.size() < kv::specs.size(); ++i)
        {
            run();
            if (reported.size() < kv::specs.size())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        run(); // and one more, for anything announced in between
    }

    // Runs one-sample blocks until the output carries its first event: the announcement the activation
    // posted has begun on the plug-in's message thread and may still be telling the other values. At most
    // two seconds.
    void runUntilAnnouncing()
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < end)
        {
            const auto* out = runBlock(1);
            if (out->atom.type == sequenceType && out->atom.size > sizeof(LV2_Atom_Sequence_Body))
                return;
        }
    }

    // The last value told for each parameter, by parameter URI. Public so that main can clear it
    // between steps.
    std::map<std::string, float> reported;

private:
    const LV2_Atom_Sequence* runBlock(uint32_t samples)
    {
        auto* in = reinterpret_cast<LV2_Atom_Sequence*>(inBuffer.data());
        in->atom.type = sequenceType;
        in->atom.size = sizeof(LV2_Atom_Sequence_Body);
        in->body = { 0, 0 };
        auto* out = reinterpret_cast<LV2_Atom_Sequence*>(outBuffer.data());
        out->atom.type = chunkType;
        out->atom.size = sequenceBytes - sizeof(LV2_Atom);
        lilv_instance_run(instance, samples);
        return out;
    }

    const LilvPlugin* plugin;
    UridMap& urids;
    const LV2_URID sequenceType = urids.map(LV2_ATOM__Sequence), chunkType = urids.map(LV2_ATOM__Chunk);
    int32_t maxBlock = blockSize, minBlock = 1;
    LV2_Options_Option options[3] {};
    LV2_Feature mapFeature { LV2_URID__map, &urids.mapFeature };
    LV2_Feature unmapFeature { LV2_URID__unmap, &urids.unmapFeature };
    LV2_Feature optionsFeature { LV2_OPTIONS__options, options };
    LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    std::vector<const LV2_Feature*> featureList;
    LilvInstance* instance = nullptr;
    std::vector<float> controls;
    std::vector<std::vector<float>> audioBuffers;
    std::vector<uint64_t> inBuffer, outBuffer;
};

// Every parameter reported, with the value of `values` (table order).
void expectReported(const Instance& instance, const kv::ParamValues& values, const std::string& when)
{
    // Missing and wrong values are counted apart, since a parameter that was never reported has no
    // value to compare.
    int missing = 0, wrong = 0;
    for (std::size_t i = 0; i < kv::specs.size(); ++i)
    {
        const auto& paramSpec = kv::specs[i];
        const auto it = instance.reported.find(parameterUri(paramSpec));
        if (it == instance.reported.end())
        {
            ++missing;
            continue;
        }
        // The tolerance follows the parameter's range: a span of 100 allows 0.001. Choices use a
        // width of 1, so neighbouring choices can never pass for each other.
        const double width = kv::isChoice(paramSpec) ? 1.0 : paramSpec.max - paramSpec.min;
        if (std::abs(it->second - values[i]) > 1.0e-5 * width)
        {
            // Names the first five only; the total comes after the loop. Eight wrong values give
            // five lines and one summary.
            if (++wrong <= 5)
                fail(when + ": " + paramSpec.id + " reported as " + std::to_string(it->second) + ", plays "
                     + std::to_string(values[i]));
        }
    }
    if (missing > 0)
        fail(when + ": " + std::to_string(missing) + " of " + std::to_string(kv::specs.size())
             + " parameters never reported");
    if (wrong > 0)
        fail(when + ": " + std::to_string(wrong) + " parameters reported with values other than those playing");
}

// Takes a zero-based program index and returns its values in table order, as expectReported
// compares them.
kv::ParamValues programValues(int program)
{
    return kv::valuesFromParams(kv::presets()[static_cast<std::size_t>(program)].params);
}

// Passed to lilv when a state is saved. Null with size 0 says there is no port value to store, so
// the saved state relies on what the plug-in itself writes.
const void* noPortValue(const char*, void*, uint32_t* size, uint32_t* type)
{
    *size = 0;
    *type = 0;
    return nullptr;
}

// Opens the plug-in's UI in a window of this host's, drives it for a second and closes it again. An X
// error on the way ends the process through Xlib's default handler, with its message.
int checkUi(const LilvPlugin* plugin, const World& w, UridMap& urids)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
    {
        fail("cannot open the display in DISPLAY");
        return 1;
    }
    const int screen = DefaultScreen(display);
    const Window parent = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 1120, 880, 0,
                                              BlackPixel(display, screen), BlackPixel(display, screen));
    XMapWindow(display, parent);
    XSync(display, False);

    Instance dsp(plugin, w, urids);
    LilvUIs* uis = lilv_plugin_get_uis(plugin);
    const LilvUI* ui = nullptr;
    const Node x11Type { w.uri(LV2_UI__X11UI) };
    LILV_FOREACH (uis, i, uis)
        if (lilv_ui_is_a(lilv_uis_get(uis, i), x11Type))
            ui = lilv_uis_get(uis, i);
    if (!dsp.valid() || ui == nullptr)
    {
        fail(dsp.valid() ? "the bundle has no X11 UI" : "the plug-in did not instantiate");
        lilv_uis_free(uis);
        return 1;
    }
    const std::string uiUri = lilv_node_as_uri(lilv_ui_get_uri(ui));
    char* binaryPath = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_binary_uri(ui)), nullptr);
    void* library = dlopen(binaryPath, RTLD_NOW | RTLD_LOCAL);
    lilv_free(binaryPath);
    const auto descriptorOf = library != nullptr
                                  ? reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(library, "lv2ui_descriptor"))
                                  : nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
    for (uint32_t i = 0; descriptorOf != nullptr && (descriptor = descriptorOf(i)) != nullptr; ++i)
        if (uiUri == descriptor->URI)
            break;
    if (descriptor == nullptr)
    {
        fail("cannot load the UI " + uiUri + (library == nullptr ? std::string(": ") + dlerror() : std::string()));
        lilv_uis_free(uis);
        return 1;
    }

    LV2_Feature parentFeature { LV2_UI__parent, reinterpret_cast<void*>(parent) };
    LV2_Feature instanceFeature { LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle(dsp.get()) };
    LV2_Feature mapFeature { LV2_URID__map, &urids.mapFeature };
    LV2_Feature unmapFeature { LV2_URID__unmap, &urids.unmapFeature };
    LV2_Feature idleFeature { LV2_UI__idleInterface, nullptr };
    const LV2_Feature* features[] = { &parentFeature, &instanceFeature, &mapFeature, &unmapFeature, &idleFeature, nullptr };
    LV2UI_Widget widget = nullptr;
    const auto write = [](LV2UI_Controller, uint32_t, uint32_t, uint32_t, const void*) {};
    const std::string bundlePath = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_bundle_uri(ui)), nullptr);
    LV2UI_Handle handle = descriptor->instantiate(descriptor, pluginUri.c_str(), bundlePath.c_str(), write, nullptr,
                                                  &widget, features);
    if (handle == nullptr || widget == nullptr)
        fail("the UI did not instantiate");
    else
    {
        const auto* idle = descriptor->extension_data != nullptr
                               ? static_cast<const LV2UI_Idle_Interface*>(descriptor->extension_data(LV2_UI__idleInterface))
                               : nullptr;
        for (int i = 0; i < 100; ++i)
        {
            dsp.run();
            if (idle != nullptr && idle->idle(handle) != 0)
                fail("the UI asked to be closed");
            XSync(display, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        descriptor->cleanup(handle);
        XSync(display, False);
        std::printf("LV2 UI: opened, drawn for a second and closed on a display without a window manager, "
                    "under Xlib's default error handler\n");
    }
    lilv_uis_free(uis);
    XDestroyWindow(display, parent);
    XCloseDisplay(display);
    // The UI's library stays loaded: the framework's threads may still be winding down.
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const bool ui = argc == 3 && std::strcmp(argv[1], "--ui") == 0;
    if (argc != 2 && !ui)
    {
        std::fprintf(stderr, "usage: korvane-lv2-check [--ui] path/to/Korvane.lv2\n");
        return 2;
    }
    std::string bundle = argv[ui ? 2 : 1];
    if (bundle.back() != '/')
        bundle += '/';

    World w;
    {
        const Node bundleUri { lilv_new_file_uri(w.world, nullptr, bundle.c_str()) };
        lilv_world_load_bundle(w.world, bundleUri);
    }
    const Node uri { w.uri(pluginUri) };
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(w.world), uri);
    if (plugin == nullptr)
    {
        fail("no plug-in " + pluginUri + " in " + bundle);
        return 1;
    }
    lilv_world_load_resource(w.world, uri);
    if (ui)
    {
        UridMap urids;
        return checkUi(plugin, w, urids);
    }

    checkChoices(w);
    if (failures == 0)
        std::printf("lilv: the 24 choice parameters have ranges 0..n-1 and scale points 0, 1, 2, ... with the choice names\n");

    UridMap urids;
    // Hosts scanning plug-ins free an instance right after creating it, before its first block. Every other
    // one here is freed as soon as its output carries a first value, while the plug-in's message thread is
    // still announcing the others (into the wrapper's value cache, which the cleanup destroys first). Each
    // is the only instance, so the library is loaded and unloaded each time.
    const auto freeInstance = [&](bool whileAnnouncing) {
        Instance instance(plugin, w, urids);
        if (!instance.valid())
            fail("the plug-in did not instantiate");
        else if (whileAnnouncing)
            instance.runUntilAnnouncing();
    };
    for (int i = 0; i < 20; ++i)
        freeInstance(i % 2 == 1);
    // Many times over with the library kept loaded (a use after free in the processor before it waited for
    // the message thread, in the wrapper's value cache before the entry point did).
    {
        Instance keeper(plugin, w, urids);
        for (int i = 0; i < 1000; ++i)
            freeInstance(i % 2 == 1);
    }

    const int before = failures;
    {
        Instance fresh(plugin, w, urids);
        if (!fresh.valid())
        {
            fail("the plug-in did not instantiate");
            return 1;
        }
        fresh.runUntilAllReported();
        expectReported(fresh, programValues(0), "after activation");

        // A factory preset, as a host's preset menu loads it.
        constexpr int program = 37;
        const Node preset { w.uri(pluginUri + ":preset" + std::to_string(program + 1)) };
        LilvState* state = lilv_state_new_from_world(w.world, &urids.mapFeature, preset);
        if (state == nullptr)
        {
            fail("no preset " + std::to_string(program + 1) + " in the bundle");
        }
        else
        {
            fresh.reported.clear();
            lilv_state_restore(state, fresh.get(), nullptr, nullptr, 0, fresh.features());
            lilv_state_free(state);
            fresh.runUntilAllReported();
            expectReported(fresh, programValues(program), "after loading preset " + std::to_string(program + 1));
        }

        // The state a host saves, restored into a new instance: values that did not change are told too.
        LilvState* saved = lilv_state_new_from_instance(plugin, fresh.get(), &urids.mapFeature, nullptr, nullptr,
                                                        nullptr, nullptr, noPortValue, nullptr,
                                                        LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, fresh.features());
        Instance restored(plugin, w, urids);
        restored.runUntilAllReported();
        restored.reported.clear();
        lilv_state_restore(saved, restored.get(), nullptr, nullptr, 0, restored.features());
        lilv_state_free(saved);
        restored.runUntilAllReported();
        expectReported(restored, programValues(program), "after a state restore");
    }
    if (failures == before)
        std::printf("lilv: the output reports all 86 values that play after activation, a preset and a state restore\n");
    return failures == 0 ? 0 : 1;
}

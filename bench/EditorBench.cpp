// The editor's SOUND page drawn with the software renderer: one refresh tick while nothing it shows
// changes (what an idle open editor costs 24 times a second), one tick while the level meter moves, one
// repaint of the whole window (what a host's full redraw costs), and one repaint after a page or size
// change, when the canvas's still layer is drawn again too.
#include "BenchSupport.h"
#include "ui/KorvaneEditor.h"
#include "support/ProcessorInternals.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
enum class Repaint { tick, tickWithSound, whole, afterChange };

void editorRepaint(benchmark::State& state, Repaint kind)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const int percent = static_cast<int>(state.range(0));
    {
        KorvaneProcessor processor;
        KorvaneEditor editor(processor);
        editor.setSize(1120 * percent / 100, 880 * percent / 100);
        editor.timerCallback();
        // Hosts and the standalone window hold the editor inside a window of their own.
        juce::Component window;
        window.setSize(editor.getWidth(), editor.getHeight());
        window.addAndMakeVisible(editor);
        // An opaque window's backing store, as the Linux windowing code keeps it.
        juce::Image image(juce::Image::RGB, editor.getWidth(), editor.getHeight(), true, juce::SoftwareImageType());
        for (auto _ : state)
        {
            if (kind == Repaint::afterChange)
            {
                editor.canvasImage = {};
                editor.logoMask = {};
            }
            if (kind == Repaint::tickWithSound)
                {
                auto& peak = KorvaneProcessorInternals { processor }.outputPeak();
                peak.store(peak.load() > 0.5f ? 0.3f : 0.9f);
            }
            if (kind == Repaint::tick || kind == Repaint::tickWithSound)
                editor.timerCallback();
            else
                editor.repaint();
            juce::Graphics g(image);
            window.paintEntireComponent(g, true);
            benchmark::DoNotOptimize(image.getPixelAt(10, 10));
        }
    }
    state.SetLabel("SOUND page at " + std::to_string(percent) + " %");
}
} // namespace

BENCHMARK_CAPTURE(editorRepaint, tick, Repaint::tick)->Arg(100)->Arg(150)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(editorRepaint, tickWithSound, Repaint::tickWithSound)->Arg(100)->Arg(150)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(editorRepaint, whole, Repaint::whole)->Arg(100)->Arg(150)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(editorRepaint, afterChange, Repaint::afterChange)->Arg(100)->Arg(150)->Unit(benchmark::kMillisecond);

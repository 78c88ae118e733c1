#pragma once

#include "Parameters.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <vector>

class KorvaneProcessor;

// The BROWSER page: finds, marks, loads and auditions the factory sounds.
class PresetBrowser : public juce::Component,
                      public juce::ListBoxModel
{
public:
    explicit PresetBrowser(KorvaneProcessor& processor);
    ~PresetBrowser() override;

    void refresh();
    void rebuild();
    void updateSelection();
    void loadSelected();
    void stopAudition();

    // A few words about how a sound plays, e.g. "Spectral / Arp / Motion / High-pass".
    static juce::String character(const kv::Params& params);

    // juce::ListBoxModel
    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemClicked(int row, const juce::MouseEvent& event) override;
    void listBoxItemDoubleClicked(int row, const juce::MouseEvent& event) override;
    void returnKeyPressed(int lastRow) override;
    void selectedRowsChanged(int lastRow) override;
    juce::String getNameForRow(int row) override;
    juce::String getTooltipForRow(int row) override;

    // juce::Component
    void paint(juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;

    // The list also takes F to flip the selected sound's favourite mark.
    class SoundList : public juce::ListBox
    {
    public:
        using juce::ListBox::ListBox;
        bool keyPressed(const juce::KeyPress& key) override;
        std::function<void()> onFavouriteKey;
    };

    // Public so the page's tests can drive and read the controls as a user would.
    KorvaneProcessor& processor;
    juce::TextEditor searchBox;
    juce::ComboBox categoryFilter;
    juce::ComboBox sortBox;
    SoundList list { "Factory sounds", this };
    juce::TextButton loadPresetButton { "LOAD PRESET" };
    juce::TextButton favouriteButton { "FAVOURITE" };
    juce::TextButton auditionButton { "HOLD TO AUDITION" };
    juce::ToggleButton favouritesOnlyToggle { "Favourites only" };
    juce::Label countLabel;
    juce::Label detailLabel;
    juce::Label currentLabel;
    std::vector<int> rows;
    std::array<bool, 240> favourites {};
    bool auditioning = false;

private:
    int selectedPreset() const;
    void toggleFavourite(int row);
    void auditionStateChanged();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PresetBrowser)
};

#pragma once

#include "editor/Palette.h"
#include "editor/TierLook.h"
#include "processor/TierProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace tier::test
{
/** The processor's parameter table and its undo manager without the rest of the processor, plus
    one parameter with a single choice. */
class ParameterHost : public juce::AudioProcessor
{
public:
    ParameterHost()
        : state (*this, &undo, "PARAMS", layout())
    {
    }

    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        auto l = TierProcessor::parameterLayout();
        l.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "single", 1 }, "Single",
                                                             juce::StringArray { "Only" }, 0));
        return l;
    }

    float value (const juce::String& id) const
    {
        auto* p = state.getParameter (id);
        return p->convertFrom0to1 (p->getValue());
    }
    void set (const juce::String& id, float v)
    {
        auto* p = state.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (v));
    }
    /** Writes what is waiting into the tree and forgets every undo step. */
    void clearHistory()
    {
        state.copyState();
        undo.clearUndoHistory();
    }

    const juce::String getName() const override { return "host"; }
    void prepareToPlay (double, int) override { }
    void releaseResources() override { }
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override { }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override { }
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override { }
    void getStateInformation (juce::MemoryBlock&) override { }
    void setStateInformation (const void*, int) override { }

    juce::UndoManager undo;
    juce::AudioProcessorValueTreeState state;
};

/** A window on the (virtual) desktop with the editor's look, for widgets placed in it. */
class TestWindow : public juce::Component
{
public:
    TestWindow (int w, int h)
    {
        setLookAndFeel (&look);
        setOpaque (true);
        setBounds (0, 0, w, h);
        addToDesktop (0);
        setVisible (true);
    }
    ~TestWindow() override
    {
        removeFromDesktop();
        setLookAndFeel (nullptr);
    }
    void paint (juce::Graphics& g) override { g.fillAll (palette::bg0); }

    TierLook look;
};

/** Mouse input through the window's peer, as the windowing system delivers it: hit-testing,
    enter and exit, clicks, drags, double-clicks and the wheel. Event times are its own clock. */
class Mouse
{
public:
    explicit Mouse (juce::Component& window)
        : window (window)
    {
    }

    /** Positions are in the coordinates of `in`. */
    void move (juce::Component& in, juce::Point<int> p) { send (in, p, {}); }
    void press (juce::Component& in, juce::Point<int> p, juce::ModifierKeys extra = {})
    {
        send (in, p, extra.withFlags (juce::ModifierKeys::leftButtonModifier));
    }
    void drag (juce::Component& in, juce::Point<int> p) { send (in, p, juce::ModifierKeys::leftButtonModifier); }
    void release (juce::Component& in, juce::Point<int> p) { send (in, p, {}); }
    void click (juce::Component& in, juce::Point<int> p, juce::ModifierKeys extra = {})
    {
        press (in, p, extra);
        release (in, p);
    }
    void wheel (juce::Component& in, juce::Point<int> p, float deltaY)
    {
        juce::MouseWheelDetails details { 0.0f, deltaY, false, false, false };
        time += step;
        peer().handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, at (in, p), time, details);
    }
    /** Lets the clock run on, e.g. so that two clicks are not a double-click. */
    void wait (juce::int64 ms) { time += ms; }

    juce::int64 step = 20; // ms between two events

private:
    juce::ComponentPeer& peer() { return *window.getPeer(); }
    juce::Point<float> at (juce::Component& in, juce::Point<int> p) { return window.getLocalPoint (&in, p).toFloat(); }
    void send (juce::Component& in, juce::Point<int> p, juce::ModifierKeys mods)
    {
        time += step;
        // The keys held come from the global state the window system keeps, not from the event.
        juce::ModifierKeys::currentModifiers = mods;
        peer().handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at (in, p), mods,
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                 time);
    }

    juce::Component& window;
    juce::int64 time = juce::Time::currentTimeMillis();
};

inline void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** Runs the message loop for `ms`, and on until `window` (when there is one) has refreshed itself
    at least twice since the call: a busy machine can hold a timer back well past its period. Gives
    up after ten seconds. */
template <typename Window> void pumpUntilRefreshed (const Window* window, int ms)
{
    const auto target = window != nullptr ? window->refreshes() + 2 : 0;
    pump (ms);
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    while (window != nullptr && window->refreshes() < target && juce::Time::getMillisecondCounter() < deadline)
        pump (10);
}

/** The open popup menu on the desktop, or nullptr; menus are driven through their accessibility
    handlers, as a screen reader would. */
inline juce::AccessibilityHandler* openMenu()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c != nullptr && c->isShowing())
            if (auto* h = c->getAccessibilityHandler();
                h != nullptr && h->getRole() == juce::AccessibilityRole::popupMenu)
                return h;
    return nullptr;
}

/** A menu's items (separators and headers left out). A long menu is laid out in columns and its
    items come in screen order. */
inline std::vector<juce::AccessibilityHandler*> menuItems (juce::AccessibilityHandler& menu)
{
    std::vector<juce::AccessibilityHandler*> items;
    for (auto* child : menu.getChildren())
        if (child->getRole() == juce::AccessibilityRole::menuItem)
            items.push_back (child);
    return items;
}
} // namespace tier::test

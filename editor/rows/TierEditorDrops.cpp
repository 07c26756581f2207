// The window as a file drop target. Kept apart from the rest of the window: it only routes files to
// the processor's loaders and shows where they would go.
#include "editor/TierEditor.h"
#include "editor/rows/FileDrop.h"

namespace tier
{
int TierEditor::dropTargetAt (int y) const
{
    // Off the TIERS page there are no rows to aim at: everything goes to the selected tier.
    if (settingsOpen || shownPage != 0)
        return view.selected;
    return filedrop::targetAt (y, view.selected);
}

bool TierEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    for (const auto& path : files)
    {
        const juce::File f (path);
        if (filedrop::isSample (f) || filedrop::isMidiClip (f) || filedrop::isPreset (f))
            return true;
    }
    return false;
}

void TierEditor::fileDragEnter (const juce::StringArray&, int x, int y)
{
    fileDragMove ({}, x, y);
}

void TierEditor::fileDragMove (const juce::StringArray&, int, int y)
{
    const int target = dropTargetAt (y);
    if (target == view.dropTarget)
        return;
    view.dropTarget = target;
    repaint();
}

void TierEditor::fileDragExit (const juce::StringArray&)
{
    view.dropTarget = filedrop::none;
    repaint();
}

void TierEditor::filesDropped (const juce::StringArray& files, int, int y)
{
    int target = dropTargetAt (y);
    view.dropTarget = filedrop::none;
    if (settingsOpen || shownPage != 0)
    {
        // The drop shows where it lands: the TIERS page.
        settingsOpen = false;
        settingsButton.setToggleState (false, juce::dontSendNotification);
        shownPage = 0;
        showPage();
        repaint();
        controller.setParameterValue ("mode", 0.0f);
    }

    int row = std::max (0, target);
    for (const auto& path : files)
    {
        const juce::File file (path);
        if (filedrop::isPreset (file))
        {
            // A preset replaces everything: what follows it in the list is not loaded over it.
            controller.loadPresetFile (file);
            break;
        }
        if (target == filedrop::guide || filedrop::isMidiClip (file))
        {
            controller.loadGuideFile (file);
            target = 0;
        }
        else if (filedrop::isSample (file) && row < 4)
        {
            controller.loadFile (row, file);
            selectTier (std::min (row, 3));
            ++row;
        }
    }
    repaint();
}
} // namespace tier

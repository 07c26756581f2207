/*
 * Puts the browser's menus, file dialogs and replace question on screen with JUCE's asynchronous
 * calls. These return at once and the answer arrives later through the callback, also when the
 * user cancels: 0 for a menu, an empty File for a file dialog, false for the question.
 */
#include "editor/browser/PresetDialogs.h"

namespace tier
{
void SystemPresetDialogs::showMenu (const juce::PopupMenu& menu, juce::Component& target,
                                    std::function<void (int)> chosen)
{
    // Works on a copy because showMenuAsync cannot be called on a const menu.
    juce::PopupMenu (menu).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&target), std::move (chosen));
}

void SystemPresetDialogs::chooseFile (const juce::String& title, const juce::File& initial, int flags,
                                      std::function<void (const juce::File&)> chosen)
{
    // Native where the platform has one, "*.tier" only, packages not browsed as folders.
    chooser = std::make_unique<juce::FileChooser> (title, initial, "*.tier", true, false, nullptr);
    // The chooser has to live until its callback has run, which is why a member holds it.
    chooser->launchAsync (flags,
                          [chosen = std::move (chosen)] (const juce::FileChooser& fc) { chosen (fc.getResult()); });
}

void SystemPresetDialogs::confirmReplace (const juce::File& file, std::function<void (bool)> answer)
{
    juce::AlertWindow::showOkCancelBox (
        juce::MessageBoxIconType::QuestionIcon, "Replace preset?",
        "\"" + file.getFileName() + "\" already exists. Replace it?", "Replace", "Cancel", nullptr,
        juce::ModalCallbackFunction::create ([answer = std::move (answer)] (int result) { answer (result != 0); }));
}

void SystemPresetDialogs::reveal (const juce::File& folder)
{
    folder.revealToUser();
}
} // namespace tier

#pragma once

#include "editor/TierEditor.h"
#include "processor/TierProcessor.h"

#include <memory>

namespace tier::test
{
/** Prepares p at 48 kHz in 512-frame blocks and opens its window, not yet on the desktop. */
inline TierEditor* openWindow (TierProcessor& p)
{
    TierProcessor::setEditorFactory (&createTierEditor);
    p.prepareToPlay (48000.0, 512);
    return dynamic_cast<TierEditor*> (p.createEditorIfNeeded());
}

/** Takes the window off the desktop, destroys it and uninstalls the window factory. */
inline void closeWindow (std::unique_ptr<TierEditor>& editor)
{
    if (editor != nullptr)
        editor->removeFromDesktop();
    editor.reset();
    TierProcessor::setEditorFactory (nullptr);
}
} // namespace tier::test

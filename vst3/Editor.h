// The VST 3 editor: the view createView("editor") hands out, over the
// platform's editor window. [UI thread, every call]
#pragma once

#include "editor/window/EditorWindow.h"
#include "vst3/EditorAbi.h"

namespace tw::vst3 {

// A new view with one reference (the caller's), or null when memory runs
// out. The view keeps a reference to owner (the controller) until its last
// release, and reads and edits through source and handler, which the owner
// provides.
PlugView* createEditorView(FUnknown* owner, editor::StateSource& source,
                           editor::EditHandler& handler);

}  // namespace tw::vst3

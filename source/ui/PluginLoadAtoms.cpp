// Linked into the plug-in binaries only (not the shared code): as the binary loads, before the
// framework's message thread opens its display, the window-manager atoms are made.
#include "DisplayAtoms.h"

namespace
{
[[maybe_unused]] const bool atomsMade = (makeWindowManagerAtoms(), true);
} // namespace

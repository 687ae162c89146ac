#pragma once

#include "result.h"

namespace host {

// Whether a window can be shown: the Qt platform that QT_QPA_PLATFORM names (X11 when it is
// unset, on Windows its own) is installed and its display answers within a second or two. Qt
// aborts the process when it cannot start its platform, and waits for ever on a display that
// does not answer, so the host asks first.
Result<> checkDisplay();

}  // namespace host

// The modal error message with the caption "Error" and a single OK button.
#pragma once
#include "platform/wide.h"

namespace platform {

// Shows `text` and waits until the user dismisses it.
void message_box(const wchar* text);

}  // namespace platform

#include "platform/win32/system.h"

namespace platform::win32 {

// Without a desktop (wine with no display) the call returns at once.
void message_box(const wchar* text) {
  MessageBoxW(nullptr, wide(text), L"Error", MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

void add_message_box_ops(ops_table* table) {
  table->message_box = message_box;
}

}  // namespace platform::win32

// The runtime start-up: keeps the process's arguments for the platform and
// returns the entry point's result, which the runtime hands to exit(); or,
// in a process that an exit started as the folder's sender, the sender's.
#include "launcher/sender_role.h"
#include "launcher/startup.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  platform::keep_process_arguments(argc, argv);
  int code = 0;
  if (run_as_sender(argc, argv, &code)) return code;
  return WinMain();
}

// The runtime start-up: keeps the process's arguments for the platform and
// returns the entry point's result, which the runtime hands to exit().
#include "launcher/startup.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  platform::keep_process_arguments(argc, argv);
  return WinMain();
}

// The start-up sequence: the launcher's entry point.
#pragma once

// Runs the whole start-up and the boot script; returns the exit code.
int WinMain();

// The exit handler: registered first thing at start-up and run once by
// exit(), whether the run got to its end or stopped early.
#pragma once

void exit_handler();

// The boot script: resource "SCRIPT"/1 of the executable's own image, an
// 8-byte header and a marshalled code object, enciphered as one buffer.
#pragma once
#include <cstdint>

// Stores the resource's size; false (size untouched) when it is missing.
bool boot_script_size(uint32_t* size);

// Copies the whole resource into `destination`, which holds at least the
// size that boot_script_size reported.
bool load_boot_script(void* destination);

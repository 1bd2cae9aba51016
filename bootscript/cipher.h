// The 16-byte repeating XOR cipher of the boot script and of stub.crypt.
#pragma once
#include <cstdint>

// Four 32-bit words; key byte k is byte (k mod 4), least significant first,
// of word (k div 4). A build setting, kept in read-only data.
extern const uint32_t cipher_key[4];

// XORs byte p of the buffer with key byte (p mod 16), in place. Enciphering
// and deciphering are the same operation.
void xor_crypt(void* buffer, uint32_t length);

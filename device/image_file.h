#pragma once
// Whole-file readers for firmware and motion-processor images: raw binary, or a C array
// initialiser in a text file.
//
// C-array text: every line that, once trimmed, starts with "0x" is split at "," (empty pieces
// dropped, pieces trimmed); each piece is an optional "0x"/"0X", one or more hex digits,
// optional u/U/l/L suffix letters, then blanks, and is stored as one byte (its low 8 bits).
// Other lines (declarations, braces, comments) are skipped. A piece of any other form, or a
// value wider than 32 bits, fails the whole file.
#include <cstdint>
#include <string>
#include <vector>

// The whole file in a buffer from os_malloc (release with freeBinaryFile); the size is stored
// through size when it is not null. An empty file gives a non-null buffer of size 0. Null on
// any failure (no message).
uint8_t* readBinaryFile(const char* path, uint32_t* size);
void freeBinaryFile(uint8_t* buffer);

// The bytes of a C-array text file in a new[] array (release with freeArrayFile); the size is
// stored through size when it is not null. An image without any byte line gives a non-null
// array of size 0. Null on failure, after one line on standard error.
uint8_t* readCArrayFile(const char* path, uint32_t* size);
void freeArrayFile(uint8_t* buffer);

// Parses a C-array text file into out (emptied first). False on failure, after one line on
// standard error.
bool parseCArrayText(const std::string& path, std::vector<uint8_t>& out);

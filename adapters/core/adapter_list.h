#pragma once
// What `--adapter=list` prints: the connected host adapters (for now only the Cheetahs).
#include <ostream>

// Writes the header lines, then one line per connected Cheetah, or "No host adapter connected.".
void listAdapters(std::ostream& out);

#pragma once

// Version text of the console programs.
extern const char* const kQuorixVersion;

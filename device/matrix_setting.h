#pragma once
// The mounting matrix as a configuration setting ("mmatrix=a b c d e f g h i"): the keys that name
// it, the scan of its nine numbers and the range every element must lie in.
#include <string>

// Whether the setting key names the mounting matrix: "mmatrix", "mounting_matrix", "matrix" or
// "mounting-matrix", in any case.
bool isMountingMatrixKey(const std::string& key);

// Nine floats separated by white space at the start of the value (a "%f" scan each); anything
// after the ninth is ignored. False when fewer than nine can be read.
bool scanMatrix(const std::string& value, float m[9]);

// Whether every element lies within [-1, 1]; NaN does not.
bool matrixInUnitRange(const float m[9]);

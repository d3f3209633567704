#pragma once
// Factory self-test trim codes of the motion sensors: a code c of 1..255 stands for the shift
// value floor(2620 * 1.01^(c - 1)) (2620 for code 1, 32804 for code 255); code 0 means the axis
// has no trim value (0).
#include <cstdint>

uint32_t qel_self_test_trim_value(uint8_t code);

#pragma once

// Headers nearly every test program includes, precompiled once for all of them. Only what is
// stable and heavy belongs here: a change to this file rebuilds every test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

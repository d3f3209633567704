// The module headers are usable from C: c_headers.c includes all of them and calls through.
#include <gtest/gtest.h>

#include <cstdint>

extern "C" int32_t qel_c_headers_probe(void);

TEST(ModuleHeaders, CompileAndLinkFromC)
{
    EXPECT_EQ(qel_c_headers_probe(), 3 + 3);
}

// The adapter exception family and the dummy adapter.
#include <gtest/gtest.h>

#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "adapters/core/dummy_adapter.h"
#include "adapters/core/host_adapter.h"
#include "mock_host_adapter.h"

namespace {

using qeltest::Raise;

// One adapter exception kind and the text its what() must return.
struct FamilyCase {
    Raise raise;
    const char* what;
};

const FamilyCase familyCases[] = {
    {Raise::Base, "HostAdapter: unspecified error"},
    {Raise::NotFound, "HostAdapter: not found"},
    {Raise::Open, "HostAdapter: open error"},
    {Raise::Transport, "HostAdapter: transport error"},
    {Raise::Config, "HostAdapter: config error"},
};

// Each kind must be catchable as HostAdapter::Except and must keep its own fixed message.
TEST(HostAdapterExceptions, EveryMemberIsCaughtAsTheBaseWithItsFixedText) {
    for (const FamilyCase& c : familyCases) {
        SCOPED_TRACE(qeltest::raiseName(c.raise));
        std::string text;
        try {
            qeltest::raise(c.raise);
        } catch (const HostAdapter::Except& e) {
            text = e.what();
        }
        EXPECT_EQ(text, c.what);
    }
}

TEST(HostAdapterExceptions, MembersAreDistinctSoCallersCanTellThemApart) {
    // A transport failure must not be caught as "not found" or "open error", and so on.
    const Raise members[] = {Raise::NotFound, Raise::Open, Raise::Transport, Raise::Config};
    for (Raise thrown : members) {
        SCOPED_TRACE(qeltest::raiseName(thrown));
        // Handlers are tried in order. Recording into a vector, rather than setting a flag, shows
        // which single handler caught the exception.
        std::vector<Raise> caughtAs;
        try {
            qeltest::raise(thrown);
        } catch (const HostAdapter::NotFoundExcept&) {
            caughtAs.push_back(Raise::NotFound);
        } catch (const HostAdapter::OpenExcept&) {
            caughtAs.push_back(Raise::Open);
        } catch (const HostAdapter::TransportExcept&) {
            caughtAs.push_back(Raise::Transport);
        } catch (const HostAdapter::ConfigExcept&) {
            caughtAs.push_back(Raise::Config);
        }
        // ASSERT stops the case when no handler matched, so caughtAs[0] is never read from an
        // empty vector.
        ASSERT_EQ(caughtAs.size(), 1u);
        EXPECT_EQ(caughtAs[0], thrown);
    }
}

TEST(HostAdapter, BaseSetOptionTakesNoKey) {
    qeltest::MockLog log;
    qeltest::MockHostAdapter adapter(log);  // does not override setOption
    // The base setOption refuses every key, even an empty one, by returning false.
    EXPECT_FALSE(adapter.setOption("speed", "400"));
    EXPECT_FALSE(adapter.setOption("", ""));
}

TEST(DummyAdapter, HasNoBusAndNoTransferSizes) {
    DummyAdapter dummy;
    // The dummy reports serif type 0 and zero transfer sizes, and refuses options just like the
    // base.
    EXPECT_EQ(dummy.serifType(), 0);
    EXPECT_EQ(dummy.maxReadSize(), 0u);
    EXPECT_EQ(dummy.maxWriteSize(), 0u);
    EXPECT_FALSE(dummy.setOption("speed", "400"));
    EXPECT_FALSE(dummy.setOption("port", "COM3"));
}

TEST(DummyAdapter, EveryOperationSucceedsWithoutTouchingTheBuffer) {
    DummyAdapter dummy;
    uint8_t buf[32];
    std::memset(buf, 0xA5, sizeof buf);
    // The 0xA5 fill and this copy let the test see that neither read nor write changes any byte.
    const std::vector<uint8_t> before(buf, buf + sizeof buf);

    EXPECT_NO_THROW(dummy.open());
    EXPECT_NO_THROW(dummy.readReg(0x10, buf, sizeof buf));
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + sizeof buf), before);
    EXPECT_NO_THROW(dummy.writeReg(0x10, buf, sizeof buf));
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + sizeof buf), before);
    EXPECT_NO_THROW(dummy.close());
    EXPECT_NO_THROW(dummy.close());  // harmless when not open
}

}  // namespace

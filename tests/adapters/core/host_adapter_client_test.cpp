// HostAdapterClient: opening once, the exception mapping, the SerifHal it keeps, closing on
// deletion, and the process-wide current adapter with its context-free access record.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "adapters/core/host_adapter_client.h"
#include "adapters/core/host_serif.h"
#include "adapters/core/serif_glue.h"
#include "mock_host_adapter.h"

namespace {

using qeltest::MockClient;
using qeltest::MockHostAdapter;
using qeltest::MockLog;
using qeltest::Raise;

// Each test starts and ends with no current adapter. The current adapter is process-wide, so one
// left by an earlier test would otherwise show up in the next.
class HostAdapterClientTest : public ::testing::Test {
protected:
    void SetUp() override { setCurrentHostAdapter(nullptr); }
    void TearDown() override { setCurrentHostAdapter(nullptr); }

    // A client over a new mock; the mock stays reachable through mock_ until the client deletes it.
    std::unique_ptr<MockClient> makeClient(MockLog& log) {
        auto adapter = std::make_unique<MockHostAdapter>(log);
        // The raw pointer is taken before the unique_ptr moves into the client, which then owns
        // the mock and later deletes it. mock_ must not be used once that client is gone, and each
        // later makeClient call overwrites it.
        mock_ = adapter.get();
        return std::make_unique<MockClient>(std::move(adapter));
    }

    // "<exception class>: <what>" of what open() threw, or "opened".
    static std::string openOutcome(HostAdapterClient& client) {
        // Handlers are tried in order. The client's own exceptions come first, then
        // HostAdapter::Except to spot an adapter exception that escaped unmapped, then
        // std::runtime_error, then anything else, so each outcome string names the first type that
        // matched.
        try {
            client.open();
            return "opened";
        } catch (const HostAdapterClient::NotFoundException& e) {
            return std::string("NotFoundException: ") + e.what();
        } catch (const HostAdapterClient::OpenException& e) {
            return std::string("OpenException: ") + e.what();
        } catch (const HostAdapterClient::ProtocolException& e) {
            return std::string("ProtocolException: ") + e.what();
        } catch (const HostAdapter::Except& e) {
            return std::string("leaked adapter exception: ") + e.what();
        } catch (const std::runtime_error& e) {
            return std::string("runtime_error: ") + e.what();
        } catch (...) {
            return "leaked non-standard exception";
        }
    }

    // Points at the mock most recently made by makeClient. The fixture never owns it.
    MockHostAdapter* mock_ = nullptr;
};

// Construction must not touch the bus: the log sums every open, close, read and write to prove
// there were no calls. The SerifHal is already wired to the glue functions, with the mock as its
// context.
TEST_F(HostAdapterClientTest, ConstructionFillsSerifAndMakesTheAdapterCurrentWithoutBusAccess) {
    MockLog log;
    auto client = makeClient(log);
    EXPECT_FALSE(client->opened());
    EXPECT_EQ(client->adapter(), mock_);
    EXPECT_EQ(getCurrentHostAdapter(), mock_);
    EXPECT_EQ(client->serif.context, mock_);
    EXPECT_EQ(client->serif.read_reg, &serif_read_reg);
    EXPECT_EQ(client->serif.write_reg, &serif_write_reg);
    EXPECT_EQ(client->serif.max_read_size, 16u);
    EXPECT_EQ(client->serif.max_write_size, 8u);
    EXPECT_EQ(client->serif.serif_type, static_cast<uint32_t>(SERIF_TYPE_SPI));
    EXPECT_EQ(log.opens + log.closes + log.reads + log.writes, 0);
}

TEST_F(HostAdapterClientTest, RefusesToBeBuiltWithoutAnAdapter) {
    // The constructor throws before anything becomes current, so the current adapter stays null.
    EXPECT_THROW(MockClient(nullptr), std::invalid_argument);
    EXPECT_EQ(getCurrentHostAdapter(), nullptr);
}

TEST_F(HostAdapterClientTest, OpenReachesTheAdapterOnlyOnce) {
    MockLog log;
    auto client = makeClient(log);
    client->open();
    client->open();
    client->open();
    EXPECT_TRUE(client->opened());
    // Only the first open() reaches the adapter. Later calls return without another adapter open,
    // and opened() stays true.
    EXPECT_EQ(log.opens, 1);
}

TEST_F(HostAdapterClientTest, SizesLearntWhileOpeningReachSerifAndHostSerif) {
    MockLog log;
    auto client = makeClient(log);
    // Sizes of 0 before opening and different ones after opening show that open() copies the sizes
    // into both serif and hostSerif again. It does not keep the values read at construction.
    mock_->maxRead = 0;
    mock_->maxWrite = 0;
    mock_->maxReadAfterOpen = 4096;
    mock_->maxWriteAfterOpen = 48;
    client->open();
    EXPECT_EQ(client->serif.max_read_size, 4096u);
    EXPECT_EQ(client->serif.max_write_size, 48u);
    EXPECT_EQ(client->hostSerif.max_read_size, 4096u);
    EXPECT_EQ(client->hostSerif.max_write_size, 48u);
}

// One row per failure the mock can raise from open(), with the exact text openOutcome must produce
// for it.
struct OpenFailureCase {
    Raise thrown;
    const char* outcome;
};

// NotFound and Open keep their own client exceptions. Transport, Config and the bare base all
// become ProtocolException. Anything outside the adapter family, standard or not, becomes a
// runtime_error with fixed text.
const OpenFailureCase openFailures[] = {
    {Raise::NotFound, "NotFoundException: Cannot find the device"},
    {Raise::Open, "OpenException: Cannot open the device"},
    {Raise::Transport, "ProtocolException: Cannot communicate with the device"},
    {Raise::Config, "ProtocolException: Cannot communicate with the device"},
    {Raise::Base, "ProtocolException: Cannot communicate with the device"},
    {Raise::StdError, "runtime_error: Unknown exception"},
    {Raise::PocoError, "runtime_error: Unknown exception"},
    {Raise::NonStd, "runtime_error: Unknown exception"},
};

TEST_F(HostAdapterClientTest, OpenFailuresBecomeTheClientsOwnExceptions) {
    // Each row gets a fresh log and client, so counts from one case cannot leak into the next.
    for (const OpenFailureCase& c : openFailures) {
        SCOPED_TRACE(qeltest::raiseName(c.thrown));
        MockLog log;
        auto client = makeClient(log);
        mock_->onOpen = c.thrown;
        EXPECT_EQ(openOutcome(*client), c.outcome);
        EXPECT_FALSE(client->opened());
        // Resetting inside the loop exercises the destructor of a client whose open() failed.
        client.reset();
        EXPECT_EQ(log.closes, 0) << "a client that never opened must not close its adapter";
        EXPECT_TRUE(log.destroyed);
    }
}

TEST_F(HostAdapterClientTest, ClientExceptionsAreNotPartOfTheAdapterFamily) {
    // Callers catching HostAdapter::Except must not swallow the client's reports.
    MockLog log;
    auto client = makeClient(log);
    mock_->onOpen = Raise::Transport;
    bool caughtAsAdapterFamily = false;
    bool caughtAsStd = false;
    try {
        client->open();
    } catch (const HostAdapter::Except&) {
        caughtAsAdapterFamily = true;
    } catch (const std::exception&) {
        caughtAsStd = true;
    }
    // The transport failure must escape as a std::exception but not as HostAdapter::Except. This
    // shows the client's exception types lie outside the adapter family.
    EXPECT_FALSE(caughtAsAdapterFamily);
    EXPECT_TRUE(caughtAsStd);
}

TEST_F(HostAdapterClientTest, DeletionClosesAnOpenedAdapterOnceThenDeletesIt) {
    MockLog log;
    auto client = makeClient(log);
    client->open();
    client.reset();
    // The adapter is closed only because the client was opened. It is closed once and then
    // deleted.
    EXPECT_EQ(log.closes, 1);
    EXPECT_TRUE(log.destroyed);
}

TEST_F(HostAdapterClientTest, DeletionSurvivesAnAdapterWhoseCloseThrows) {
    MockLog log;
    auto client = makeClient(log);
    client->open();
    // The close failure is armed only after a successful open, so the destructor really reaches
    // close. The destructor must swallow the throw, still delete the adapter and clear the current
    // adapter.
    mock_->onClose = Raise::Transport;
    client.reset();  // must not end the process
    EXPECT_EQ(log.closes, 1);
    EXPECT_TRUE(log.destroyed);
    EXPECT_EQ(getCurrentHostAdapter(), nullptr);
}

TEST_F(HostAdapterClientTest, TheLastConstructedClientsAdapterIsCurrentUntilAnyClientIsDeleted) {
    MockLog logA, logB;
    auto a = makeClient(logA);
    MockHostAdapter* adapterA = mock_;
    auto b = makeClient(logB);
    MockHostAdapter* adapterB = mock_;
    // Each construction overwrites the current adapter, so after two clients the second one's
    // adapter is current.
    EXPECT_EQ(getCurrentHostAdapter(), adapterB);
    a->open();  // opening does not change which adapter is current
    EXPECT_EQ(getCurrentHostAdapter(), adapterB);
    EXPECT_NE(adapterA, adapterB);

    a.reset();  // deleting any client clears the current adapter
    EXPECT_EQ(getCurrentHostAdapter(), nullptr);
    // The clearing is global, not tied to whether the deleted client owned the current adapter.
    // b's adapter is still alive but no longer current.
    EXPECT_FALSE(logB.destroyed);
}

TEST_F(HostAdapterClientTest, HostSerifRecordDescribesTheCurrentAdapter) {
    MockLog log;
    auto client = makeClient(log);
    mock_->busKind = HostAdapter::BUS_UART;
    client->open();
    // hostSerif functions take no adapter argument and act on whichever adapter is current, here
    // the mock made current at construction.
    const HostSerifHal& hs = client->hostSerif;
    EXPECT_EQ(hs.open, &host_serif_open);
    EXPECT_EQ(hs.close, &host_serif_close);
    EXPECT_EQ(hs.read_reg, &host_serif_read_reg);
    EXPECT_EQ(hs.write_reg, &host_serif_write_reg);
    EXPECT_EQ(hs.reserved, nullptr);
    EXPECT_EQ(hs.max_read_size, 16u);
    EXPECT_EQ(hs.max_write_size, 8u);
    EXPECT_EQ(hs.serif_type, 0u);  // a byte stream is not passed on as a bus kind

    uint8_t buf[3] = {};
    // A read through the record must reach the mock with the given register and fill the caller's
    // buffer.
    EXPECT_EQ(hs.read_reg(0x20, buf, 3), 0);
    EXPECT_EQ(log.lastReg, 0x20);
    EXPECT_EQ(buf[2], 0x22);
    EXPECT_EQ(hs.write_reg(0x21, buf, 1), 0);
    EXPECT_EQ(log.writes, 1);
    EXPECT_EQ(hs.close(), 0);
    EXPECT_EQ(hs.open(), 0);
    // The record's open and close also go to the current adapter. Opens therefore count 2,
    // including client->open(), and closes count 1.
    EXPECT_EQ(log.opens, 2);
    EXPECT_EQ(log.closes, 1);
}

TEST_F(HostAdapterClientTest, HostSerifFunctionsTurnEveryExceptionIntoMinusOne) {
    // Every failure kind, non-standard throws included, is armed on all four operations at once.
    for (Raise failure : qeltest::kEveryFailure) {
        SCOPED_TRACE(qeltest::raiseName(failure));
        MockLog log;
        auto client = makeClient(log);
        mock_->onOpen = failure;
        mock_->onClose = failure;
        mock_->onRead = failure;
        mock_->onWrite = failure;
        uint8_t buf[2] = {};
        EXPECT_EQ(host_serif_open(), -1);
        EXPECT_EQ(host_serif_close(), -1);
        EXPECT_EQ(host_serif_read_reg(1, buf, 2), -1);
        EXPECT_EQ(host_serif_write_reg(1, buf, 2), -1);
        // Each of the four calls reached the adapter once before it threw. So -1 comes from
        // catching the exception, not from skipping the call.
        EXPECT_EQ(log.opens + log.closes + log.reads + log.writes, 4);
    }
}

TEST_F(HostAdapterClientTest, HostSerifFunctionsAnswerMinusOneWithoutACurrentAdapter) {
    uint8_t buf[2] = {};
    EXPECT_EQ(host_serif_open(), -1);
    EXPECT_EQ(host_serif_close(), -1);
    EXPECT_EQ(host_serif_read_reg(1, buf, 2), -1);
    EXPECT_EQ(host_serif_write_reg(1, buf, 2), -1);
    // Even with no current adapter, the record still gets its function pointers, with sizes and
    // type left at zero.
    const HostSerifHal record = host_serif_from_current();
    EXPECT_EQ(record.max_read_size, 0u);
    EXPECT_EQ(record.max_write_size, 0u);
    EXPECT_EQ(record.serif_type, 0u);
    EXPECT_EQ(record.read_reg, &host_serif_read_reg);
}

// A repeated adapter option: the new client is built, then the one it replaces is deleted.
TEST_F(HostAdapterClientTest, ReplacingAClientLeavesNoPointerToTheDeletedAdapter) {
    MockLog oldLog, newLog;
    std::unique_ptr<HostAdapterClient> held = makeClient(oldLog);
    held->open();
    // The new client's constructor makes its adapter current. reset then deletes the old client,
    // whose destructor closes its adapter and clears the current adapter. The new adapter is left
    // alive but not current.
    held.reset(makeClient(newLog).release());  // new client first, then the old one goes
    // mock_ names the new client's adapter only until the next makeClient call.
    MockHostAdapter* fresh = mock_;

    EXPECT_TRUE(oldLog.destroyed);
    EXPECT_EQ(oldLog.closes, 1);
    EXPECT_FALSE(newLog.destroyed);
    EXPECT_EQ(getCurrentHostAdapter(), nullptr);

    // Opening the replacement finds no current adapter: its host-serif record is empty and its
    // functions answer -1, while its own SerifHal still reaches its own adapter.
    EXPECT_EQ(openOutcome(*held), "opened");
    EXPECT_EQ(newLog.opens, 1);
    // The host-serif record is filled at open from the current adapter, which is null here. It
    // gets zero sizes even though the client's own adapter exists.
    EXPECT_EQ(held->hostSerif.max_read_size, 0u);
    EXPECT_EQ(held->hostSerif.max_write_size, 0u);
    uint8_t buf[2] = {};
    EXPECT_EQ(held->hostSerif.read_reg(1, buf, 2), -1);
    EXPECT_EQ(held->hostSerif.open(), -1);
    // The SerifHal carries its adapter as context, so it keeps working without a current adapter.
    // The read lands in newLog and not in oldLog.
    EXPECT_EQ(held->serif.context, fresh);
    EXPECT_EQ(held->serif.read_reg(held->serif.context, 5, buf, 2), 0);
    EXPECT_EQ(newLog.reads, 1);
    EXPECT_EQ(oldLog.reads, 0);

    held.reset();
    EXPECT_EQ(newLog.closes, 1);
    EXPECT_TRUE(newLog.destroyed);
}

TEST(HostAdapterClientDummy, IsNamedDummyAndGivesAnEmptyBus) {
    // This test does not use the fixture, so it clears the current adapter itself.
    setCurrentHostAdapter(nullptr);
    {
        HostAdapterClientDummy client;
        EXPECT_STREQ(client.name(), "Dummy");
        EXPECT_EQ(getCurrentHostAdapter(), client.adapter());
        client.open();
        EXPECT_TRUE(client.opened());
        EXPECT_EQ(client.serif.max_read_size, 0u);
        EXPECT_EQ(client.serif.max_write_size, 0u);
        EXPECT_EQ(client.serif.serif_type, 0u);
        // The 0xA5 fill shows that read_reg returns 0 while leaving every byte unchanged.
        uint8_t buf[4] = {0xA5, 0xA5, 0xA5, 0xA5};
        EXPECT_EQ(client.serif.read_reg(client.serif.context, 0x10, buf, 4), 0);
        EXPECT_EQ(buf[0], 0xA5);
        EXPECT_EQ(buf[3], 0xA5);
        EXPECT_EQ(client.serif.write_reg(client.serif.context, 0x10, buf, 4), 0);
    }
    // Deleting the dummy client at the end of the scope clears the current adapter.
    EXPECT_EQ(getCurrentHostAdapter(), nullptr);
}

}  // namespace

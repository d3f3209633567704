// SensorEventsDispatcher: order, uniqueness, failures and changes of the list during delivery.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <future>
#include <stdexcept>
#include <thread>

#include "console/sensor_events_dispatcher.h"
#include "pipeline_support.h"

using namespace pipelinetest;

namespace {

// All three listeners append their names to one shared journal, so the order of calls across
// listeners can be checked. The members are public because the case lambdas reach them through a
// DispatcherTest reference.
class DispatcherTest : public ::testing::Test {
public:  // the case table below reaches the members through a reference
    std::vector<std::string> journal;
    std::mutex journalMutex;
    RecordingListener a{"a", &journal, &journalMutex};
    RecordingListener b{"b", &journal, &journalMutex};
    RecordingListener c{"c", &journal, &journalMutex};
    SensorEventsDispatcher dispatcher;

    using Journal = std::vector<std::string>;
};

TEST_F(DispatcherTest, CallsEachListenerOnceInRegistrationOrder) {
    struct Case {
        const char* name;
        std::function<void(DispatcherTest&)> registrations;
        Journal expected;
    };
    const Case cases[] = {
        {"three in order", [](DispatcherTest& t) {
             t.dispatcher.addListener(&t.c);
             t.dispatcher.addListener(&t.a);
             t.dispatcher.addListener(&t.b);
         }, {"c", "a", "b"}},
        {"added twice, delivered once", [](DispatcherTest& t) {
             t.dispatcher.addListener(&t.a);
             t.dispatcher.addListener(&t.b);
             // The second add of a is ignored, and a keeps its first place in the order.
             t.dispatcher.addListener(&t.a);
         }, {"a", "b"}},
        {"added twice, removed once", [](DispatcherTest& t) {
             t.dispatcher.addListener(&t.a);
             t.dispatcher.addListener(&t.a);
             t.dispatcher.addListener(&t.b);
             // A single remove drops a entirely, because the duplicate add was never stored.
             t.dispatcher.removeListener(&t.a);
         }, {"b"}},
        {"removed then added goes last", [](DispatcherTest& t) {
             t.dispatcher.addListener(&t.a);
             t.dispatcher.addListener(&t.b);
             t.dispatcher.removeListener(&t.a);
             // A listener added again after its removal goes to the end of the order.
             t.dispatcher.addListener(&t.a);
         }, {"b", "a"}},
        {"removing an absent or null listener", [](DispatcherTest& t) {
             t.dispatcher.addListener(&t.a);
             t.dispatcher.removeListener(&t.c);
             t.dispatcher.removeListener(nullptr);
             // Removing an absent or null listener changes nothing, and a null listener is never
             // called.
             t.dispatcher.addListener(nullptr);
         }, {"a"}},
        {"none registered", [](DispatcherTest&) {}, {}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Empties the dispatcher between cases; this relies on removing an absent listener being
        // harmless.
        for (RecordingListener* l : {&a, &b, &c}) {
            dispatcher.removeListener(l);
        }
        journal.clear();
        tc.registrations(*this);
        dispatcher.onSensorEvent(numberedEvent(1));
        EXPECT_EQ(journal, tc.expected);
    }
}

TEST_F(DispatcherTest, EveryListenerGetsTheSameIntactEvent) {
    dispatcher.addListener(&a);
    dispatcher.addListener(&b);
    for (uint64_t n = 0; n < 5; ++n) {
        dispatcher.onSensorEvent(numberedEvent(n));
    }
    const std::vector<uint64_t> expected{0, 1, 2, 3, 4};
    EXPECT_EQ(a.numbers(), expected);
    EXPECT_EQ(b.numbers(), expected);
    EXPECT_EQ(a.corrupted() + b.corrupted(), 0);
}

// A listener that changes the list from inside its own onSensorEvent.
TEST_F(DispatcherTest, ListenerMayChangeTheListDuringDelivery) {
    RecordingListener d{"d", &journal, &journalMutex};
    bool changed = false;
    // The flag confines the list changes to a's first call; later calls do nothing.
    a.action = [&](const SensorEvent&) {
        if (!changed) {
            changed = true;
            dispatcher.removeListener(&a);  // itself
            dispatcher.removeListener(&b);  // one not yet called
            dispatcher.addListener(&d);     // a new one
            // Adding c, which is already registered, keeps its place, so c is still called after a
            // in this delivery.
            dispatcher.addListener(&c);     // one already registered
        }
    };
    for (RecordingListener* l : {&a, &b, &c}) {
        dispatcher.addListener(l);
    }
    dispatcher.onSensorEvent(numberedEvent(1));
    // Removing the current listener does not end the walk. d, added during the walk, is not called
    // in the same delivery.
    EXPECT_EQ(journal, (Journal{"a", "c"})) << "b was removed before its turn; d comes next time";

    journal.clear();
    dispatcher.onSensorEvent(numberedEvent(2));
    // With a gone, the order is c, then d.
    EXPECT_EQ(journal, (Journal{"c", "d"}));
}

TEST_F(DispatcherTest, ListenerRemovedAndAddedBackDuringDeliveryIsCalledOnceLater) {
    bool changed = false;
    a.action = [&](const SensorEvent&) {
        if (!changed) {
            changed = true;
            dispatcher.removeListener(&b);
            // b is re-added at the end but skipped for this event, even though its new place comes
            // after c.
            dispatcher.addListener(&b);
        }
    };
    dispatcher.addListener(&a);
    dispatcher.addListener(&b);
    dispatcher.addListener(&c);
    dispatcher.onSensorEvent(numberedEvent(1));
    EXPECT_EQ(journal, (Journal{"a", "c"}));
    journal.clear();
    dispatcher.onSensorEvent(numberedEvent(2));
    // b now comes after c, because the re-add moved it to the end.
    EXPECT_EQ(journal, (Journal{"a", "c", "b"}));
}

TEST_F(DispatcherTest, NestedDeliveryFromAListener) {
    bool nested = false;
    a.action = [&](const SensorEvent&) {
        if (!nested) {
            nested = true;
            dispatcher.removeListener(&c);
            // The delivering thread may call onSensorEvent again from inside a listener, just as
            // it may add and remove listeners there.
            dispatcher.onSensorEvent(numberedEvent(2));  // a (no more nesting), b
        }
    };
    dispatcher.addListener(&a);
    dispatcher.addListener(&b);
    dispatcher.addListener(&c);
    dispatcher.onSensorEvent(numberedEvent(1));
    // Event 1 reaches a, which removes c and delivers event 2 to a and then b. Back in the outer
    // walk, b gets event 1, and c, now removed, is skipped. This gives a, a, b, b.
    EXPECT_EQ(journal, (Journal{"a", "a", "b", "b"}));
    EXPECT_EQ(b.numbers(), (std::vector<uint64_t>{2, 1}));
    EXPECT_EQ(c.count(), 0u);
}

TEST_F(DispatcherTest, ThrowingListenerLeavesTheCallAndReleasesTheMutex) {
    a.action = [](const SensorEvent& e) {
        if (e.timestamp == 1) {
            throw std::runtime_error("listener failed");
        }
    };
    dispatcher.addListener(&a);
    dispatcher.addListener(&b);
    EXPECT_THROW(dispatcher.onSensorEvent(numberedEvent(1)), std::runtime_error);

    // Another thread can take the mutex again.
    auto other = std::async(std::launch::async, [&] { dispatcher.addListener(&c); });
    // If the throw had left the dispatcher mutex held, the async addListener would block and the
    // wait would time out.
    ASSERT_EQ(other.wait_for(kWaitLimit), std::future_status::ready);

    // The walk was closed: a removal during the next delivery still works.
    a.action = [&](const SensorEvent&) { dispatcher.removeListener(&b); };
    journal.clear();
    dispatcher.onSensorEvent(numberedEvent(2));
    // The order is now a, b, c. a removes b before b's turn, so only a and c are called.
    EXPECT_EQ(journal, (Journal{"a", "c"}));
    journal.clear();
    dispatcher.onSensorEvent(numberedEvent(3));
    // b stays removed, and a's repeated removal of the absent b is harmless.
    EXPECT_EQ(journal, (Journal{"a", "c"}));
}

TEST_F(DispatcherTest, AddListenerWaitsForTheDeliveryInProgress) {
    // A closed gate holds a inside its onSensorEvent, so the delivery thread keeps the dispatcher
    // busy.
    Gate gate(false);
    a.gate = &gate;
    dispatcher.addListener(&a);
    std::thread delivery([&] { dispatcher.onSensorEvent(numberedEvent(1)); });
    // Once a has arrived at the gate, the delivery of event 1 is in progress on the other thread.
    ASSERT_TRUE(gate.waitArrivals(1));

    auto adder = std::async(std::launch::async, [&] { dispatcher.addListener(&b); });
    // For 50 ms the adder must stay blocked behind the delivery in progress.
    EXPECT_EQ(adder.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "addListener must wait for the dispatcher mutex";
    gate.open();
    delivery.join();
    ASSERT_EQ(adder.wait_for(kWaitLimit), std::future_status::ready);
    // b was registered only after event 1's walk had finished, so it never received event 1.
    EXPECT_EQ(b.count(), 0u) << "b registered after the event was delivered";
    dispatcher.onSensorEvent(numberedEvent(2));
    EXPECT_EQ(b.numbers(), (std::vector<uint64_t>{2}));
}

// A batch goes through in one call: a change of the list made during event n holds from event
// n + 1 on, and a throw ends the call at the event it came from. The count of begun deliveries
// already takes an event in when its listeners are called.
TEST_F(DispatcherTest, BatchSeesListChangesFromTheNextEventAndStopsAtAThrow) {
    RecordingListener d{"d", &journal, &journalMutex};
    // The counter starts at 99 to show that onSensorEvents adds to it rather than resetting it.
    std::atomic<uint64_t> begun{99};
    std::vector<uint64_t> begunSeen;  // by c, at each event
    c.action = [&](const SensorEvent&) { begunSeen.push_back(begun.load()); };
    a.action = [&](const SensorEvent& e) {
        if (e.timestamp == 1) {
            dispatcher.removeListener(&b);  // not yet called for event 1
            dispatcher.addListener(&d);     // first sees event 2
        } else if (e.timestamp == 2) {
            dispatcher.removeListener(&a);  // itself
            dispatcher.addListener(&b);     // back, after d
        } else if (e.timestamp == 4) {
            throw std::runtime_error("listener failed");
        }
    };
    for (RecordingListener* l : {&a, &b, &c}) {
        dispatcher.addListener(l);
    }
    const SensorEvent events[] = {numberedEvent(1), numberedEvent(2), numberedEvent(3)};
    // Event 1 goes to a, which removes b and adds d, and then to c. Event 2 goes to a, which
    // removes itself and re-adds b after d, then to c and d. Event 3 goes to c, d and b.
    dispatcher.onSensorEvents(events, 3, begun);
    // 99 plus three begun deliveries gives 102. c's samples of 100, 101 and 102 show that each
    // event is counted before its listeners run.
    EXPECT_EQ(begun.load(), 102u);
    EXPECT_EQ(begunSeen, (std::vector<uint64_t>{100, 101, 102}));
    EXPECT_EQ(journal, (Journal{"a", "c", "a", "c", "d", "c", "d", "b"}));
    EXPECT_EQ(b.numbers(), (std::vector<uint64_t>{3}));
    EXPECT_EQ(d.numbers(), (std::vector<uint64_t>{2, 3}));

    dispatcher.addListener(&a);  // last now: c, d, b, a
    journal.clear();
    const SensorEvent more[] = {numberedEvent(4), numberedEvent(5)};
    begun = 0;
    // Event 4 reaches c, d, b and a, and a throws. The call ends there, so event 5 is never
    // delivered.
    EXPECT_THROW(dispatcher.onSensorEvents(more, 2, begun), std::runtime_error);
    EXPECT_EQ(begun.load(), 1u) << "event 4's delivery had begun and was ended by the throw";
    EXPECT_EQ(journal, (Journal{"c", "d", "b", "a"}));
    EXPECT_EQ(c.numbers(), (std::vector<uint64_t>{1, 2, 3, 4})) << "event 5 was not handed over";

    // The walk was closed and the mutex released: another thread gets it.
    auto other = std::async(std::launch::async, [&] { dispatcher.removeListener(&a); });
    ASSERT_EQ(other.wait_for(kWaitLimit), std::future_status::ready);
    journal.clear();
    // more + 1 is event 5 alone. a was removed by the other thread, so the order is c, d, b.
    dispatcher.onSensorEvents(more + 1, 1, begun);
    EXPECT_EQ(journal, (Journal{"c", "d", "b"}));
}

}  // namespace

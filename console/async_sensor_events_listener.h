#pragma once
// Decoupling stage of the event pipeline. The device side (a poller's thread, holding the device
// lock) only copies each event into a bounded queue; a delivery thread of its own hands the
// queued events, one at a time and in arrival order, to a single target listener. Producers
// take no lock to queue an event (unless a probe is set) and never wait for the delivery thread
// to take or deliver events: a producer that wakes it takes the mutex of its sleep, which the
// thread holds only for its last two looks before its wait and on its way out of it (no call of
// its own, no system call).
//
// The queue holds at most capacity events besides the one being delivered: an event counts as
// queued from its push until its delivery begins, also once the delivery thread has taken it off
// with the ones behind it, and the sizes the probe is given count the same way.
//
// The delivery thread sleeps only when the queue is empty. It is woken only while it sleeps, and
// during a poll (between onPollBegin and onPollEnd, called by the data poller) not at each event
// but once, when the poll ends: a poll that brings many events costs one wake-up. A delivery thread whose sleeps have
// become shorter than a sleep and a wake-up cost (events pushed one by one, outside polls, as
// fast as it takes them) watches the queue for a few tens of microseconds before it sleeps again.
#include <atomic>
#include <memory>

#include "console/device_poller.h"
#include "device/sensor_events_listener.h"

class AsyncSensorEventsListener : public SensorEventsListener, public PollBatchListener {
public:
    // Observer of the queue depth (the probe command).
    class ProbeListener {
    public:
        // Called for every incoming event, also one that is then dropped, with the queue size
        // before the event is added (0 to capacity). An event given capacity is dropped; one given
        // less is queued, but for one moment: while the probe is being set, a producer that found
        // no probe just before may fill the queue without the mutex, and an event then given a
        // size below capacity is dropped all the same. Runs on the producer's thread under the
        // queue mutex (while a probe is set, the producers take turns under it).
        virtual void onEventPushed(int queueSize) = 0;
        // Called when the delivery of the oldest event is about to begin, with the queue size
        // before its removal (1 to capacity). Runs on the delivery thread, outside the queue mutex
        // (the producer is not held up by what the probe does).
        virtual void onEventPopped(int queueSize) = 0;

    protected:
        ~ProbeListener() = default;
    };

    // At most capacity events wait in the queue; the delivery thread is not started.
    explicit AsyncSensorEventsListener(int capacity);
    // Stops a running delivery thread; events still queued are discarded, not delivered.
    ~AsyncSensorEventsListener() override;

    AsyncSensorEventsListener(const AsyncSensorEventsListener&) = delete;
    AsyncSensorEventsListener& operator=(const AsyncSensorEventsListener&) = delete;

    // Queues a copy of e and returns at once; when the queue is full the event is dropped
    // silently. Inside a poll the delivery thread sees it when the poll ends.
    void onSensorEvent(const SensorEvent& e) override;

    // A poll begins: events queued from now on wait for its end before the delivery thread is
    // woken. Polls may nest (each begin has its end); the wake-up comes at the outermost end.
    void onPollBegin() override;
    // The poll has ended: wakes the delivery thread when it waits and events are queued.
    void onPollEnd() override;

    // Stops the delivery thread when it runs, stores target and restarts the thread when it ran
    // and target is not null. Queued events stay queued. Never throws, also with a full queue.
    void setListener(SensorEventsListener* target);
    // Starts the delivery thread on POCO's default thread pool; does nothing without a target
    // or when it already runs.
    void start();
    // Null removes the probe.
    void setProbeListener(ProbeListener* p);

    // For tests of the delivery thread's sleep: when set, a delivery thread calls it each time it
    // has announced its sleep and found the queue empty, right before it takes the mutex of its
    // wait; an event queued meanwhile must still wake it. Applies to every instance; null unless a
    // test sets it.
    static std::atomic<void (*)()> sleepHookForTests;

    // Steps of the queue at which stepHookForTests is called: those of the hand-over of the claim
    // (the first thread that pushes owns it and claims without a compare-and-swap; the first other
    // thread that pushes takes it back), and the read of the queue's size.
    enum class TestStep {
        // The owner has found that it owns the claim and has not yet announced its push.
        ownerFoundItOwns,
        // The owner has announced its push, seen that it still owns the claim and read the
        // position it claims, and has not yet claimed it.
        ownerClaiming,
        // A thread taking the claim back has found the owner's push under way and waits for its
        // end (called at each look).
        takerWaitsForOwner,
        // A thread reading the queue's size (for the probe, or at the end of a poll) has read how
        // far the delivery has gone and not yet how far the claims have.
        sizeBetweenReads,
    };
    // For tests that hold a thread at one of the steps above: when set, called on the thread at
    // each of them. Applies to every instance; null unless a test sets it.
    static std::atomic<void (*)(TestStep)> stepHookForTests;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/*
 * Holds the objects through which a machine reports what happened: finished progresses, and events
 * that travel from a source to passive listeners. fire() puts an event into the queue of each
 * registered listener that asked for its type, and GetEvent() waits on that queue and hands the
 * event out. The source's mutex guards its listener list, the listeners' fields and the remembered
 * final state. Ownership moves by reference counts: a queue entry holds one reference, which
 * passes to the caller of GetEvent(). A listener must be registered before it can receive
 * anything.
 */
#pragma once
// The runtime's progress and event objects: the progress of an operation
// that has already ended, the state-change and runtime-error events, the
// passive listeners and the event source that queues each event for the
// listeners of its type. The console and the machine (KrelObjects.cpp) make
// and fire them.

#include "KrelObject.h"
#include "KrelRuntime.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// There is no running phase to observe: the result is fixed when done() makes the object, so
// completion is reported at once and waiting does not block.
class KrelProgress final : public KrelObject<IProgress> {
public:
    // A progress of an operation that has already ended.
    static KrelProgress* done(
        KrelHresult code, const std::string& component = {}, const std::string& text = {})
    {
        // The new object starts with one reference, which goes to the caller of done(). An error
        // object is made just for a failed code, so a successful progress keeps mError null.
        auto* p = new KrelProgress;
        p->mCode = code;
        if (krelFailed(code))
            p->mError = krelNewErrorInfo(code, component, text);
        return p;
    }
    KrelHresult get_Completed(KrelBool* completed) override
    {
        // A nonzero result of krelEnter is a failure scripted for this call. It is recorded as the
        // error and returned before the out-parameter is touched; the other methods with this
        // opening work the same way.
        if (KrelHresult hr = krelEnter("IProgress::get_Completed"))
            return krelSetError(hr, "Progress", "scripted failure");
        return krelOutValue<KrelBool>(1, completed);
    }
    KrelHresult get_ResultCode(int32_t* code) override
    {
        if (KrelHresult hr = krelEnter("IProgress::get_ResultCode"))
            return krelSetError(hr, "Progress", "scripted failure");
        return krelOutValue<int32_t>(mCode, code);
    }
    KrelHresult get_ErrorInfo(IVirtualBoxErrorInfo** info) override
    {
        if (KrelHresult hr = krelEnter("IProgress::get_ErrorInfo"))
            return krelSetError(hr, "Progress", "scripted failure");
        // For a successful operation this succeeds too and hands out null, so the caller must test
        // the pointer as well as the result.
        return krelOut(mError, info);
    }
    KrelHresult WaitForCompletion(int32_t timeoutMs) override
    {
        // The timeout goes into the call's arguments for krelEnter and has no other effect.
        if (KrelHresult hr = krelEnter("IProgress::WaitForCompletion", std::to_string(timeoutMs)))
            return krelSetError(hr, "Progress", "scripted failure");
        return KREL_S_OK;
    }

protected:
    ~KrelProgress() override
    {
        if (mError)
            mError->Release();
    }

private:
    KrelHresult mCode = KREL_S_OK;
    // Owned: holds the reference from krelNewErrorInfo until the destructor releases it.
    IVirtualBoxErrorInfo* mError = nullptr;
};

class KrelStateEvent final : public KrelObject<IStateChangedEvent> {
public:
    explicit KrelStateEvent(uint32_t state)
        : mState(state)
    {
    }
    KrelHresult get_Type(uint32_t* type) override
    {
        if (KrelHresult hr = krelEnter("IEvent::get_Type"))
            return krelSetError(hr, "Event", "scripted failure");
        return krelOutValue<uint32_t>(KREL_EVENT_STATE_CHANGED, type);
    }
    // Does not pass through krelEnter, so no failure can be scripted for it.
    KrelHresult get_Waitable(KrelBool* waitable) override { return krelOutValue<KrelBool>(0, waitable); }
    KrelHresult get_State(uint32_t* state) override
    {
        if (KrelHresult hr = krelEnter("IStateChangedEvent::get_State"))
            return krelSetError(hr, "Event", "scripted failure");
        return krelOutValue(mState, state);
    }

protected:
    void* queryExtra(const KrelIid& iid) override
    {
        // The hook runs before the identifier is compared, so a query for another interface
        // reaches it too. On a scripted failure the null result makes QueryInterface return
        // KREL_E_NOINTERFACE; the scripted code is passed to krelSetError alone.
        if (KrelHresult hr = krelEnter("IEvent::QueryInterface(StateChanged)"))
            return (krelSetError(hr, "Event", "scripted failure"), nullptr);
        // The cast comes before the conversion to void*, so that the pointer is the one a caller
        // expects when it casts back to IStateChangedEvent. QueryInterface adds the reference.
        return iid == KREL_IID_STATE_CHANGED_EVENT ? static_cast<IStateChangedEvent*>(this) : nullptr;
    }

private:
    uint32_t mState;
};

// Carries the error's identifier and text as fixed at construction; the strings are copied out
// anew on each request, so the event can sit in several queues at once.
class KrelRuntimeErrorEvent final : public KrelObject<IRuntimeErrorEvent> {
public:
    KrelRuntimeErrorEvent(bool fatal, std::string id, std::string message)
        : mFatal(fatal)
        , mId(std::move(id))
        , mMessage(std::move(message))
    {
    }
    KrelHresult get_Type(uint32_t* type) override
    {
        if (KrelHresult hr = krelEnter("IEvent::get_Type"))
            return krelSetError(hr, "Event", "scripted failure");
        return krelOutValue<uint32_t>(KREL_EVENT_RUNTIME_ERROR, type);
    }
    KrelHresult get_Waitable(KrelBool* waitable) override { return krelOutValue<KrelBool>(0, waitable); }
    KrelHresult get_Fatal(KrelBool* fatal) override { return krelOutValue<KrelBool>(mFatal, fatal); }
    KrelHresult get_Id(KrelBstr* id) override
    {
        if (KrelHresult hr = krelEnter("IRuntimeErrorEvent::get_Id"))
            return krelSetError(hr, "Event", "scripted failure");
        return krelOutString(mId, id);
    }
    KrelHresult get_Message(KrelBstr* message) override { return krelOutString(mMessage, message); }

protected:
    // Follows the same rule as the state event: a scripted failure shows up to the caller as a
    // missing interface.
    void* queryExtra(const KrelIid& iid) override
    {
        if (KrelHresult hr = krelEnter("IEvent::QueryInterface(RuntimeError)"))
            return (krelSetError(hr, "Event", "scripted failure"), nullptr);
        return iid == KREL_IID_RUNTIME_ERROR_EVENT ? static_cast<IRuntimeErrorEvent*>(this) : nullptr;
    }

private:
    bool mFatal;
    std::string mId;
    std::string mMessage;
};

// A passive mailbox without methods of its own. The event source reads and writes its fields under
// the source's mutex.
class KrelListener final : public KrelObject<IEventListener> {
public:
    std::set<uint32_t> types;
    std::deque<IEvent*> queue; // one reference each
    bool registered = false;

protected:
    ~KrelListener() override
    {
        // Events that were queued but not fetched still hold a reference each, which is given back
        // here.
        for (IEvent* e : queue)
            e->Release();
    }
};

class KrelEventSource final : public KrelObject<IEventSource> {
public:
    KrelHresult CreateListener(IEventListener** listener) override
    {
        if (KrelHresult hr = krelEnter("IEventSource::CreateListener"))
            return krelSetError(hr, "EventSource", "scripted failure");
        // The listener's initial reference belongs to the caller; the source takes its own at
        // registration.
        if (!listener)
            return KREL_E_POINTER;
        *listener = new KrelListener;
        return KREL_S_OK;
    }

    KrelHresult RegisterListener(
        IEventListener* listener, uint32_t typeCount, const uint32_t* types, KrelBool active) override
    {
        std::string args = active ? "active" : "passive";
        // The arguments are put together before the checks below, so the loop itself has to cope
        // with a null type list.
        for (uint32_t i = 0; i < typeCount && types; ++i) {
            // Appended in two steps: g++ 12 at -O3 warns of an overlap
            // (-Wrestrict) that " " + std::to_string(...) does not have.
            args += ' ';
            args += std::to_string(types[i]);
        }
        if (KrelHresult hr = krelEnter("IEventSource::RegisterListener", args))
            return krelSetError(hr, "EventSource", "scripted failure");
        // Gives null both for a null pointer and for a listener that CreateListener did not make;
        // neither has a queue to fill.
        auto* l = dynamic_cast<KrelListener*>(listener);
        if (!l || (typeCount && !types))
            return krelSetError(KREL_E_INVALIDARG, "EventSource", "Invalid listener or type list");
        if (active)
            return krelSetError(KREL_E_NOTIMPL, "EventSource", "Only passive listeners are supported");
        std::lock_guard lock(mMutex);
        if (l->registered)
            return krelSetError(KREL_E_INVALIDARG, "EventSource", "Listener already registered");
        // A set, so a type named twice still delivers each event once.
        l->types.insert(types, types + typeCount);
        l->registered = true;
        // The source's own reference, given back by UnregisterListener or by the source's
        // destructor.
        l->AddRef();
        mListeners.push_back(l);
        // A listener that comes after the machine has ended learns its final
        // state at once instead of waiting for an event that has passed.
        if (mFinalState && l->types.contains(KREL_EVENT_STATE_CHANGED))
            l->queue.push_back(new KrelStateEvent(mFinalState));
        return KREL_S_OK;
    }

    KrelHresult UnregisterListener(IEventListener* listener) override
    {
        if (KrelHresult hr = krelEnter("IEventSource::UnregisterListener"))
            return krelSetError(hr, "EventSource", "scripted failure");
        KrelListener* l = nullptr;
        {
            std::lock_guard lock(mMutex);
            auto it = std::find(mListeners.begin(), mListeners.end(), listener);
            if (it == mListeners.end())
                return krelSetError(KREL_E_OBJECT_NOT_FOUND, "EventSource", "Listener was never registered");
            l = *it;
            mListeners.erase(it);
            // Clearing the flag before waking the waiters lets a GetEvent that is blocked on this
            // listener see the change and return.
            l->registered = false;
        }
        mCond.notify_all();
        // Drops the source's reference, after the last use of the pointer here.
        l->Release();
        return KREL_S_OK;
    }

    // Success with a null event means that the time ran out or the listener was unregistered while
    // waiting. A negative timeout waits without limit, and 0 just looks into the queue.
    KrelHresult GetEvent(IEventListener* listener, int32_t timeoutMs, IEvent** event) override
    {
        if (KrelHresult hr = krelEnter("IEventSource::GetEvent", std::to_string(timeoutMs)))
            return krelSetError(hr, "EventSource", "scripted failure");
        if (!event)
            return KREL_E_POINTER;
        *event = nullptr;
        auto* l = dynamic_cast<KrelListener*>(listener);
        std::unique_lock lock(mMutex);
        if (!l || !l->registered)
            return krelSetError(KREL_E_OBJECT_NOT_FOUND, "EventSource", "Listener was never registered");
        // Waiters of different listeners share one condition variable, so a wake-up may be meant
        // for another listener; the predicate sends such a waiter back to sleep.
        auto ready = [&] { return !l->queue.empty() || !l->registered; };
        if (timeoutMs < 0)
            mCond.wait(lock, ready);
        else
            mCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
        if (l->queue.empty())
            return KREL_S_OK;
        *event = l->queue.front();
        // The queue's reference passes to the caller, hence no AddRef and no Release here.
        l->queue.pop_front();
        return KREL_S_OK;
    }

    KrelHresult EventProcessed(IEventListener*, IEvent*) override
    {
        if (KrelHresult hr = krelEnter("IEventSource::EventProcessed"))
            return krelSetError(hr, "EventSource", "scripted failure");
        return KREL_S_OK;
    }

    // Delivers event (one reference, taken over) to every listener of its type.
    void fire(IEvent* event, uint32_t type)
    {
        {
            std::lock_guard lock(mMutex);
            for (KrelListener* l : mListeners) {
                if (l->types.contains(type)) {
                    // One reference per queue, so that each receiver can release the event
                    // independently of the others.
                    event->AddRef();
                    l->queue.push_back(event);
                }
            }
        }
        // Wakes all waiters because the source cannot tell which of them waits for a listener that
        // got the event. The creator's reference is dropped next, which deletes an event that
        // nobody subscribed to.
        mCond.notify_all();
        event->Release();
    }

    // The machine ended in state (0: it runs again).
    void setFinalState(uint32_t state)
    {
        std::lock_guard lock(mMutex);
        mFinalState = state;
    }

protected:
    ~KrelEventSource() override
    {
        for (KrelListener* l : mListeners)
            l->Release();
    }

private:
    std::mutex mMutex;
    std::condition_variable mCond;
    std::vector<KrelListener*> mListeners; // one reference each
    // 0 while no end is recorded. Otherwise RegisterListener queues a state event with this value
    // for a new listener of state changes.
    uint32_t mFinalState = 0;
};

#ifndef MESSAGING_WAITEVENT_H
#define MESSAGING_WAITEVENT_H

// The handle that the library's threads wait on (CThreadBase::WaitForEvents),
// and CWaitEvent, a manual-reset event over an eventfd that other threads
// signal.
//
// A handle's revents and pending are written only by the one thread that
// waits on it; other threads only signal events.

#include <atomic>

struct tagLINUX_EVENT_HANDLE
{
    int fd;                 // the descriptor that is polled
    unsigned int events;    // poll interest; only the low 16 bits reach poll
    unsigned short revents; // result of the last wait that reported it; the consumer clears it
    unsigned short pending; // seen by a wait but not yet reported; the next wait reports it
};

// Holds the handle of an event; the subclass owns and frees it.
class CSEventBase
{
public:
    CSEventBase() = default;
    virtual ~CSEventBase();

    CSEventBase(const CSEventBase&) = delete;
    CSEventBase& operator=(const CSEventBase&) = delete;

    void SetNativeEvent(tagLINUX_EVENT_HANDLE* handle) { m_handle = handle; }
    tagLINUX_EVENT_HANDLE* GetNativeEvent() const { return m_handle; }

private:
    tagLINUX_EVENT_HANDLE* m_handle = nullptr;
};

// Stays set until Reset. Set, Reset and IsSet may be called from any thread
// and take no lock: a thread woken by a Set may Reset at once without waiting
// for the setter to leave anything. The descriptor is readable exactly while
// the flag is set (once a Set's write has landed), so a Set of a set event
// and a Reset of a clear one make no system call, and IsSet makes none. The
// descriptor is close-on-exec.
//
// Destroying: once destruction begins, no other call on the event may be in
// progress or begin, with one exception: a Set whose turn of the flag the
// destroying thread has seen (through IsSet or a woken wait) may still be on
// its way to its write, and the destructor waits for that write before it
// closes the descriptor, so the write never lands on a descriptor opened
// later. Nothing else is waited for.
class CWaitEvent : public CSEventBase
{
public:
    // Throws CSystemException when the descriptor cannot be made.
    explicit CWaitEvent(bool initiallySet = false);
    ~CWaitEvent() override;

    virtual void Set();
    virtual void Reset();
    virtual bool IsSet();

    // Test hook, off unless a test sets it (null: off): called on the
    // setter's thread right after a Set's turn of the flag, before anything
    // else that Set does, and on the destroying thread before the destructor
    // waits for such a Set's write.
    enum class TestPoint { FlagTurned, DestructorWaits };
    using TestHook = void (*)(CWaitEvent* event, TestPoint point);
    static void SetHookForTesting(TestHook hook);

private:
    std::atomic<bool> m_set{false};
    std::atomic<int> m_settersWriting{0};
};

#endif // MESSAGING_WAITEVENT_H

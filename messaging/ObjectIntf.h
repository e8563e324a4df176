#ifndef MESSAGING_OBJECTINTF_H
#define MESSAGING_OBJECTINTF_H

// The intrusive reference count that every interface of the messaging
// library inherits (publicly and virtually, so an object has exactly one
// count whichever interface it is reached through).
//
// - An object is born with count 0; the first CSmartPointer that takes it
//   raises it to 1, and the object deletes itself (through its most derived
//   destructor) when the last reference is released.
// - Every change of every count is serialised by one process-wide lock,
//   which exists between ObjectModelStartup and the matching
//   ObjectModelShutdown. Outside that span counts change without a lock,
//   which is only sound while the process has one thread.
// - Objects are not copyable: a copy would carry a count of its own, and a
//   stack object taken by a CSmartPointer would be deleted by it.

#include "messaging/CriticalSection.h"

#include <atomic>

class ObjectIntf
{
public:
    ObjectIntf(const ObjectIntf&) = delete;
    ObjectIntf& operator=(const ObjectIntf&) = delete;

    virtual void AddReference();
    // Destroys the object when the count this call produced is 0 or below.
    virtual void ReleaseReference();

protected:
    ObjectIntf();
    virtual ~ObjectIntf();

private:
    int m_referenceCount;
};

// Called only by the connection manager: its constructor starts the model
// (during static initialisation, before any other thread exists) and its
// destructor shuts it down once every thread is gone.
void ObjectModelStartup();
// Never takes the start-up count below 0; at 0 deletes the lock.
void ObjectModelShutdown();

// The lock of every reference count; null before start-up and after shut-down.
extern std::atomic<CSCriticalSection*> pCSObjectModel_G;
// Start-ups not yet matched by a shut-down.
extern int iObjectModelRefCnt_G;

#endif // MESSAGING_OBJECTINTF_H

#ifndef MESSAGING_SMARTPOINTER_H
#define MESSAGING_SMARTPOINTER_H

// CSmartPointer<T> holds one reference of an object whose interface T
// derives from ObjectIntf, or null.
//
// - Assignment takes the new reference before it releases the old one, so
//   assigning an object to the pointer that already holds it never destroys it.
// - Factories and getters take a CSmartPointer by address and assign their
//   result to it, releasing what it held before.
// - It converts to T*, for calls and for comparison with null and other pointers.

#include "messaging/ObjectIntf.h"

#include <type_traits>

template <class T>
class CSmartPointer
{
public:
    CSmartPointer() noexcept : m_object(nullptr) {}
    CSmartPointer(T* object) : m_object(object)
    {
        if (m_object)
            m_object->AddReference();
    }
    CSmartPointer(const CSmartPointer& other) : CSmartPointer(other.m_object) {}
    template <class U, class = std::enable_if_t<std::is_convertible<U*, T*>::value>>
    CSmartPointer(const CSmartPointer<U>& other) : CSmartPointer(other.Get())
    {
    }
    CSmartPointer(CSmartPointer&& other) noexcept : m_object(other.m_object)
    {
        other.m_object = nullptr;
    }
    ~CSmartPointer()
    {
        if (m_object)
            m_object->ReleaseReference();
    }

    CSmartPointer& operator=(T* object)
    {
        if (object)
            object->AddReference();
        // Held before the old object is released: its destructor may look here.
        T* old = m_object;
        m_object = object;
        if (old)
            old->ReleaseReference();
        return *this;
    }
    CSmartPointer& operator=(const CSmartPointer& other) { return *this = other.m_object; }
    CSmartPointer& operator=(CSmartPointer&& other) noexcept
    {
        if (this != &other) {
            T* old = m_object;
            m_object = other.m_object;
            other.m_object = nullptr;
            if (old)
                old->ReleaseReference();
        }
        return *this;
    }

    T* Get() const noexcept { return m_object; }
    operator T*() const noexcept { return m_object; }
    T* operator->() const noexcept { return m_object; }
    T& operator*() const noexcept { return *m_object; }

private:
    T* m_object;
};

#endif // MESSAGING_SMARTPOINTER_H

#ifndef MESSAGING_SANITIZERANNOTATIONS_H
#define MESSAGING_SANITIZERANNOTATIONS_H

// Tells ThreadSanitizer about the ordering that the kernel gives: what a
// thread did before it signalled an event happens before what the thread
// that sees the event in poll does next. Nothing in other builds.

#if defined(__SANITIZE_THREAD__)
#define NORVO_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NORVO_TSAN 1
#endif
#endif

#if defined(NORVO_TSAN)
#include <sanitizer/tsan_interface.h>
inline void AnnotateSignalled(const void* event)
{
    __tsan_release(const_cast<void*>(event));
}
inline void AnnotateSeen(const void* event)
{
    __tsan_acquire(const_cast<void*>(event));
}
#else
inline void AnnotateSignalled(const void*) {}
inline void AnnotateSeen(const void*) {}
#endif

#endif // MESSAGING_SANITIZERANNOTATIONS_H

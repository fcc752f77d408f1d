#pragma once

// Debian's Qt is not built with ThreadSanitizer, so the ordering inside Qt's
// event queue (a futex mutex and atomics) is invisible to it: a functor handed
// to QMetaObject::invokeMethod is built on one thread, run on another and freed
// on whichever thread drops Qt's last reference, and ThreadSanitizer would call
// each of those steps a race. These calls state the ordering at our side of
// such a hand-off. Without ThreadSanitizer they compile to nothing.

#if defined(__SANITIZE_THREAD__)
#define VOSTREL_TSAN_HAND_OFF 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VOSTREL_TSAN_HAND_OFF 1
#endif
#endif

#ifdef VOSTREL_TSAN_HAND_OFF
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

// What this thread did before is ordered before what another thread does after
// a later tsan_acquire of the same token.
inline void tsan_release([[maybe_unused]] const void* token)
{
#ifdef VOSTREL_TSAN_HAND_OFF
    __tsan_release(const_cast<void*>(token));
#endif
}

inline void tsan_acquire([[maybe_unused]] const void* token)
{
#ifdef VOSTREL_TSAN_HAND_OFF
    __tsan_acquire(const_cast<void*>(token));
#endif
}

// Captured by value in a functor that Qt runs on another thread. The copy Qt
// keeps holds one token at a fixed address for the functor's whole life: its
// construction ends with a release, its body opens with received() and closes
// with done(), and its destruction (on either thread) opens with an acquire.
class TsanHandOff {
public:
    TsanHandOff() { tsan_release(this); }
    TsanHandOff(const TsanHandOff&) noexcept { tsan_release(this); }
    TsanHandOff& operator=(const TsanHandOff&) = delete;
    ~TsanHandOff() { tsan_acquire(this); }

    void received() const { tsan_acquire(this); }
    void done() const { tsan_release(this); }
};

// Clang's thread-safety annotations, so that the lock comments of the library are checked:
// a member declared GUARDED_BY(lock) may only be touched with that lock held, a function
// declared REQUIRES(lock) only called with it held and one declared EXCLUDES(lock) only
// without it. `clang -Wthread-safety` enforces them (scripts/check-contracts.sh); other
// compilers see nothing. Locks are xpMutex, held through xpMutexLock.
#pragma once

#if defined(__clang__)
#define XP_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define XP_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) XP_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY XP_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) XP_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) XP_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) XP_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) XP_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) XP_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) XP_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) XP_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(x) XP_THREAD_ANNOTATION(lock_returned(x))

// SPDX-License-Identifier: Apache-2.0
// A preloaded library (LD_PRELOAD) that, while armed on a thread, records every call of that
// thread that a real-time audio callback must not make: the malloc family and operator new /
// delete, mutex, condition-variable, read-write-lock, spin-lock and semaphore calls, and the
// libc wrappers of system calls (I/O, memory mapping, sleeping, yielding, syscall()), and
// the stdio calls that end in one. Disarmed, every wrapper only forwards to the next
// definition (glibc's), so the test program runs as usual.
//
// How it sees them: the dynamic linker binds a program's and its libraries' calls of these
// symbols to the first definition in load order, and a preloaded library comes first. What it
// cannot see: system calls made by an inline `syscall` instruction, vDSO calls
// (clock_gettime, gettimeofday: no system call on Linux), calls that glibc makes inside itself
// (printf reaching write, its internal locks), calls that a library binds inside itself
// (hidden or -Bsymbolic symbols), and page faults. clock_gettime is deliberately not wrapped: it
// reads the vDSO.
//
// The test finds the control functions below with dlsym; they are C symbols.
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <new>

// glibc's own allocator entry points: the wrappers call these rather than dlsym, which may
// itself allocate.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace {

// Armed on this thread (initial-exec TLS: no allocation on first use).
__thread int tArmed __attribute__((tls_model("initial-exec"))) = 0;
std::atomic<unsigned long> gViolations{0};
std::atomic<const char*> gFirst{nullptr};

inline void note(const char* what) {
    if (tArmed == 0) return;
    if (gViolations.fetch_add(1) == 0) gFirst.store(what);
}

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

#define MAV_RT_EXPORT extern "C" __attribute__((visibility("default")))

// --- control ----------------------------------------------------------------------------

MAV_RT_EXPORT void mav_sn_rt_arm(int on) { tArmed = on; }
MAV_RT_EXPORT unsigned long mav_sn_rt_violations(void) { return gViolations.load(); }
MAV_RT_EXPORT const char* mav_sn_rt_first_violation(void) {
    const char* f = gFirst.load();
    return f != nullptr ? f : "";
}
MAV_RT_EXPORT void mav_sn_rt_reset(void) {
    gViolations.store(0);
    gFirst.store(nullptr);
}

// --- allocation -------------------------------------------------------------------------

MAV_RT_EXPORT void* malloc(size_t n) {
    note("malloc");
    return __libc_malloc(n);
}
MAV_RT_EXPORT void* calloc(size_t a, size_t b) {
    note("calloc");
    return __libc_calloc(a, b);
}
MAV_RT_EXPORT void* realloc(void* p, size_t n) {
    note("realloc");
    return __libc_realloc(p, n);
}
MAV_RT_EXPORT void free(void* p) {
    note("free");
    __libc_free(p);
}
MAV_RT_EXPORT int posix_memalign(void** out, size_t align, size_t n) {
    note("posix_memalign");
    void* p = __libc_memalign(align, n);
    if (p == nullptr) return 12;  // ENOMEM
    *out = p;
    return 0;
}
MAV_RT_EXPORT void* aligned_alloc(size_t align, size_t n) {
    note("aligned_alloc");
    return __libc_memalign(align, n);
}
MAV_RT_EXPORT void* memalign(size_t align, size_t n) {
    note("memalign");
    return __libc_memalign(align, n);
}

// operator new / delete: noted by name, then the malloc family (disarmed meanwhile, so one
// call counts once).
namespace {
void* newBlock(size_t n, const char* what) {
    note(what);
    void* p = __libc_malloc(n == 0 ? 1 : n);
    return p;
}
void deleteBlock(void* p, const char* what) {
    note(what);
    __libc_free(p);
}
}  // namespace

__attribute__((visibility("default"))) void* operator new(size_t n) {
    void* p = newBlock(n, "operator new");
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
__attribute__((visibility("default"))) void* operator new[](size_t n) {
    void* p = newBlock(n, "operator new[]");
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
__attribute__((visibility("default"))) void* operator new(size_t n,
                                                          const std::nothrow_t&) noexcept {
    return newBlock(n, "operator new(nothrow)");
}
__attribute__((visibility("default"))) void* operator new[](size_t n,
                                                            const std::nothrow_t&) noexcept {
    return newBlock(n, "operator new[](nothrow)");
}
__attribute__((visibility("default"))) void operator delete(void* p) noexcept {
    deleteBlock(p, "operator delete");
}
__attribute__((visibility("default"))) void operator delete[](void* p) noexcept {
    deleteBlock(p, "operator delete[]");
}
__attribute__((visibility("default"))) void operator delete(void* p, size_t) noexcept {
    deleteBlock(p, "operator delete(sized)");
}
__attribute__((visibility("default"))) void operator delete[](void* p, size_t) noexcept {
    deleteBlock(p, "operator delete[](sized)");
}
__attribute__((visibility("default"))) void operator delete(void* p,
                                                            const std::nothrow_t&) noexcept {
    deleteBlock(p, "operator delete(nothrow)");
}
__attribute__((visibility("default"))) void operator delete[](void* p,
                                                              const std::nothrow_t&) noexcept {
    deleteBlock(p, "operator delete[](nothrow)");
}

// --- locks and waiting ------------------------------------------------------------------

// Each wrapper's next definition is looked up once, by a static object's constructor when
// the library is loaded (no function-local static: its guard may take a lock or a futex).
#define MAV_RT_FORWARD(ret, name, params, args)                               \
    namespace {                                                               \
    ret(*real_##name) params = nullptr;                                       \
    struct Resolve_##name {                                                   \
        Resolve_##name() { real_##name = next<ret(*) params>(#name); }        \
    } resolve_##name;                                                         \
    }                                                                         \
    MAV_RT_EXPORT ret name params {                                           \
        note(#name);                                                          \
        if (real_##name == nullptr) real_##name = next<ret(*) params>(#name); \
        return real_##name args;                                              \
    }

MAV_RT_FORWARD(int, pthread_mutex_lock, (pthread_mutex_t * m), (m))
MAV_RT_FORWARD(int, pthread_mutex_trylock, (pthread_mutex_t * m), (m))
MAV_RT_FORWARD(int, pthread_mutex_unlock, (pthread_mutex_t * m), (m))
MAV_RT_FORWARD(int, pthread_mutex_timedlock, (pthread_mutex_t * m, const struct timespec* t),
               (m, t))
MAV_RT_FORWARD(int, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))
MAV_RT_FORWARD(int, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))
MAV_RT_FORWARD(int, pthread_rwlock_unlock, (pthread_rwlock_t * l), (l))
MAV_RT_FORWARD(int, pthread_spin_lock, (pthread_spinlock_t * l), (l))
MAV_RT_FORWARD(int, pthread_cond_wait, (pthread_cond_t * c, pthread_mutex_t* m), (c, m))
MAV_RT_FORWARD(int, pthread_cond_timedwait,
               (pthread_cond_t * c, pthread_mutex_t* m, const struct timespec* t), (c, m, t))
MAV_RT_FORWARD(int, pthread_cond_signal, (pthread_cond_t * c), (c))
MAV_RT_FORWARD(int, pthread_cond_broadcast, (pthread_cond_t * c), (c))
MAV_RT_FORWARD(int, pthread_once, (pthread_once_t * o, void (*f)(void)), (o, f))
MAV_RT_FORWARD(int, sem_wait, (sem_t * s), (s))
MAV_RT_FORWARD(int, sem_trywait, (sem_t * s), (s))
MAV_RT_FORWARD(int, sem_timedwait, (sem_t * s, const struct timespec* t), (s, t))
MAV_RT_FORWARD(int, sem_post, (sem_t * s), (s))

// --- system calls (libc wrappers) -------------------------------------------------------

MAV_RT_FORWARD(ssize_t, write, (int fd, const void* b, size_t n), (fd, b, n))
MAV_RT_FORWARD(ssize_t, read, (int fd, void* b, size_t n), (fd, b, n))
MAV_RT_FORWARD(ssize_t, writev, (int fd, const struct iovec* v, int n), (fd, v, n))
MAV_RT_FORWARD(ssize_t, readv, (int fd, const struct iovec* v, int n), (fd, v, n))
MAV_RT_FORWARD(ssize_t, pwrite, (int fd, const void* b, size_t n, off_t o), (fd, b, n, o))
MAV_RT_FORWARD(ssize_t, pread, (int fd, void* b, size_t n, off_t o), (fd, b, n, o))
MAV_RT_FORWARD(int, close, (int fd), (fd))
MAV_RT_FORWARD(int, fsync, (int fd), (fd))
MAV_RT_FORWARD(void*, mmap, (void* a, size_t n, int p, int f, int fd, off_t o), (a, n, p, f, fd, o))
MAV_RT_FORWARD(int, munmap, (void* a, size_t n), (a, n))
MAV_RT_FORWARD(int, mprotect, (void* a, size_t n, int p), (a, n, p))
MAV_RT_FORWARD(void*, sbrk, (intptr_t n), (n))
MAV_RT_FORWARD(int, nanosleep, (const struct timespec* a, struct timespec* b), (a, b))
MAV_RT_FORWARD(int, clock_nanosleep,
               (clockid_t c, int f, const struct timespec* a, struct timespec* b), (c, f, a, b))
MAV_RT_FORWARD(int, usleep, (useconds_t u), (u))
MAV_RT_FORWARD(unsigned int, sleep, (unsigned int s), (s))
MAV_RT_FORWARD(int, sched_yield, (void), ())
MAV_RT_FORWARD(size_t, fwrite, (const void* b, size_t s, size_t n, FILE* f), (b, s, n, f))
MAV_RT_FORWARD(int, fputs, (const char* s, FILE* f), (s, f))
MAV_RT_FORWARD(int, puts, (const char* s), (s))
MAV_RT_FORWARD(int, fflush, (FILE * f), (f))
MAV_RT_FORWARD(int, vfprintf, (FILE * f, const char* fmt, va_list a), (f, fmt, a))

// Variadic ones: the arguments they can have are passed on.
namespace {
int (*real_open)(const char*, int, ...) = nullptr;
int (*real_openat)(int, const char*, int, ...) = nullptr;
int (*real_ioctl)(int, unsigned long, ...) = nullptr;
long (*real_syscall)(long, ...) = nullptr;
struct ResolveVariadic {
    ResolveVariadic() {
        real_open = next<int (*)(const char*, int, ...)>("open");
        real_openat = next<int (*)(int, const char*, int, ...)>("openat");
        real_ioctl = next<int (*)(int, unsigned long, ...)>("ioctl");
        real_syscall = next<long (*)(long, ...)>("syscall");
    }
} resolveVariadic;
}  // namespace

MAV_RT_EXPORT int open(const char* path, int flags, ...) {
    note("open");
    va_list a;
    va_start(a, flags);
    const unsigned mode = va_arg(a, unsigned);
    va_end(a);
    return real_open(path, flags, mode);
}
MAV_RT_EXPORT int openat(int dir, const char* path, int flags, ...) {
    note("openat");
    va_list a;
    va_start(a, flags);
    const unsigned mode = va_arg(a, unsigned);
    va_end(a);
    return real_openat(dir, path, flags, mode);
}
MAV_RT_EXPORT int ioctl(int fd, unsigned long request, ...) {
    note("ioctl");
    va_list a;
    va_start(a, request);
    void* arg = va_arg(a, void*);
    va_end(a);
    return real_ioctl(fd, request, arg);
}
MAV_RT_EXPORT int fprintf(FILE* f, const char* fmt, ...) {
    note("fprintf");
    va_list a;
    va_start(a, fmt);
    const int r = real_vfprintf(f, fmt, a);
    va_end(a);
    return r;
}
MAV_RT_EXPORT int printf(const char* fmt, ...) {
    note("printf");
    va_list a;
    va_start(a, fmt);
    const int r = real_vfprintf(stdout, fmt, a);
    va_end(a);
    return r;
}
// syscall(): futex and every other number the caller passes (six register arguments).
MAV_RT_EXPORT long syscall(long number, ...) {
    note("syscall");
    va_list a;
    va_start(a, number);
    long r[6];
    for (long& x : r) x = va_arg(a, long);
    va_end(a);
    return real_syscall(number, r[0], r[1], r[2], r[3], r[4], r[5]);
}

// Loaded by tests with LD_PRELOAD: opening the device named by $KV_REFUSE_DEVICE, or one of its
// partitions, fails with EPERM, whoever asks, as a container's device rules or a security
// module make it fail even for root. Every other open goes through unchanged.
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

bool Refused(const char* path) {
  const char* device = std::getenv("KV_REFUSE_DEVICE");
  return device != nullptr && device[0] != '\0' && path != nullptr &&
         std::strncmp(path, device, std::strlen(device)) == 0;
}

mode_t ModeOf(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

template <typename Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

// Tells a test that the library is loaded.
int kv_refuse_device_loaded = 1;

#define KV_WRAP_OPEN(name)                                               \
  int name(const char* path, int flags, ...) {                          \
    va_list args;                                                        \
    va_start(args, flags);                                               \
    const mode_t mode = ModeOf(flags, args);                             \
    va_end(args);                                                        \
    if (Refused(path)) {                                                 \
      errno = EPERM;                                                     \
      return -1;                                                         \
    }                                                                    \
    static auto next = Next<int (*)(const char*, int, ...)>(#name);      \
    return next(path, flags, mode);                                      \
  }
KV_WRAP_OPEN(open)
KV_WRAP_OPEN(open64)

#define KV_WRAP_OPENAT(name)                                             \
  int name(int dir, const char* path, int flags, ...) {                 \
    va_list args;                                                        \
    va_start(args, flags);                                               \
    const mode_t mode = ModeOf(flags, args);                             \
    va_end(args);                                                        \
    if (Refused(path)) {                                                 \
      errno = EPERM;                                                     \
      return -1;                                                         \
    }                                                                    \
    static auto next = Next<int (*)(int, const char*, int, ...)>(#name); \
    return next(dir, path, flags, mode);                                 \
  }
KV_WRAP_OPENAT(openat)
KV_WRAP_OPENAT(openat64)

}  // extern "C"

// Preloaded into a program by a test: the process stops itself (SIGSTOP)
// just before it sends bytes that begin with MEDRA_TEST_STOP_BEFORE_SEND on
// a socket. A real program then hangs at an exact step of a protocol (say,
// after it said it is ready and before it says it records), where a watcher
// stopping it from outside would race with the program's own pace.
#include <dlfcn.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdlib>
#include <cstring>

extern "C" ssize_t send(int fd, const void* buf, size_t n, int flags)
{
    using Send = ssize_t (*)(int, const void*, size_t, int);
    static const Send real = reinterpret_cast<Send>(dlsym(RTLD_NEXT, "send"));
    const char* word = std::getenv("MEDRA_TEST_STOP_BEFORE_SEND");
    const size_t len = word ? std::strlen(word) : 0;
    if (len > 0 && n >= len && std::memcmp(buf, word, len) == 0)
        raise(SIGSTOP);
    return real(fd, buf, n, flags);
}

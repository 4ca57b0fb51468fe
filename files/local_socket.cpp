/*
 * Finds out whether a program behind a local stream socket is responding: it connects, sends the
 * greeting and waits for one byte, with a single deadline over all the waiting on a non-blocking
 * descriptor.
 */
#include "files/local_socket.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <poll.h>
#include <QDeadlineTimer>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

bool localSocketAnswers(const QByteArray &name, bool abstract, const QByteArray &greeting,
                        std::chrono::milliseconds limit)
{
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const qsizetype offset = abstract ? 1 : 0; // an abstract name starts with a zero byte
    // One byte stays free for the zero: with Linux's 108 bytes, a path may have 107 and an
    // abstract name 106.
    if (name.isEmpty() || name.size() + offset >= qsizetype(sizeof(address.sun_path))) {
        return false;
    }
    std::memcpy(address.sun_path + offset, name.constData(), size_t(name.size()));
    // In an abstract name every counted byte is part of the name, so nothing may be added after
    // its last one; a path counts its closing zero.
    const auto length =
        socklen_t(offsetof(struct sockaddr_un, sun_path) + offset + name.size() + (abstract ? 0 : 1));
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (descriptor < 0) {
        return false;
    }
    const QDeadlineTimer deadline(limit);
    const auto waitFor = [&](short events) {
        for (;;) {
            // Taken anew each round, so signals that interrupt poll cannot stretch the limit.
            const qint64 left = deadline.remainingTime();
            if (left <= 0) {
                return false;
            }
            struct pollfd watched = {descriptor, events, 0};
            const int ready = ::poll(&watched, 1, int(left));
            if (ready > 0) {
                return (watched.revents & events) != 0;
            }
            if (ready == 0 || errno != EINTR) {
                return false;
            }
        }
    };
    bool answered = false;
    if (::connect(descriptor, reinterpret_cast<const struct sockaddr *>(&address), length) == 0 ||
        (errno == EINPROGRESS && waitFor(POLLOUT))) {
        const ssize_t sent = ::send(descriptor, greeting.constData(), size_t(greeting.size()), MSG_NOSIGNAL);
        char byte = 0;
        // A peer that just closes makes recv return 0, which is no answer.
        answered = sent == greeting.size() && waitFor(POLLIN) && ::recv(descriptor, &byte, 1, 0) == 1;
    }
    ::close(descriptor);
    return answered;
}

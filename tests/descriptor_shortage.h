#pragma once

// A process that has all but a few of the descriptors it may hold in use: what a low open-file limit
// (ulimit -n) or a program that holds many files leaves to the next call.

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

class DescriptorShortage
{
public:
    // Leaves free descriptors open to the next calls of this process, until the object goes. The limit
    // is lowered meanwhile, so that a generous one takes no time to fill.
    explicit DescriptorShortage(int free)
    {
        if (::getrlimit(RLIMIT_NOFILE, &m_before) != 0) {
            return;
        }
        struct rlimit lowered = m_before;
        lowered.rlim_cur = std::min<rlim_t>(m_before.rlim_cur, openNow() + 256);
        m_lowered = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
        for (int held = ::open("/dev/null", O_RDONLY | O_CLOEXEC); held >= 0;
             held = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
            m_held.push_back(held);
        }
        m_full = errno == EMFILE;
        for (int i = 0; i < free && !m_held.empty(); ++i) {
            ::close(m_held.back());
            m_held.pop_back();
        }
    }
    ~DescriptorShortage() { release(); }
    DescriptorShortage(const DescriptorShortage &) = delete;
    DescriptorShortage &operator=(const DescriptorShortage &) = delete;

    // Whether the process's descriptors were filled up to its limit.
    bool filled() const { return m_full; }

    // The descriptors are the process's again, and its limit as it was.
    void release()
    {
        for (const int held : m_held) {
            ::close(held);
        }
        m_held.clear();
        if (m_lowered) {
            ::setrlimit(RLIMIT_NOFILE, &m_before);
            m_lowered = false;
        }
    }

private:
    // The lowest descriptor free now: what the lowered limit counts from.
    static rlim_t openNow()
    {
        const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (probe >= 0) {
            ::close(probe);
        }
        return rlim_t(std::max(probe, 0));
    }

    struct rlimit m_before = {};
    bool m_lowered = false;
    bool m_full = false;
    std::vector<int> m_held;
};

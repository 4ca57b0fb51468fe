#pragma once
// Samples the Ghostscript processes below this program, and this program's own memory, from /proc
// while a benchmark runs.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <thread>
#include <unistd.h>
#include <vector>

struct Peaks
{
    int processes = 0;         // Ghostscript processes at once
    qint64 residentKiB = 0;    // their resident memory together
    qint64 ownResidentKiB = 0; // this program's own (VmRSS)
};

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), 0 when it cannot be read.
inline qint64 ownStatusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key)) {
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return 0;
}

// Samples the Ghostscript processes below this one every few milliseconds.
// Samples the Ghostscript processes below this one every few milliseconds. It walks the process
// tree down from this process (through /proc/PID/task/TID/children), so that a sample costs a few
// small reads and does not take the processor from what it measures.
class ProcessSampler
{
public:
    ProcessSampler()
        : m_thread([this] { sampleUntilStopped(); })
    {
    }
    ~ProcessSampler() { stop(); }

    Peaks stop()
    {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        return m_peaks;
    }

private:
    static QByteArray readSmallFile(const QByteArray &path)
    {
        QFile file(QString::fromLatin1(path));
        return file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) ? file.readAll() : QByteArray();
    }

    // The children of every thread of pid.
    static std::vector<pid_t> childrenOf(pid_t pid)
    {
        std::vector<pid_t> children;
        const QByteArray process = "/proc/" + QByteArray::number(pid);
        const QStringList threads =
            QDir(QString::fromLatin1(process + "/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &thread : threads) {
            const QByteArray list = readSmallFile(process + "/task/" + thread.toLatin1() + "/children");
            for (const QByteArray &child : list.split(' ')) {
                if (const pid_t id = child.trimmed().toInt(); id > 0) {
                    children.push_back(id);
                }
            }
        }
        return children;
    }

    // Whether pid runs Ghostscript, and its resident memory in KiB.
    static std::pair<bool, qint64> ghostscriptMemory(pid_t pid)
    {
        static const long pageKiB = sysconf(_SC_PAGESIZE) / 1024;
        // pid (comm) state ppid ... ; comm may hold blanks, so read from the last ')'.
        const QByteArray line = readSmallFile("/proc/" + QByteArray::number(pid) + "/stat");
        const qsizetype open = line.indexOf('(');
        const qsizetype close = line.lastIndexOf(')');
        if (open < 0 || close < open || line.mid(open + 1, close - open - 1) != "gs") {
            return {false, 0};
        }
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        return {true, fields.size() > 21 ? fields.at(21).toLongLong() * pageKiB : 0}; // rss, in pages
    }

    void sampleUntilStopped()
    {
        while (!m_stop) {
            int count = 0;
            qint64 resident = 0;
            std::vector<pid_t> below = childrenOf(getpid());
            for (int depth = 0; depth < 4 && !below.empty(); ++depth) {
                std::vector<pid_t> next;
                for (const pid_t pid : below) {
                    const auto [ghostscript, residentKiB] = ghostscriptMemory(pid);
                    if (ghostscript) {
                        ++count;
                        resident += residentKiB;
                    } else {
                        const std::vector<pid_t> children = childrenOf(pid); // xargs, sh
                        next.insert(next.end(), children.begin(), children.end());
                    }
                }
                below = std::move(next);
            }
            m_peaks.processes = std::max(m_peaks.processes, count);
            m_peaks.residentKiB = std::max(m_peaks.residentKiB, resident);
            m_peaks.ownResidentKiB = std::max(m_peaks.ownResidentKiB, ownStatusKiB("VmRSS"));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::atomic<bool> m_stop{false};
    Peaks m_peaks;
    std::thread m_thread;
};

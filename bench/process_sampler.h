#pragma once
// Samples the Ghostscript processes below this program, and this program's own memory, from /proc
// while a benchmark runs.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <thread>
#include <unistd.h>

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
    struct Process
    {
        pid_t parent = 0;
        bool ghostscript = false;
        qint64 residentKiB = 0;
    };

    static std::map<pid_t, Process> readProcesses()
    {
        std::map<pid_t, Process> processes;
        const long pageKiB = sysconf(_SC_PAGESIZE) / 1024;
        const QStringList entries =
            QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &entry : entries) {
            bool number = false;
            const pid_t pid = entry.toInt(&number);
            if (!number) {
                continue;
            }
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly)) {
                continue;
            }
            // pid (comm) state ppid ... ; comm may hold blanks, so read from the last ')'.
            const QByteArray line = stat.readAll();
            const qsizetype open = line.indexOf('(');
            const qsizetype close = line.lastIndexOf(')');
            if (open < 0 || close < open) {
                continue;
            }
            const QList<QByteArray> fields = line.mid(close + 2).split(' ');
            if (fields.size() < 22) {
                continue;
            }
            Process process;
            process.parent = fields.at(1).toInt();
            process.ghostscript = line.mid(open + 1, close - open - 1) == "gs";
            process.residentKiB = fields.at(21).toLongLong() * pageKiB; // rss, in pages
            processes[pid] = process;
        }
        return processes;
    }

    void sampleUntilStopped()
    {
        const pid_t self = getpid();
        while (!m_stop) {
            const std::map<pid_t, Process> processes = readProcesses();
            int count = 0;
            qint64 resident = 0;
            for (const auto &[pid, process] : processes) {
                if (!process.ghostscript || !descendsFrom(processes, pid, self)) {
                    continue;
                }
                ++count;
                resident += process.residentKiB;
            }
            m_peaks.processes = std::max(m_peaks.processes, count);
            m_peaks.residentKiB = std::max(m_peaks.residentKiB, resident);
            m_peaks.ownResidentKiB = std::max(m_peaks.ownResidentKiB, ownStatusKiB("VmRSS"));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    static bool descendsFrom(const std::map<pid_t, Process> &processes, pid_t pid, pid_t ancestor)
    {
        for (int depth = 0; depth < 16 && pid > 1; ++depth) {
            const auto found = processes.find(pid);
            if (found == processes.end()) {
                return false;
            }
            pid = found->second.parent;
            if (pid == ancestor) {
                return true;
            }
        }
        return false;
    }

    std::atomic<bool> m_stop{false};
    Peaks m_peaks;
    std::thread m_thread;
};

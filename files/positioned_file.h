#pragma once

#include <memory>
#include <QString>

// A regular file read and written at explicit positions through one descriptor of its own, closed
// when the object goes: no other reader's or writer's place moves it.
class PositionedFile
{
public:
    // path opened for reading, and for writing too when writable, never through a link; nothing when
    // it cannot be opened or is no regular file, with the system's error number in error.
    static std::unique_ptr<PositionedFile> openExisting(const QString &path, bool writable, int *error);
    // path made for writing, which must not exist yet (never through a link; the umask applies);
    // nothing with the system's error number in error.
    static std::unique_ptr<PositionedFile> createNew(const QString &path, int *error);
    ~PositionedFile();
    PositionedFile(const PositionedFile &) = delete;
    PositionedFile &operator=(const PositionedFile &) = delete;

    // Its size when it was opened.
    quint64 size() const { return m_size; }
    // Exactly bytes from offset; false when the file ends first or reading failed.
    bool read(quint64 offset, char *into, quint64 bytes) const;
    // All of bytes at offset; 0 or the system's error number (ENOSPC where nothing more is taken).
    int write(quint64 offset, const char *from, quint64 bytes);
    // bytes of source from offset, written here at at: inside the kernel where the file systems can,
    // else through a buffer. 0 or the system's error number (EIO where source ends first).
    int copyFrom(const PositionedFile &source, quint64 offset, quint64 at, quint64 bytes);
    // Closes it now, where a failing close tells of a write that did not reach the file; 0 or the
    // system's error number.
    int close();

private:
    PositionedFile(int descriptor, quint64 size);
    int m_descriptor;
    quint64 m_size;
    bool m_kernelCopy = true;
};

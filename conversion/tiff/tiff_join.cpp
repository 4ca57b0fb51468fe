/*
 * Copies pages from several TIFFs, one behind another, into a single classic TIFF. For each page
 * readDirectory loads and checks the tag table; writePage then lays out the table, its long values
 * and the strips from a running position and rewrites what depends on position: strip offsets,
 * value offsets and the link to the next page. That position and the page count carry over from
 * page to page and from part to part. The first part sets the byte order and the others must match
 * it, because values are copied as raw bytes. numberPagesFromZero walks the same kind of chain
 * alone and patches one existing file.
 */
#include "tiff_join.h"

#include "files/positioned_file.h"
#include "files/system_message.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <QByteArray>
#include <QFile>
#include <set>
#include <vector>

namespace {

constexpr uint16_t kStripOffsets = 273;
constexpr uint16_t kStripByteCounts = 279;
constexpr uint16_t kPageNumber = 297;
constexpr uint16_t kShort = 3;
constexpr uint16_t kLong = 4;

// Tags whose values point into the file somewhere else than the strips: Ghostscript's devices write
// none of them, and a copy would point into nothing.
constexpr uint16_t kPointerTags[] = {288, 289, 324, 325, 330, 513, 514, 34665, 34853, 40965};

// A directory of a few dozen tags, a value of a few KiB (an ICC profile, the strip tables): more is
// no TIFF of Ghostscript's.
constexpr uint32_t kMostEntries = 1000;
// Tested before a value's buffer is sized, so a garbled count cannot ask for gigabytes of memory.
constexpr uint64_t kMostValueBytes = 16 * 1024 * 1024;
// Offsets in a classic TIFF have 32 bits; writePage refuses a page whose end lies beyond this.
constexpr uint64_t kClassicLimit = 0xffffffffULL;

// Bytes in one value of a field type. 0 marks a type that cannot be carried over, and
// readDirectory refuses the entry: without a size it could not tell whether the value sits in the
// entry or elsewhere.
uint64_t typeBytes(uint16_t type)
{
    switch (type) {
    case 1: // BYTE
    case 2: // ASCII
    case 6: // SBYTE
    case 7: // UNDEFINED
        return 1;
    case 3: // SHORT
    case 8: // SSHORT
        return 2;
    case 4:  // LONG
    case 9:  // SLONG
    case 11: // FLOAT
        return 4;
    case 5:  // RATIONAL
    case 10: // SRATIONAL
    case 12: // DOUBLE
        return 8;
    default: // IFD, and BigTIFF's types: offsets or sizes a classic file has not
        return 0;
    }
}

// Reads and writes numbers byte by byte, so neither the machine's own order nor the pointer's
// alignment matters. 42 is 2A 00 in an "II" file and 00 2A in an "MM" file.
class ByteOrder
{
public:
    explicit ByteOrder(bool bigEndian = false)
        : m_big(bigEndian)
    {
    }
    bool isBig() const { return m_big; }

    uint16_t get16(const char *at) const
    {
        const auto *bytes = reinterpret_cast<const unsigned char *>(at);
        return m_big ? uint16_t(bytes[0] << 8 | bytes[1]) : uint16_t(bytes[1] << 8 | bytes[0]);
    }
    uint32_t get32(const char *at) const
    {
        const auto *bytes = reinterpret_cast<const unsigned char *>(at);
        return m_big
                   ? uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3]
                   : uint32_t(bytes[3]) << 24 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[1]) << 8 | bytes[0];
    }
    void put16(char *at, uint16_t value) const
    {
        at[m_big ? 0 : 1] = char(value >> 8);
        at[m_big ? 1 : 0] = char(value & 0xff);
    }
    void put32(char *at, uint32_t value) const
    {
        // i counts from the lowest byte, which goes to at[0] in a little-endian file and to at[3]
        // in a big-endian one.
        for (int i = 0; i < 4; ++i) {
            at[m_big ? 3 - i : i] = char((value >> (8 * i)) & 0xff);
        }
    }

private:
    bool m_big;
};

// One part, read through positioned reads that never leave the file.
class Part
{
public:
    // Gives the empty text on success. The other methods use m_file unchecked, so they may be
    // called only after that.
    QString open(const QString &path, bool writable = false)
    {
        int error = 0;
        m_file = PositionedFile::openExisting(path, writable, &error);
        if (!m_file) {
            return QStringLiteral("Teil nicht lesbar");
        }
        char header[8];
        if (!read(0, header, sizeof header)) {
            return QStringLiteral("keine TIFF-Datei");
        }
        if (std::memcmp(header, "II", 2) == 0) {
            m_order = ByteOrder(false);
        } else if (std::memcmp(header, "MM", 2) == 0) {
            m_order = ByteOrder(true);
        } else {
            return QStringLiteral("keine TIFF-Datei");
        }
        // Read in the byte order just found. BigTIFF has 43 here and is refused, since its offsets
        // are 64 bits wide.
        if (m_order.get16(header + 2) != 42) {
            return QStringLiteral("keine klassische TIFF-Datei");
        }
        m_firstDirectory = m_order.get32(header + 4);
        return {};
    }

    // Subtracting from the size instead of adding to the offset keeps a huge length from wrapping
    // round: with 100 bytes in the file, 20 bytes at 90 fail because only 10 are left.
    bool read(uint64_t offset, char *into, uint64_t bytes) const
    {
        return offset <= size() && bytes <= size() - offset && m_file->read(offset, into, bytes);
    }

    // 0 or the system's error number.
    int write(uint64_t offset, const char *from, uint64_t bytes) const
    {
        return m_file->write(offset, from, bytes);
    }

    const PositionedFile &file() const { return *m_file; }
    uint64_t size() const { return m_file->size(); }
    const ByteOrder &order() const { return m_order; }
    uint32_t firstDirectory() const { return m_firstDirectory; }

private:
    std::unique_ptr<PositionedFile> m_file;
    ByteOrder m_order;
    uint32_t m_firstDirectory = 0;
};

// The output, written at explicit positions.
class Output
{
public:
    bool create(const QString &path)
    {
        m_file = PositionedFile::createNew(path, &m_error);
        return m_file != nullptr;
    }

    // Each operation overwrites m_error, so errorText describes the latest one and has to be asked
    // before the next.
    bool write(uint64_t at, const char *data, uint64_t bytes)
    {
        m_error = m_file->write(at, data, bytes);
        return m_error == 0;
    }

    // bytes of part from offset to at: in the kernel where it can, else through a buffer.
    bool copy(const Part &part, uint64_t offset, uint64_t at, uint64_t bytes)
    {
        // A range past the part's end never reaches copyFrom; it is reported as EIO, so errorText
        // has something to say.
        m_error = offset <= part.size() && bytes <= part.size() - offset
                      ? m_file->copyFrom(part.file(), offset, at, bytes)
                      : EIO;
        return m_error == 0;
    }

    bool close()
    {
        m_error = m_file->close();
        return m_error == 0;
    }

    QString errorText() const { return systemMessage(m_error); }

private:
    std::unique_ptr<PositionedFile> m_file;
    int m_error = 0;
};

// The value is held here whether it sat in the entry or elsewhere in the part, so writePage can
// place it anew by its size alone.
struct Entry
{
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    QByteArray value; // its bytes, in the part's order, however long
};

// One page's directory as read from a part, with where its strips are.
struct Directory
{
    std::vector<Entry> entries;
    // Parallel to stripBytes: once readDirectory succeeds, both have the same length, at least
    // one, and index i means the same strip in each.
    std::vector<uint32_t> stripOffsets;
    std::vector<uint32_t> stripBytes;
    uint32_t next = 0;
};

// Expects SHORT or LONG entries whose value holds count numbers, which readDirectory has ensured.
// Either strip table may use either width; both come out as 32 bits.
std::vector<uint32_t> numbers(const Entry &entry, const ByteOrder &order)
{
    std::vector<uint32_t> values;
    const int width = entry.type == kShort ? 2 : 4;
    for (uint32_t i = 0; i < entry.count; ++i) {
        const char *at = entry.value.constData() + i * width;
        values.push_back(width == 2 ? order.get16(at) : order.get32(at));
    }
    return values;
}

// Fills directory from the table at offset and gives the empty text, or the reason for refusing
// it. All ranges are checked here, before writePage puts anything of the page into the output.
QString readDirectory(const Part &part, uint32_t offset, Directory &directory)
{
    const ByteOrder &order = part.order();
    char head[2];
    // The first 8 bytes are the file header, so no directory can start there.
    if (offset < 8 || !part.read(offset, head, 2)) {
        return QStringLiteral("Seitenverzeichnis außerhalb der Datei");
    }
    const uint16_t count = order.get16(head);
    if (count == 0 || count > kMostEntries) {
        return QStringLiteral("Seitenverzeichnis mit %1 Einträgen").arg(count);
    }
    // Twelve bytes per entry and four for the link to the next directory: 15 entries take 184
    // bytes.
    QByteArray table(count * 12 + 4, Qt::Uninitialized);
    if (!part.read(offset + 2, table.data(), uint64_t(table.size()))) {
        return QStringLiteral("Seitenverzeichnis reicht über das Dateiende");
    }
    for (int i = 0; i < count; ++i) {
        const char *raw = table.constData() + i * 12;
        Entry entry;
        entry.tag = order.get16(raw);
        entry.type = order.get16(raw + 2);
        entry.count = order.get32(raw + 4);
        for (const uint16_t pointer : kPointerTags) {
            if (entry.tag == pointer) {
                return QStringLiteral("Eintrag %1 nicht übertragbar").arg(entry.tag);
            }
        }
        // The product is formed in 64 bits: even 0xffffffff values of 8 bytes cannot overflow it
        // and slip under the limit.
        const uint64_t bytes = typeBytes(entry.type) * entry.count;
        if (typeBytes(entry.type) == 0 || bytes > kMostValueBytes) {
            return QStringLiteral("Eintrag %1 nicht übertragbar").arg(entry.tag);
        }
        entry.value.resize(qsizetype(bytes));
        // Up to four bytes are stored in the entry itself, at its byte 8; for anything longer that
        // field holds the offset of the value.
        if (bytes <= 4) {
            std::memcpy(entry.value.data(), raw + 8, size_t(bytes));
        } else if (!part.read(order.get32(raw + 8), entry.value.data(), bytes)) {
            return QStringLiteral("Eintrag %1 reicht über das Dateiende").arg(entry.tag);
        }
        if (entry.tag == kStripOffsets || entry.tag == kStripByteCounts) {
            if (entry.type != kShort && entry.type != kLong) {
                return QStringLiteral("Eintrag %1 nicht übertragbar").arg(entry.tag);
            }
            (entry.tag == kStripOffsets ? directory.stripOffsets : directory.stripBytes) =
                numbers(entry, order);
        }
        // Tags must rise strictly, which also rules out duplicates. writePage relies on there
        // being one entry of each strip tag, and it writes the entries in this order.
        if (!directory.entries.empty() && directory.entries.back().tag >= entry.tag) {
            return QStringLiteral("Einträge nicht geordnet");
        }
        directory.entries.push_back(std::move(entry));
    }
    directory.next = order.get32(table.constData() + count * 12);
    // Also catches a page without strip tags or with a count of 0, since both leave the vector
    // empty.
    if (directory.stripOffsets.empty() || directory.stripOffsets.size() != directory.stripBytes.size()) {
        return QStringLiteral("Bilddaten fehlen");
    }
    for (size_t i = 0; i < directory.stripOffsets.size(); ++i) {
        const uint64_t start = directory.stripOffsets[i];
        if (start > part.size() || directory.stripBytes[i] > part.size() - start) {
            return QStringLiteral("Bilddaten reichen über das Dateiende");
        }
    }
    return {};
}

// Rounds up to the next even offset, where directories and long values start: 7 becomes 8, 8
// stays.
uint64_t even(uint64_t offset)
{
    return offset + (offset & 1);
}

// Writes directory at at, its values after it and its strips after them, and gives where the next
// directory goes.
bool writePage(Output &output, const Part &part, Directory &directory, uint64_t at, int page, bool last,
               uint64_t *end)
{
    const ByteOrder &order = part.order();
    // The strips' new places: one after the other, behind the directory and its values.
    for (Entry &entry : directory.entries) {
        // New offsets may not fit a SHORT, so the table becomes LONG. It is resized before the
        // layout, because its size decides whether it stays in the entry or goes behind the table;
        // the numbers follow once the layout is known.
        if (entry.tag == kStripOffsets) {
            entry.type = kLong;
            entry.value.resize(qsizetype(4 * entry.count));
        } else if (entry.tag == kPageNumber && entry.type == kShort && entry.count == 2) {
            // Only the first of the two numbers is replaced; the second stays as the part has it.
            order.put16(entry.value.data(), uint16_t(page));
        }
    }
    // Entry count, entries and link: 15 entries take 186 bytes, so for a directory at 8 the long
    // values begin at 194.
    const uint64_t tableBytes = 2 + 12 * directory.entries.size() + 4;
    uint64_t valuesEnd = at + tableBytes;
    for (const Entry &entry : directory.entries) {
        if (entry.value.size() > 4) {
            valuesEnd = even(valuesEnd + uint64_t(entry.value.size()));
        }
    }
    uint64_t stripsEnd = valuesEnd;
    std::vector<uint32_t> newOffsets;
    // Strips are packed without gaps, which is what lets neighbouring ones be copied together
    // below. Their sizes do not change, so the byte count table is written as it was read.
    for (const uint32_t bytes : directory.stripBytes) {
        newOffsets.push_back(uint32_t(stripsEnd));
        stripsEnd += bytes;
    }
    *end = even(stripsEnd);
    // The offsets above may already have been cut to 32 bits, but nothing of this page is written
    // yet. *end is set before the return so that the caller can tell this refusal from a failed
    // write.
    if (*end > kClassicLimit) {
        return false;
    }
    for (Entry &entry : directory.entries) {
        if (entry.tag == kStripOffsets) {
            for (size_t i = 0; i < newOffsets.size(); ++i) {
                order.put32(entry.value.data() + 4 * i, newOffsets[i]);
            }
        }
    }

    // The zero fill supplies the padding after odd-sized values and the unused bytes of short
    // values in their entries.
    QByteArray block(qsizetype(valuesEnd - at), '\0');
    order.put16(block.data(), uint16_t(directory.entries.size()));
    // Has to advance exactly as valuesEnd did above, or values would land outside the block or on
    // the strips.
    uint64_t valueAt = at + tableBytes;
    for (size_t i = 0; i < directory.entries.size(); ++i) {
        const Entry &entry = directory.entries[i];
        char *raw = block.data() + 2 + 12 * i;
        order.put16(raw, entry.tag);
        order.put16(raw + 2, entry.type);
        order.put32(raw + 4, entry.count);
        if (entry.value.size() <= 4) {
            std::memcpy(raw + 8, entry.value.constData(), size_t(entry.value.size()));
        } else {
            order.put32(raw + 8, uint32_t(valueAt));
            std::memcpy(block.data() + (valueAt - at), entry.value.constData(), size_t(entry.value.size()));
            valueAt = even(valueAt + uint64_t(entry.value.size()));
        }
    }
    // The link is written before the next directory exists, so the caller must put the next page
    // at *end.
    order.put32(block.data() + 2 + 12 * directory.entries.size(), last ? 0 : uint32_t(*end));
    if (!output.write(at, block.constData(), uint64_t(block.size()))) {
        return false;
    }
    // Strips that follow one another in the part go in one copy.
    size_t first = 0;
    // With strips of 50, 30 and 10 bytes at 100, 150 and 200, the first two go as one copy of 80
    // bytes and the third on its own.
    while (first < directory.stripOffsets.size()) {
        size_t after = first + 1;
        uint64_t bytes = directory.stripBytes[first];
        while (after < directory.stripOffsets.size() &&
               uint64_t(directory.stripOffsets[after]) == uint64_t(directory.stripOffsets[first]) + bytes) {
            bytes += directory.stripBytes[after];
            ++after;
        }
        if (!output.copy(part, directory.stripOffsets[first], newOffsets[first], bytes)) {
            return false;
        }
        first = after;
    }
    // The strips ended on an odd offset. The one byte written is the empty literal's terminating
    // zero, which fills the file up to *end.
    if (*end != stripsEnd) {
        return output.write(stripsEnd, "", 1);
    }
    return true;
}

} // namespace

// Returns at the first failure with joined still false; pages then counts the pages finished
// before it.
TiffJoin joinTiffs(const QStringList &partPaths, const QString &outputPath, JoinedParts parts)
{
    TiffJoin join;
    if (partPaths.isEmpty()) {
        join.error = QStringLiteral("keine Teile");
        return join;
    }
    Output output;
    if (!output.create(outputPath)) {
        join.writeFailed = true;
        join.error = output.errorText();
        return join;
    }
    ByteOrder order;
    // The first directory goes right behind the 8-byte header, and the header's link says so.
    uint64_t at = 8;
    for (qsizetype index = 0; index < partPaths.size(); ++index) {
        Part part;
        if (const QString error = part.open(partPaths.at(index)); !error.isEmpty()) {
            join.error = error;
            return join;
        }
        if (index == 0) {
            order = part.order();
            char header[8] = {};
            std::memcpy(header, order.isBig() ? "MM" : "II", 2);
            order.put16(header + 2, 42);
            order.put32(header + 4, 8);
            if (!output.write(0, header, sizeof header)) {
                join.writeFailed = true;
                join.error = output.errorText();
                return join;
            }
        } else if (part.order().isBig() != order.isBig()) {
            // Swapping would need every value rewritten by its type; here they are copied as they
            // are.
            join.error = QStringLiteral("Teile in verschiedener Bytefolge");
            return join;
        }
        // Offsets are only unique within one part, so the set starts empty for each.
        std::set<uint32_t> seen;
        uint32_t offset = part.firstDirectory();
        // Refused rather than skipped: if the last part had no pages, the page before it would
        // already link to a directory that never comes.
        if (offset == 0) {
            join.error = QStringLiteral("Teil ohne Seiten");
            return join;
        }
        while (offset != 0) {
            if (!seen.insert(offset).second) {
                join.error = QStringLiteral("Seitenverzeichnisse im Kreis");
                return join;
            }
            Directory directory;
            if (const QString error = readDirectory(part, offset, directory); !error.isEmpty()) {
                join.error = QStringLiteral("Seite %1: %2").arg(join.pages + 1).arg(error);
                return join;
            }
            // Only the last page of the last part ends the chain; the last page of an earlier part
            // links on to the next part's first.
            const bool last = directory.next == 0 && index == partPaths.size() - 1;
            uint64_t end = 0;
            if (!writePage(output, part, directory, at, join.pages, last, &end)) {
                // An end beyond the limit means the page was refused for size and errorText has
                // nothing to say about it; otherwise a write or copy failed.
                join.writeFailed = end <= kClassicLimit;
                join.error = join.writeFailed ? output.errorText() : QStringLiteral("größer als 4 GiB");
                return join;
            }
            ++join.pages;
            at = end;
            offset = directory.next;
        }
        // Reached only when all of the part's pages are copied; a part that fails returns earlier
        // and stays.
        if (parts == JoinedParts::removed) {
            QFile::remove(partPaths.at(index));
        }
    }
    // Success is reported only after closing, so an error that shows up at this point still counts
    // as a failed write.
    if (!output.close()) {
        join.writeFailed = true;
        join.error = output.errorText();
        return join;
    }
    join.joined = true;
    return join;
}

// Walks the directory chain and overwrites two bytes per matching entry, so nothing moves and a
// second run gives the same result. Pages without a PageNumber of two SHORTs are left alone but
// still counted. A failure part way leaves the earlier pages renumbered.
QString numberPagesFromZero(const QString &path)
{
    Part file;
    if (const QString error = file.open(path, true); !error.isEmpty()) {
        return error;
    }
    const ByteOrder &order = file.order();
    std::set<uint32_t> seen;
    int page = 0;
    // The body moves offset on from the table's link; the loop head only counts the page.
    for (uint32_t offset = file.firstDirectory(); offset != 0; ++page) {
        if (!seen.insert(offset).second) {
            return QStringLiteral("Seitenverzeichnisse im Kreis");
        }
        char head[2];
        if (offset < 8 || !file.read(offset, head, 2)) {
            return QStringLiteral("Seitenverzeichnis außerhalb der Datei");
        }
        const uint16_t count = order.get16(head);
        QByteArray table(count * 12 + 4, Qt::Uninitialized);
        if (count > kMostEntries || !file.read(offset + 2, table.data(), uint64_t(table.size()))) {
            return QStringLiteral("Seitenverzeichnis reicht über das Dateiende");
        }
        for (int i = 0; i < count; ++i) {
            const char *raw = table.constData() + i * 12;
            // Two SHORTs fill exactly the four bytes of the entry's value field, so the number can
            // be patched there without following an offset.
            if (order.get16(raw) == kPageNumber && order.get16(raw + 2) == kShort &&
                order.get32(raw + 4) == 2) {
                char number[2];
                order.put16(number, uint16_t(page));
                // Skips the entry count, the entries before this one and the 8 bytes of tag, type
                // and count: for entry 3 of a directory at 8 that is 8 + 2 + 36 + 8 = 54.
                if (const int error = file.write(offset + 2 + uint64_t(i) * 12 + 8, number, 2); error != 0) {
                    return systemMessage(error);
                }
            }
        }
        offset = order.get32(table.constData() + count * 12);
    }
    return {};
}

#include "pefile.h"

#include <QFile>

namespace {
// Data directory slots of the optional header.
constexpr int exportDirectory = 0;
constexpr int importDirectory = 1;
constexpr int resourceDirectory = 2;
constexpr int relocationDirectory = 5;
constexpr quint32 versionResourceType = 16;   // RT_VERSION
constexpr quint32 iconGroupResourceType = 14; // RT_GROUP_ICON
} // namespace

PeFile::PeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error_ = file.errorString();
        return;
    }
    data_ = file.readAll();
    if (data_.size() < 0x40 || !data_.startsWith("MZ")) {
        error_ = QStringLiteral("no MZ header");
        return;
    }
    const qint64 pe = u32(0x3c);
    if (pe + 24 > data_.size() || data_.mid(int(pe), 4) != QByteArray("PE\0\0", 4)) {
        error_ = QStringLiteral("no PE signature");
        return;
    }
    machine_ = u16(pe + 4);
    const int sectionCount = u16(pe + 6);
    timeDateStamp_ = u32(pe + 8);
    symbolCount_ = u32(pe + 16);
    const int optionalSize = u16(pe + 20);
    characteristics_ = u16(pe + 22);
    const qint64 optional = pe + 24;
    magic_ = u16(optional);
    if (magic_ != 0x10b && magic_ != 0x20b) {
        error_ = QStringLiteral("unknown optional header 0x%1").arg(magic_, 0, 16);
        return;
    }
    subsystem_ = u16(optional + 68);
    dllCharacteristics_ = u16(optional + 70);
    const qint64 directories = optional + (isPe32Plus() ? 112 : 96);
    const quint32 directoryCount = u32(directories - 4);

    for (qint64 s = optional + optionalSize, i = 0; i < sectionCount; ++i, s += 40) {
        // A name of eight bytes has no terminating zero; a longer one is "/" and an offset into
        // the symbols' string table, which a stripped image no longer has.
        QByteArray name = data_.mid(int(s), 8);
        if (name.contains('\0'))
            name.truncate(name.indexOf('\0'));
        sections_.append({QString::fromLatin1(name), u32(s + 12), u32(s + 8), u32(s + 20),
                          u32(s + 16), u32(s + 36)});
    }

    auto directory = [&](int index) -> quint32 {
        return quint32(index) < directoryCount ? u32(directories + 8 * index) : 0;
    };
    relocationsSize_ = quint32(relocationDirectory) < directoryCount
                           ? u32(directories + 8 * relocationDirectory + 4)
                           : 0;
    if (const quint32 rva = directory(importDirectory))
        readImports(rva);
    if (const quint32 rva = directory(exportDirectory))
        readExports(rva);
    if (const quint32 rva = directory(resourceDirectory))
        readResources(rva);
}

QStringList PeFile::writableExecutableSections() const
{
    constexpr quint32 executable = 0x20000000, writable = 0x80000000; // IMAGE_SCN_MEM_*
    QStringList names;
    for (const Section &section : sections_)
        if ((section.characteristics & executable) && (section.characteristics & writable))
            names.append(section.name);
    return names;
}

int PeFile::callsToTheFunctionLoading(const QByteArray &text) const
{
    constexpr quint32 executable = 0x20000000; // IMAGE_SCN_MEM_EXECUTE
    const qint64 textRva = rvaOf(data_.indexOf(text));
    if (textRva < 0)
        return 0;
    const auto rel32 = [&](qint64 offset) { return qint32(u32(offset)); };
    // lea reg, [rip + disp32]: REX.W (0x48 or 0x4c), 0x8d, ModRM with mod 00 and r/m 101.
    qint64 load = -1;
    for (const Section &section : sections_) {
        if (!(section.characteristics & executable))
            continue;
        const qint64 begin = section.rawOffset, end = begin + section.rawSize - 7;
        for (qint64 at = begin; at < end && load < 0; ++at) {
            const auto *p = reinterpret_cast<const uchar *>(data_.constData() + at);
            if ((p[0] == 0x48 || p[0] == 0x4c) && p[1] == 0x8d && (p[2] & 0xc7) == 0x05 &&
                section.virtualAddress + (at - begin) + 7 + rel32(at + 3) == textRva)
                load = section.virtualAddress + (at - begin);
        }
    }
    if (load < 0)
        return 0;
    int calls = 0;
    for (const Section &section : sections_) {
        if (!(section.characteristics & executable))
            continue;
        const qint64 begin = section.rawOffset, end = begin + section.rawSize - 5;
        for (qint64 at = begin; at < end; ++at) {
            if (uchar(data_[int(at)]) != 0xe8) // call rel32
                continue;
            const qint64 site = section.virtualAddress + (at - begin);
            const qint64 target = site + 5 + rel32(at + 1);
            if (target >= load - 16 && target <= load && (site < load - 16 || site > load + 256))
                ++calls;
        }
    }
    return calls;
}

qint64 PeFile::rvaOf(qint64 offset) const
{
    for (const Section &section : sections_) {
        if (offset >= section.rawOffset && offset - section.rawOffset < section.rawSize)
            return section.virtualAddress + (offset - section.rawOffset);
    }
    return -1;
}

quint32 PeFile::u32(qint64 offset) const
{
    if (offset < 0 || offset + 4 > data_.size())
        return 0;
    const auto *p = reinterpret_cast<const uchar *>(data_.constData() + offset);
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

quint16 PeFile::u16(qint64 offset) const
{
    if (offset < 0 || offset + 2 > data_.size())
        return 0;
    const auto *p = reinterpret_cast<const uchar *>(data_.constData() + offset);
    return quint16(p[0] | p[1] << 8);
}

qint64 PeFile::fileOffset(quint32 rva) const
{
    for (const Section &section : sections_) {
        if (rva >= section.virtualAddress && rva - section.virtualAddress < section.rawSize)
            return qint64(section.rawOffset) + (rva - section.virtualAddress);
    }
    return -1;
}

QString PeFile::asciiAt(quint32 rva) const
{
    const qint64 offset = fileOffset(rva);
    if (offset < 0)
        return {};
    const int end = data_.indexOf('\0', int(offset));
    return QString::fromLatin1(data_.mid(int(offset), end < 0 ? -1 : end - int(offset)));
}

void PeFile::readImports(quint32 rva)
{
    // IMAGE_IMPORT_DESCRIPTOR: 20 bytes each, the DLL's name at +12; an all-zero one ends them.
    for (qint64 entry = fileOffset(rva); entry >= 0 && u32(entry + 12) != 0; entry += 20)
        imports_.append(asciiAt(u32(entry + 12)));
}

void PeFile::readExports(quint32 rva)
{
    const qint64 directory = fileOffset(rva);
    if (directory < 0)
        return;
    const quint32 nameCount = u32(directory + 24);
    const qint64 functions = fileOffset(u32(directory + 28));
    const qint64 names = fileOffset(u32(directory + 32));
    const qint64 ordinals = fileOffset(u32(directory + 36));
    if (functions < 0 || names < 0 || ordinals < 0)
        return;
    for (quint32 i = 0; i < nameCount; ++i) {
        const quint16 index = u16(ordinals + 2 * i);
        exports_.insert(asciiAt(u32(names + 4 * i)), u32(functions + 4 * index));
    }
}

std::optional<quint32> PeFile::exportedValue(const QString &name) const
{
    const auto it = exports_.constFind(name);
    if (it == exports_.constEnd())
        return std::nullopt;
    const qint64 offset = fileOffset(*it);
    if (offset < 0 || offset + 4 > data_.size())
        return std::nullopt;
    return u32(offset);
}

PeFile::Span PeFile::firstResource(quint32 rva, quint32 type, QString *name) const
{
    // Three directory levels: type, name, language; then a data entry (address, size). Names
    // are offsets (high bit set) to a counted UTF-16 string, ids plain numbers.
    const qint64 root = fileOffset(rva);
    if (root < 0)
        return {-1, 0};
    auto firstEntry = [&](qint64 offset, bool wantId, quint32 id, QString *key) -> qint64 {
        const int named = u16(offset + 12), ids = u16(offset + 14);
        for (int i = 0; i < named + ids; ++i) {
            const qint64 entry = offset + 16 + 8 * i;
            const quint32 k = u32(entry);
            if (wantId && ((k & 0x80000000u) || k != id))
                continue;
            if (key) {
                if (k & 0x80000000u) {
                    const qint64 at = root + (k & 0x7fffffffu);
                    key->clear();
                    for (int c = 0; c < u16(at); ++c)
                        key->append(QChar(u16(at + 2 + 2 * c)));
                } else {
                    *key = QString::number(k);
                }
            }
            return root + (u32(entry + 4) & 0x7fffffffu);
        }
        return -1;
    };
    qint64 node = firstEntry(root, true, type, nullptr);
    if (node >= 0)
        node = firstEntry(node, false, 0, name);
    if (node >= 0)
        node = firstEntry(node, false, 0, nullptr);
    if (node < 0)
        return {-1, 0};
    const qint64 start = fileOffset(u32(node));
    const quint32 size = u32(node + 4);
    if (start < 0 || start + size > data_.size())
        return {-1, 0};
    return {start, size};
}

void PeFile::readResources(quint32 rva)
{
    const Span version = firstResource(rva, versionResourceType, nullptr);
    if (version.offset >= 0)
        readVersionBlock(version.offset, version.offset + version.size, QString());
    // A GRPICONDIR: reserved, type and count (16 bits each), then 14 bytes an image: width and
    // height (a byte each; 0 means 256), colours, reserved, planes, bits, size, id.
    const Span span = firstResource(rva, iconGroupResourceType, &iconGroupName_);
    const QByteArray group = span.offset >= 0 ? data_.mid(span.offset, span.size) : QByteArray();
    for (int i = 0; 6 + 14 * (i + 1) <= group.size() && i < quint8(group[4]); ++i) {
        const int width = quint8(group[6 + 14 * i]), height = quint8(group[7 + 14 * i]);
        iconSizes_ << QSize(width ? width : 256, height ? height : 256);
    }
}

// A VS_VERSIONINFO block: length, value length, type, a UTF-16 key, padding to 32 bits, the
// value, padding, then child blocks up to its length. The strings are the children of the
// StringFileInfo's string tables.
void PeFile::readVersionBlock(qint64 offset, qint64 end, const QString &path)
{
    const auto align = [](qint64 at) { return (at + 3) & ~qint64(3); };
    const auto utf16At = [&](qint64 at, qint64 limit, qint64 *after) {
        QString text;
        qint64 p = at;
        while (p + 2 <= limit && u16(p) != 0) {
            text.append(QChar(u16(p)));
            p += 2;
        }
        *after = p + 2;
        return text;
    };
    while (offset + 6 <= end) {
        const quint16 length = u16(offset);
        if (length < 6 || offset + length > end)
            return;
        const qint64 blockEnd = offset + length;
        const quint16 valueLength = u16(offset + 2);
        const quint16 type = u16(offset + 4);
        qint64 after = 0;
        const QString key = utf16At(offset + 6, blockEnd, &after);
        const qint64 value = align(after);
        const QString here = path.isEmpty() ? key : path + QLatin1Char('/') + key;
        qint64 children = value;
        if (valueLength > 0) {
            if (type == 1 && path.count(QLatin1Char('/')) == 1 &&
                path.startsWith(QLatin1String("StringFileInfo/")))
                versionStrings_.insert(key, utf16At(value, blockEnd, &after));
            children = align(value + (type == 1 ? 2 * qint64(valueLength) : valueLength));
        }
        // The root's children are StringFileInfo and VarFileInfo: paths start below the root.
        readVersionBlock(children, blockEnd, path.isNull() ? QStringLiteral("") : here);
        offset = align(blockEnd);
    }
}

QStringList missingMitigations(const PeFile &pe, bool compiledHere)
{
    constexpr quint16 highEntropyVa = 0x20, dynamicBase = 0x40, nxCompatible = 0x100;
    QStringList missing;
    if (!pe.isValid())
        return {pe.error()};
    if (!(pe.dllCharacteristics() & dynamicBase) || !pe.isRelocatable())
        missing.append(QStringLiteral("ASLR"));
    if (!(pe.dllCharacteristics() & highEntropyVa))
        missing.append(QStringLiteral("high-entropy VA"));
    if (!(pe.dllCharacteristics() & nxCompatible))
        missing.append(QStringLiteral("NX"));
    for (const QString &section : pe.writableExecutableSections())
        missing.append(QStringLiteral("writable and executable section ") + section);
    // GCC's protected functions end in a call to libssp's __stack_chk_fail, linked into the image
    // from the static library; it is found as the function that loads libssp's message. Code and
    // data are what stripping keeps, and the calls are there only where code was compiled with
    // the protector (fortified calls alone link the same object of libssp, message included, so
    // the message alone would not tell).
    if (compiledHere && pe.callsToTheFunctionLoading("*** stack smashing detected ***") == 0)
        missing.append(QStringLiteral("stack protector"));
    return missing;
}

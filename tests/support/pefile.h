#pragma once

// What Windows' loader reads from an executable or DLL (a PE file), read here from the file itself
// without running it: the kind of image, the exploit mitigations it asks the loader for, its
// sections, the DLLs it imports, the data it exports by name, its version resource and its icon.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

class PeFile
{
public:
    explicit PeFile(const QString &path);

    bool isValid() const { return error_.isEmpty(); }
    QString error() const { return error_; } // why the file could not be read as a PE image

    bool isPe32Plus() const { return magic_ == 0x20b; } // the 64-bit optional header
    quint16 machine() const { return machine_; }        // 0x8664: x86-64
    quint16 subsystem() const { return subsystem_; }    // 2: Windows GUI, 3: console
    quint32 linkTime() const { return timeDateStamp_; } // seconds since 1970; 0 when not stamped
    bool isDll() const { return (characteristics_ & 0x2000) != 0; }
    // Whether the file still has a COFF symbol table (and with it, for GCC's output, the long
    // names of its debug sections): strip removes both; an image needs neither to load.
    bool hasSymbolTable() const { return symbolCount_ != 0; }

    // The optional header's DllCharacteristics: 0x20 high-entropy VA, 0x40 dynamic base (ASLR),
    // 0x100 NX compatible (DEP), ...
    quint16 dllCharacteristics() const { return dllCharacteristics_; }
    // Whether the image can be moved: it has base relocations, and its header does not say they
    // were stripped (without them the loader must map it at its preferred base, ASLR or not).
    bool isRelocatable() const { return relocationsSize_ != 0 && (characteristics_ & 0x1) == 0; }
    // The sections both writable and executable, by name.
    QStringList writableExecutableSections() const;
    // Calls in the code to the function that loads the address of the string TEXT (a
    // RIP-relative lea, taken to lie within the function's first 16 bytes), leaving out calls from
    // the 256 bytes after that load (the function's own object). Read without symbols: a stripped
    // image has none.
    int callsToTheFunctionLoading(const QByteArray &text) const;

    // Names of the DLLs in the import table, as written there (case as the linker wrote it).
    QStringList importedDlls() const { return imports_; }
    QStringList exportedNames() const { return exports_.keys(); }
    // The 32-bit little-endian value stored where the named export points; empty when there is
    // no such export or it does not point into the file's data.
    std::optional<quint32> exportedValue(const QString &name) const;
    // The string table of the version resource (ProductName, FileVersion, ...); empty if none.
    QMap<QString, QString> versionStrings() const { return versionStrings_; }
    // The first icon group, which Explorer shows for the file: its name (or number) and the sizes
    // of its images; empty if there is none.
    QString iconGroupName() const { return iconGroupName_; }
    QList<QSize> iconSizes() const { return iconSizes_; }

private:
    struct Section
    {
        QString name;
        quint32 virtualAddress, virtualSize, rawOffset, rawSize, characteristics;
    };
    quint32 u32(qint64 offset) const;
    quint16 u16(qint64 offset) const;
    qint64 fileOffset(quint32 rva) const; // -1 when the address lies in no section's file data
    qint64 rvaOf(qint64 offset) const;    // -1 when the offset lies in no section's file data
    QString asciiAt(quint32 rva) const;
    void readImports(quint32 rva);
    void readExports(quint32 rva);
    struct Span
    {
        qint64 offset; // in the file; -1 when there is none
        qint64 size;
    };
    // Where the data of the first resource of `type` (first name, first language) lies, and its
    // name.
    Span firstResource(quint32 rva, quint32 type, QString *name) const;
    void readResources(quint32 rva);
    void readVersionBlock(qint64 offset, qint64 end, const QString &path);

    QByteArray data_;
    QString error_;
    quint16 machine_ = 0, magic_ = 0, subsystem_ = 0, characteristics_ = 0, dllCharacteristics_ = 0;
    quint32 timeDateStamp_ = 0, symbolCount_ = 0, relocationsSize_ = 0;
    QList<Section> sections_;
    QStringList imports_;
    QMap<QString, quint32> exports_; // name -> address (RVA)
    QMap<QString, QString> versionStrings_;
    QString iconGroupName_;
    QList<QSize> iconSizes_;
};

// The exploit mitigations that IMAGE lacks, by name: "ASLR" (a dynamic base and relocations),
// "high-entropy VA", "NX", each section writable and executable, and, for an image this project
// compiles (COMPILEDHERE), "stack protector" (GCC's, with its failure routine linked in). Empty
// when it lacks none; the reason when the file is no PE image.
QStringList missingMitigations(const PeFile &image, bool compiledHere);

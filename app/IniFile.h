#pragma once
// TIniFile: the settings file's image in memory. It is read whole when it is created, changed
// only in memory, and written whole by UpdateFile. The format is the classic Windows one:
// "[Section]" lines and "Key=Value" lines in the system's 8-bit encoding, CR LF line ends;
// section and key names compare without regard to letter case.

#include <QString>

#include <optional>
#include <vector>

namespace app {

class TIniFile {
public:
    // Reads fileName if it exists; otherwise the image starts empty.
    explicit TIniFile(QString fileName);

    const QString& FileName() const { return fileName_; }

    // The file exists and carries no owner write permission (the read-only mark). Such a
    // file is never written, and the program writes nothing into its image either.
    bool IsReadOnlyFile() const;

    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;
    // The value as stored (trimmed when it was read); nothing when the key is missing.
    std::optional<QString> Value(const QString& section, const QString& key) const;
    QString ReadString(const QString& section, const QString& key, const QString& def) const;

    // Replaces the key where it stands in its section, or appends it at the section's end
    // (the section itself is appended when missing).
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    void WriteBool(const QString& section, const QString& key, bool value);

    // The image as the file receives it.
    QByteArray Serialized() const;
    // Writes the image to the file, replacing it. Nothing is written to a read-only file; a
    // file that cannot be written is not written, without complaint. True when written.
    bool UpdateFile() const;

    // Parses a file's content into the image, replacing what it held.
    void Parse(const QByteArray& content);

private:
    struct Entry {
        QString key; // the whole line when it holds no "="
        QString value;
        bool hasValue = true;
    };
    struct Section {
        QString name;
        std::vector<Entry> entries;
    };

    const Section* findSection(const QString& name) const;
    Section& sectionForWrite(const QString& name);

    QString fileName_;
    std::vector<Section> sections_;
};

// Conversions of stored texts. An empty text reads as 0; otherwise an optional sign and
// decimal digits (or "$" and hexadecimal digits), nothing else.
std::optional<int> IniTextToInt(const QString& text);
// "TRUE", "YES", "Y" / "FALSE", "NO", "N" in any letter case, else an integer, non-zero true.
std::optional<bool> IniTextToBool(const QString& text);
QString IniBoolText(bool value);
// The message of a text that is not an integer, as a failed conversion reports it.
QString InvalidIntegerMessage(const QString& text);

} // namespace app

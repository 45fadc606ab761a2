/*
 * Keeps the settings file as an ordered list of sections, each holding an ordered list of entries,
 * so a rewrite keeps the order of keys and any kept lines that lack "=". The constructor reads the
 * file, and Parse decodes, splits and trims its lines into that list. Value and WriteString find
 * sections and keys by case-insensitive name and take the first match, and Serialized and
 * UpdateFile write the whole image back. The free functions convert stored texts to integers and
 * booleans in the way the settings code reads them.
 */
#include "app/IniFile.h"

#include "app/SystemText.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <limits>

namespace app {

namespace {

// Blanks are every character up to code 32, as the file's other readers take them.
QString trimmedText(const QString& s) {
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && s.at(begin).unicode() <= 32)
        ++begin;
    while (end > begin && s.at(end - 1).unicode() <= 32)
        --end;
    return s.mid(begin, end - begin);
}

// The file is in the system's 8-bit encoding. Where that is UTF-8, a file that is not valid
// UTF-8 was written by an earlier version in Latin-1; read so, its characters stay.
QString decodedText(const QByteArray& content) {
    QStringDecoder decoder(QStringConverter::System);
    QString text = decoder.decode(content);
    if (decoder.hasError())
        return QString::fromLatin1(content);
    return text;
}

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

TIniFile::TIniFile(QString fileName) : fileName_(std::move(fileName)) {
    // An empty name gives an empty image without opening anything; a file that cannot be opened
    // also leaves the image empty.
    if (fileName_.isEmpty())
        return;
    QFile file(fileName_);
    if (file.open(QIODevice::ReadOnly))
        Parse(file.readAll());
}

bool TIniFile::IsReadOnlyFile() const {
    // The permission bits, not access(): a program run by root may write anything, yet the
    // file is still marked read-only.
    const QFileInfo info(fileName_);
    // A missing file is not read-only, so a new file can still be created.
    return info.exists() && !(info.permissions() & QFileDevice::WriteOwner);
}

void TIniFile::Parse(const QByteArray& content) {
    // Comment lines and lines before the first section are skipped and never enter the image, so a
    // rewritten file no longer contains them.
    sections_.clear();
    Section* current = nullptr;
    const QString text = decodedText(content);
    for (const QStringView rawLine : QStringTokenizer(text, u'\n')) {
        // CR is code 13, so trimming also removes the CR that CR LF line ends leave after the
        // split on LF.
        const QString line = trimmedText(rawLine.toString());
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            // A repeated section header makes a second Section; lookups stop at the first one, so
            // the later section's keys are written back but never read or changed.
            sections_.push_back(Section{trimmedText(line.mid(1, line.size() - 2)), {}});
            // This pointer is taken again after every push_back, because the vector may move its
            // sections when it grows.
            current = &sections_.back();
            continue;
        }
        if (current == nullptr)
            continue;
        const qsizetype eq = line.indexOf(u'=');
        // A line without "=" is kept whole and written back unchanged, but Value never finds it.
        if (eq < 0)
            current->entries.push_back(Entry{line, QString(), false});
        else
            current->entries.push_back(
                Entry{trimmedText(line.left(eq)), trimmedText(line.mid(eq + 1)), true});
    }
}

const TIniFile::Section* TIniFile::findSection(const QString& name) const {
    for (const Section& s : sections_)
        if (sameName(s.name, name))
            return &s;
    return nullptr;
}

TIniFile::Section& TIniFile::sectionForWrite(const QString& name) {
    for (Section& s : sections_)
        if (sameName(s.name, name))
            return s;
    // A new section goes at the end; the returned reference stays valid only until the next
    // section is added.
    sections_.push_back(Section{name, {}});
    return sections_.back();
}

bool TIniFile::SectionExists(const QString& section) const {
    return findSection(section) != nullptr;
}

bool TIniFile::ValueExists(const QString& section, const QString& key) const {
    return Value(section, key).has_value();
}

std::optional<QString> TIniFile::Value(const QString& section, const QString& key) const {
    const Section* s = findSection(section);
    if (s == nullptr)
        return std::nullopt;
    // With duplicate keys the first one wins, and it is also the one that WriteString replaces.
    for (const Entry& e : s->entries)
        if (e.hasValue && sameName(e.key, key))
            return e.value;
    return std::nullopt;
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
    return Value(section, key).value_or(def);
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    Section& s = sectionForWrite(section);
    for (Entry& e : s.entries) {
        if (e.hasValue && sameName(e.key, key)) {
            e.value = value;
            return;
        }
    }
    s.entries.push_back(Entry{key, value, true});
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int value) {
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value) {
    WriteString(section, key, IniBoolText(value));
}

QByteArray TIniFile::Serialized() const {
    QString out;
    const QLatin1StringView crlf("\r\n");
    for (const Section& s : sections_) {
        // Every section, the last one included, is followed by an empty line.
        out += u'[' + s.name + u']' + crlf;
        for (const Entry& e : s.entries)
            out += (e.hasValue ? e.key + u'=' + e.value : e.key) + crlf;
        out += crlf;
    }
    return ToSystem8Bit(out);
}

bool TIniFile::UpdateFile() const {
    if (IsReadOnlyFile())
        return false;
    // Written aside and renamed into place, so that a failure half-way keeps the old file.
    QSaveFile file(fileName_);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(Serialized());
    // The result is commit's, which reports whether the new file was put in place of the old one.
    return file.commit();
}

std::optional<int> IniTextToInt(const QString& text) {
    // An empty text converts to 0 rather than failing, so a caller that must tell empty from zero
    // has to check for it first.
    if (text.isEmpty())
        return 0;
    QStringView digits(text);
    bool negative = false;
    if (digits.startsWith(u'-') || digits.startsWith(u'+')) {
        negative = digits.front() == u'-';
        digits = digits.mid(1);
    }
    int base = 10;
    // Either "$" or "0x" in any letter case switches to hexadecimal after the sign, e.g. "-$10"
    // gives -16 and "0x1A" gives 26.
    if (digits.startsWith(u'$')) {
        base = 16;
        digits = digits.mid(1);
    } else if (digits.startsWith(u"0x", Qt::CaseInsensitive)) {
        base = 16;
        digits = digits.mid(2);
    }
    if (digits.isEmpty())
        return std::nullopt;
    long long value = 0;
    for (const QChar c : digits) {
        const char16_t u = c.toLower().unicode();
        int d = -1;
        if (u >= u'0' && u <= u'9')
            d = u - u'0';
        else if (u >= u'a' && u <= u'f')
            d = u - u'a' + 10;
        // A digit too large for the base fails the whole text, e.g. "12a" in decimal.
        if (d < 0 || d >= base)
            return std::nullopt;
        value = value * base + d;
        // The cap of INT_MAX + 1 lets "-2147483648" pass and keeps the long long far from
        // overflow; a positive "2147483648" reaches the same value and is refused after the sign
        // is applied.
        if (value > static_cast<long long>(std::numeric_limits<int>::max()) + 1)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(value);
}

std::optional<bool> IniTextToBool(const QString& text) {
    for (const char* word : {"TRUE", "YES", "Y"})
        if (text.compare(QLatin1StringView(word), Qt::CaseInsensitive) == 0)
            return true;
    for (const char* word : {"FALSE", "NO", "N"})
        if (text.compare(QLatin1StringView(word), Qt::CaseInsensitive) == 0)
            return false;
    // Any integer text ends up here: "1" and "-5" are true, while "0" and the empty text are
    // false; "maybe" gives nothing.
    if (const std::optional<int> n = IniTextToInt(text))
        return *n != 0;
    return std::nullopt;
}

QString IniBoolText(bool value) {
    return value ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
}

QString InvalidIntegerMessage(const QString& text) {
    return u'\'' + text + QStringLiteral("' is not a valid integer value");
}

} // namespace app

// FileEntry: strict reading of listing entries, the derived values, size labels and the browse
// order; and decoding a whole listing answer as browse does.

#include "api/api_errors.h"
#include "api/corvane_api.h"
#include "models/file_entry.h"

#include <QTest>

#include <nlohmann/json.hpp>

using namespace Qt::Literals::StringLiterals;
// Gives the optional size a metatype so that the sizeLabel table can use it as a column. The macro
// specialises a Qt template and therefore stands outside the unnamed namespace.
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

// JSON written in the source as UTF-8.
QString json(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// The text must be well-formed JSON. A syntax error is thrown by the parser as its own exception
// type, not as the FormatError that the fromJson slot expects, so malformed answers are tested
// through decodeListing instead.
FileEntry entryFromText(const QString &json)
{
    return FileEntry::fromJson(nlohmann::json::parse(json.toStdString()));
}

// The name also serves as the path, which suits the tests here that look at the name, the kind and
// the size.
FileEntry named(const QString &name, bool isDir = false, std::optional<qint64> size = {})
{
    return FileEntry { name, isDir, size, 0, name };
}

} // namespace

// Works on two levels. The fromJson slots hand over one object that is already parsed, while the
// decodeListing slots start from the raw bytes and content type, and so also cover syntax,
// character set and order.
class TestFileEntry : public QObject
{
    Q_OBJECT

private slots:
    void fromJson_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("sizeText"); // "" when none

        // Fills in the empty size text, so that rows without a size and rows that must fail can
        // leave the last argument out.
        const auto row
            = [](const char *name, const QString &json, bool valid, const QString &size = {}) {
                  QTest::newRow(name) << json << valid << size;
              };
        row("file", json(R"({"name":"a.md","is_dir":false,"size":12,"mtime":1.5,"rel":"x/a.md"})"),
            true, u"12"_s);
        // A null size and a missing size both give an entry without a size. The name, by contrast,
        // may be neither null nor missing.
        row("folder, null size",
            json(R"({"name":"d","is_dir":true,"size":null,"mtime":3,"rel":"d"})"), true);
        row("size absent", json(R"({"name":"d","is_dir":true,"mtime":3,"rel":"d"})"), true);
        // The nested object has a "size" of 1.5, which would be refused in the entry itself. It
        // must not be mistaken for the entry's own member.
        row("other members ignored",
            json(R"({"name":"a","is_dir":false,"mtime":0,"rel":"a","owner":{"size":1.5}})"), true);
        row("negative zero size",
            json(R"({"name":"a","is_dir":false,"size":-0,"mtime":0,"rel":"a"})"), true, u"0"_s);
        // The form of the number counts, not its value: 12.0 and 1e2 are whole, but are read as
        // reals and refused as a size.
        row("size 12.0", json(R"({"name":"a","is_dir":false,"size":12.0,"mtime":0,"rel":"a"})"),
            false);
        row("size 1e2", json(R"({"name":"a","is_dir":false,"size":1e2,"mtime":0,"rel":"a"})"),
            false);
        row("size at the 64-bit limit",
            json(R"({"name":"a","is_dir":false,"size":9223372036854775807,"mtime":0,"rel":"a"})"),
            true, u"9223372036854775807"_s);
        row("negative size kept",
            json(R"({"name":"a","is_dir":false,"size":-5,"mtime":0,"rel":"a"})"), true, u"-5"_s);
        // 2^63 still fits an unsigned 64-bit integer, so the parser accepts it as a whole number.
        // Without a range check the conversion to qint64 would turn it into a negative size.
        row("size just beyond signed 64 bits",
            json(R"({"name":"a","is_dir":false,"size":9223372036854775808,"mtime":0,"rel":"a"})"),
            false);
        // The first value alone would make the entry fail. It passes because a repeated member
        // replaces the earlier one before the type is checked, and the next row shows the reverse.
        row("repeated size, the last counts",
            json(R"({"name":"a","is_dir":false,"size":1.5,"mtime":0,"rel":"a","size":7})"), true,
            u"7"_s);
        row("repeated size, a last real fails",
            json(R"({"name":"a","is_dir":false,"size":7,"mtime":0,"rel":"a","size":7.0})"), false);
        row("size text", json(R"({"name":"a","is_dir":false,"size":"12","mtime":0,"rel":"a"})"),
            false);
        row("size beyond 64 bits",
            json(R"({"name":"a","is_dir":false,"size":99999999999999999999,"mtime":0,"rel":"a"})"),
            false);
        row("is_dir as number", json(R"({"name":"a","is_dir":0,"mtime":0,"rel":"a"})"), false);
        row("name missing", json(R"({"is_dir":false,"mtime":0,"rel":"a"})"), false);
        row("name null", json(R"({"name":null,"is_dir":false,"mtime":0,"rel":"a"})"), false);
        // The time is kept as a double, so 2^64 is acceptable here although the same number is
        // refused as a size.
        row("mtime beyond 64 bits",
            json(R"({"name":"a","is_dir":false,"mtime":18446744073709551616,"rel":"a"})"), true);
        row("mtime text", json(R"({"name":"a","is_dir":false,"mtime":"0","rel":"a"})"), false);
        row("mtime missing", json(R"({"name":"a","is_dir":false,"rel":"a"})"), false);
        row("rel missing", json(R"({"name":"a","is_dir":false,"mtime":0})"), false);
        row("not an object", json(R"(["a"])"), false);
    }

    void fromJson()
    {
        QFETCH(QString, json);
        QFETCH(bool, valid);
        QFETCH(QString, sizeText);
        try {
            const FileEntry entry = entryFromText(json);
            // Reached only when no exception was thrown, so a row that is meant to fail is caught
            // here, while the handler below catches a valid row that was refused.
            QVERIFY2(valid, "accepted an entry that must fail");
            // An absent size is compared as an empty string, which keeps it apart from "0".
            QCOMPARE(entry.size ? QString::number(*entry.size) : QString(), sizeText);
        } catch (const FormatError &error) {
            QVERIFY2(!valid, error.what());
        }
    }

    void fromJsonReadsEveryField()
    {
        const FileEntry entry = entryFromText(json(
            R"({"name":"Ä b.md","is_dir":false,"size":2048,"mtime":1700000000.25,"rel":"Users/anna/Ä b.md"})"));
        QCOMPARE(entry.name, u"Ä b.md"_s);
        QCOMPARE(entry.isDir, false);
        QCOMPARE(entry.size, std::optional<qint64>(2048));
        QCOMPARE(entry.mtime, 1700000000.25);
        QCOMPARE(entry.rel, u"Users/anna/Ä b.md"_s);
        // A whole-number time is read as well: 7 without a decimal point gives 7.0.
        QCOMPARE(
            entryFromText(json(R"({"name":"a","is_dir":true,"mtime":7,"rel":"a"})")).mtime, 7.0);
    }

    void derived_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<bool>("markdown");
        QTest::addColumn<bool>("html");
        QTest::addColumn<bool>("image");

        QTest::newRow("markdown") << "a.md"
                                  << "md" << true << false << false;
        QTest::newRow("upper-case MD") << "A.MD"
                                       << "md" << true << false << false;
        // Only the part after the last dot counts, so "x.tar.gz" gives "gz".
        QTest::newRow("tar.gz") << "x.tar.gz"
                                << "gz" << false << false << false;
        QTest::newRow("no dot") << "README"
                                << "" << false << false << false;
        // A dot at the start is treated like any other, so ".bashrc" has the extension "bashrc",
        // while a name ending in a dot has an empty one.
        QTest::newRow("leading dot only") << ".bashrc"
                                          << "bashrc" << false << false << false;
        QTest::newRow("trailing dot") << "a."
                                      << "" << false << false << false;
        QTest::newRow("htm") << "x.htm"
                             << "htm" << false << true << false;
        QTest::newRow("HTML") << "x.HTML"
                              << "html" << false << true << false;
        QTest::newRow("JPG") << "bild.JPG"
                             << "jpg" << false << false << true;
        QTest::newRow("svg") << "b.svg"
                             << "svg" << false << false << true;
        QTest::newRow("webp") << "b.webp"
                              << "webp" << false << false << true;
        QTest::newRow("ico") << "b.ico"
                             << "ico" << false << false << true;
        QTest::newRow("pdf") << "b.pdf"
                             << "pdf" << false << false << false;
    }

    void derived()
    {
        QFETCH(QString, name);
        const FileEntry entry = named(name);
        // QTEST compares with the named column of the current row, so the expected values need no
        // QFETCH of their own.
        QTEST(entry.ext(), "ext");
        QTEST(entry.isMarkdown(), "markdown");
        QTEST(entry.isHtml(), "html");
        QTEST(entry.isImage(), "image");
    }

    void sizeLabel_data()
    {
        QTest::addColumn<std::optional<qint64>>("size");
        QTest::addColumn<QString>("label");
        // No size gives an empty text here. The row label in the browser list shows a dash for the
        // same case, so the two are not interchangeable.
        QTest::newRow("none") << std::optional<qint64>() << "";
        QTest::newRow("0") << std::optional<qint64>(0) << "0 B";
        QTest::newRow("1023") << std::optional<qint64>(1023) << "1023 B";
        QTest::newRow("1024") << std::optional<qint64>(1024) << "1.0 KB";
        QTest::newRow("1536") << std::optional<qint64>(1536) << "1.5 KB";
        // 1075 / 1024 is about 1.0498 and becomes 1.0, while 1126 / 1024 is about 1.0996 and
        // becomes 1.1. The pair tells rounding from cutting off, which would give 1.0 for both.
        QTest::newRow("1075 rounds down") << std::optional<qint64>(1075) << "1.0 KB";
        QTest::newRow("1126 rounds up") << std::optional<qint64>(1126) << "1.1 KB";
        // The unit is picked before rounding, so one byte less than a megabyte is shown as 1024.0
        // KB.
        QTest::newRow("1048575") << std::optional<qint64>(1048575) << "1024.0 KB";
        QTest::newRow("1048576") << std::optional<qint64>(1048576) << "1.0 MB";
        QTest::newRow("5 GB") << std::optional<qint64>(5368709120) << "5120.0 MB";
    }

    void sizeLabel()
    {
        QFETCH(std::optional<qint64>, size);
        QTEST(named("f", false, size).sizeLabel(), "label");
    }

    void sortForBrowse_data()
    {
        QTest::addColumn<QStringList>("input"); // "name/" is a folder
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("folders first, case ignored")
            << QStringList { "c", "A", "b/" } << QStringList { "b/", "A", "c" };
        // Compared as written, "B" (0x42) would come before "a" (0x61). Lower-cased first, "a"
        // comes before "b", both among folders and among files.
        QTest::newRow("lower-case before comparing")
            << QStringList { "B", "a", "C/", "a/" } << QStringList { "a/", "C/", "a", "B" };
        // "Å" lower-cases to å, U+00E5, and so lands between ä (U+00E4) and ö (U+00F6).
        QTest::newRow("Swedish letters after z, in code unit order")
            << QStringList { "ö", "Å", "z", "ä", "a" } << QStringList { "a", "z", "ä", "Å", "ö" };
        // Digits are compared as characters, not as numbers, so "10" comes before "2".
        QTest::newRow("digits and punctuation by code unit") << QStringList { "b", "_x", "10", "2",
            "-y" } << QStringList { "-y", "10", "2", "_x", "b" };
        QTest::newRow("empty") << QStringList {} << QStringList {};
    }

    // The call below needs its leading "::", since inside the class the plain name finds this slot
    // and hides the global function.
    void sortForBrowse()
    {
        QFETCH(QStringList, input);
        QFETCH(QStringList, expected);
        QList<FileEntry> entries;
        for (const QString &item : input) {
            // The trailing slash only marks a folder in the table. It is taken off before the
            // entry is made, so it does not take part in the comparison, and is put back when the
            // result is written out.
            const bool isDir = item.endsWith(u'/');
            entries.append(named(isDir ? item.chopped(1) : item, isDir));
        }
        ::sortForBrowse(entries);
        QStringList names;
        for (const FileEntry &entry : entries)
            names << entry.name + (entry.isDir ? u"/"_s : QString());
        QCOMPARE(names, expected);
    }

    // The order's own lower-casing of Latin-1 names against QString::toLower: names built of
    // every Latin-1 code unit and a few beyond (İ lower-cases to two units), with folders among
    // them, sort as the plain definition sorts them.
    void sortForBrowseLowersLikeQString()
    {
        QList<char16_t> alphabet;
        // The units from 0x20 to 0xFF are 224, and the three added below make 227. The three lie
        // outside Latin-1, so names that mix both kinds are sorted together.
        for (char16_t unit = 0x20; unit <= 0xFF; ++unit)
            alphabet.append(unit);
        alphabet << u'\u0130' << u'\u03A3' << u'\u0416';
        QList<FileEntry> entries;
        for (int i = 0; i < 2000; ++i) {
            QString name;
            // Names have 1 to 14 characters, picked by fixed arithmetic, so each run sorts the
            // same list. As 227 is prime and 7919 is not a multiple of it, the first character
            // runs through the whole alphabet in 227 successive names.
            for (int unit = 0; unit < 1 + i % 14; ++unit)
                name += QChar(alphabet.at((i * 7919 + unit * 104729) % alphabet.size()));
            entries.append(named(name, i % 5 == 0));
        }
        QList<FileEntry> expected = entries;
        // Stable on purpose: the lists are compared position by position on the original names, so
        // entries that differ only in case must keep their input order in sortForBrowse too.
        std::stable_sort(
            expected.begin(), expected.end(), [](const FileEntry &a, const FileEntry &b) {
                if (a.isDir != b.isDir)
                    return a.isDir;
                return a.name.toLower() < b.name.toLower();
            });
        ::sortForBrowse(entries);
        for (qsizetype i = 0; i < entries.size(); ++i)
            QCOMPARE(entries.at(i).name, expected.at(i).name);
    }

    void decodeListing_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("result"); // the entries' "rel" in order, or "error"

        const QByteArray jsonType = "application/json";
        // The extra text is placed after the standard members. An extra "mtime" or a repeated
        // member therefore comes last and is the one that counts.
        const auto entry = [](const QByteArray &name, const QByteArray &more = {}) {
            return "{\"name\":\"" + name + "\",\"is_dir\":false,\"mtime\":1,\"rel\":\"" + name + '"'
                + more + '}';
        };
        const auto listing = [](const QList<QByteArray> &entries) {
            QByteArray body = R"({"entries":[)";
            for (qsizetype i = 0; i < entries.size(); ++i)
                body += (i > 0 ? "," : "") + entries[i];
            return body + "]}";
        };
        // 100000 levels are deep enough that reading with one nested function call per level risks
        // exhausting the stack. The rows using it ask for a normal result or an orderly error.
        const QByteArray deepArray = QByteArray(100000, '[') + QByteArray(100000, ']');

        QTest::newRow("folders first, case ignored") << QByteArray(R"({"entries":[
                {"name":"c.md","is_dir":false,"size":1,"mtime":1,"rel":"c.md"},
                {"name":"A.md","is_dir":false,"size":2,"mtime":1,"rel":"A.md"},
                {"name":"b","is_dir":true,"size":null,"mtime":1,"rel":"b"}]})")
                                                     << jsonType << u"b,A.md,c.md"_s;
        // All but "a" lower-case to "b", so after "a" (2) the others must stay in the order 1, 3,
        // 4. The paths are numbers because the names alone could not show this.
        QTest::newRow("equal lower-cased names keep the listing order")
            << QByteArray(R"({"entries":[
                {"name":"B","is_dir":false,"mtime":1,"rel":"1"},
                {"name":"a","is_dir":false,"mtime":1,"rel":"2"},
                {"name":"b","is_dir":false,"mtime":1,"rel":"3"},
                {"name":"B","is_dir":false,"mtime":1,"rel":"4"}]})")
            << jsonType << u"2,1,3,4"_s;
        // The last two escapes are a surrogate pair and must be joined into one character,
        // U+1F600. A half on its own is an error, as later rows show.
        QTest::newRow("escapes decoded")
            << listing({ entry(R"(a\"\u00e5\ud83d\ude00)") }) << jsonType << u"a\"å😀"_s;
        // The single byte E5 is not valid UTF-8, but is å in ISO 8859-1. The row passes only if
        // the charset in the content type is used for decoding.
        QTest::newRow("charset of the answer")
            << listing({ entry("\xe5") }) << QByteArray("application/json; charset=iso-8859-1")
            << u"å"_s;
        // Gives an empty result text, which differs from "error": a folder without entries is a
        // valid answer.
        QTest::newRow("empty list") << QByteArray(R"({"entries":[]})") << jsonType << QString();
        QTest::newRow("deep nesting in an ignored member")
            << listing({ entry("a", ",\"x\":" + deepArray) }) << jsonType << u"a"_s;
        QTest::newRow("deep nesting as the answer") << deepArray << jsonType << u"error"_s;
        QTest::newRow("deep nesting unclosed")
            << QByteArray(R"({"entries":)") + QByteArray(100000, '[') << jsonType << u"error"_s;
        // The first entry is good, yet nothing is returned. A partial list would make files seem
        // to be missing without a sign of failure.
        QTest::newRow("one bad entry fails the listing")
            << listing({ entry("a"), entry("b", R"(,"size":12.0)") }) << jsonType << u"error"_s;
        QTest::newRow("trailing comma")
            << QByteArray(R"({"entries":[],})") << jsonType << u"error"_s;
        QTest::newRow("text after the object")
            << QByteArray(R"({"entries":[]} x)") << jsonType << u"error"_s;
        // The member is otherwise ignored, but 1e400 overflows a double and makes the whole answer
        // invalid. Further down, 0e400 is simply zero and 1e-400 is merely too small, so both are
        // accepted.
        QTest::newRow("number beyond the range of a double")
            << listing({ entry("a", R"(,"extra":1e400)") }) << jsonType << u"error"_s;
        QTest::newRow("lone surrogate escape")
            << listing({ entry(R"(a\ud800)") }) << jsonType << u"error"_s;
        QTest::newRow("empty body") << QByteArray() << jsonType << u"error"_s;
        // Answers at the edges of number and text reading give the same result on every path.
        QTest::newRow("lone low surrogate escape")
            << listing({ entry(R"(a\udc00)") }) << jsonType << u"error"_s;
        QTest::newRow("lone surrogate escape in an ignored member name")
            << listing({ entry("a", R"(,"\udc00":1)") }) << jsonType << u"error"_s;
        // The C++ escape puts a real tab byte into the body. JSON does not allow raw control
        // characters inside a string, though an escaped one, as in the next row, is fine.
        QTest::newRow("control character in a text")
            << listing({ entry("a\tb") }) << jsonType << u"error"_s;
        QTest::newRow("escaped zero in a name")
            << listing({ entry(R"(a\u0000)") }) << jsonType << u"a"_s + QChar(0);
        // The mark is skipped before parsing, so an answer that starts with it is read like one
        // without.
        QTest::newRow("byte order mark before the object")
            << "\xEF\xBB\xBF" + listing({ entry("a") }) << jsonType << u"a"_s;
        QTest::newRow("zero with a huge exponent")
            << listing({ entry("a", R"(,"extra":0e400)") }) << jsonType << u"a"_s;
        QTest::newRow("real below the smallest double")
            << listing({ entry("a", R"(,"extra":1e-400)") }) << jsonType << u"a"_s;
        QTest::newRow("negative zero size")
            << listing({ entry("a", R"(,"size":-0)") }) << jsonType << u"a"_s;
        QTest::newRow("size beyond 64 bits")
            << listing({ entry("a", R"(,"size":18446744073709551616)") }) << jsonType << u"error"_s;
        QTest::newRow("size beyond signed 64 bits")
            << listing({ entry("a", R"(,"size":9223372036854775808)") }) << jsonType << u"error"_s;
        QTest::newRow("size as an exponent")
            << listing({ entry("a", R"(,"size":1e2)") }) << jsonType << u"error"_s;
        // The entry already has "mtime":1, so this is a repeated member as well. The last value is
        // too large for an integer but is read as a double and accepted.
        QTest::newRow("mtime beyond 64 bits")
            << listing({ entry("a", R"(,"mtime":-99999999999999999999)") }) << jsonType << u"a"_s;
        QTest::newRow("leading zero")
            << listing({ entry("a", R"(,"size":01)") }) << jsonType << u"error"_s;
        // The list is replaced, not extended: the result is b alone, not a and b together.
        QTest::newRow("repeated entries member, the last counts")
            << QByteArray(R"({"entries":[)") + entry("a") + R"(],"entries":[)" + entry("b") + "]}"
            << jsonType << u"b"_s;
        QTest::newRow("repeated entries member, a last non-list fails")
            << QByteArray(R"({"entries":[)") + entry("a") + R"(],"entries":1})" << jsonType
            << u"error"_s;
    }

    void decodeListing()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(QString, result);
        try {
            QStringList rels;
            for (const FileEntry &entry : CorvaneApi::decodeListing(body, contentType))
                rels << entry.rel;
            // This also covers answers that should have failed: if decoding succeeds, the joined
            // paths are compared with "error" and do not match. Joining with commas is unambiguous
            // because no path in the table contains one.
            QCOMPARE(rels.join(u','), result);
        } catch (const FormatError &error) {
            // A FormatError is right only for rows that expect it. For the others its message is
            // printed as the reason for the failure.
            QVERIFY2(result == u"error", error.what());
        }
    }
};

QTEST_GUILESS_MAIN(TestFileEntry)
#include "tst_file_entry.moc"

// The browser's pure logic: up row, path bar, group-name mapping, search and sort, row labels,
// drop acceptance, and the cached shown list against a plain reference implementation.

#include "models/browser_listing.h"
#include "utils/translations.h"

#include <QMimeData>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace BrowserListing;

namespace {

// The name is taken from the last segment of the path, so dir("Groups/g1") is named "g1" and a
// path without a slash is its own name. The size is left absent, as for a folder whose size is not
// reported.
FileEntry dir(const QString &rel)
{
    return { rel.section(QLatin1Char('/'), -1), true, std::nullopt, 0, rel };
}

// Built like dir(), but with isDir false and an optional size. Leaving the size out gives an entry
// whose size is absent, which is not the same value as a size of 0.
FileEntry file(const QString &rel, std::optional<qint64> size = {}, double mtime = 0)
{
    return { rel.section(QLatin1Char('/'), -1), false, size, mtime, rel };
}

QStringList names(const QList<FileEntry> &entries)
{
    QStringList result;
    for (const FileEntry &entry : entries)
        result.append(entry.name);
    return result;
}

// "label>path" for buttons, "label" for the plain last item, "/" in front after a chevron.
QStringList describe(const QList<Breadcrumb> &crumbs)
{
    QStringList result;
    for (const Breadcrumb &crumb : crumbs) {
        QString text = crumb.chevronBefore ? QStringLiteral("/") : QString();
        text += crumb.label;
        // The ">" is written even when the path is empty, so a button leading to the root reads
        // "Rot>" and stays distinct from a plain "Rot". A button after a chevron reads
        // "/Docs>Users/bob/Docs".
        if (crumb.clickable)
            text += QLatin1Char('>') + crumb.path;
        result.append(text);
    }
    return result;
}

// The shown list as stated, computed the slow and obvious way.
QList<FileEntry> reference(const QList<FileEntry> &entries, const QString &query,
    const QString &key, bool ascending, const QHash<QString, QString> &groups)
{
    QList<FileEntry> shown;
    for (const FileEntry &entry : entries) {
        // Mapping comes before the search test, so a query is matched against the name the user
        // sees. Filtering first would miss a group whose id does not contain the query but whose
        // shown name does.
        const FileEntry mapped = mapGroupEntry(entry, groups);
        if (query.isEmpty() || mapped.name.toLower().contains(query.toLower()))
            shown.append(mapped);
    }
    // Three-way comparison: negative, zero or positive. For numbers the last part is a bool, so 3
    // against 3 gives 0 and 4 against 3 gives 1. A key other than "size" and "mtime" falls through
    // to the name.
    const auto compare = [&](const FileEntry &a, const FileEntry &b) -> int {
        if (key == QLatin1String("size")) {
            // An absent size counts as 0 here, so it ties with a real size of 0.
            const qint64 x = a.size.value_or(0), y = b.size.value_or(0);
            return x < y ? -1 : x > y;
        }
        if (key == QLatin1String("mtime"))
            return a.mtime < b.mtime ? -1 : a.mtime > b.mtime;
        return QString::compare(a.name.toLower(), b.name.toLower());
    };
    // Folders are separated before the direction is looked at, which keeps them in front when
    // sorting descending too.
    std::stable_sort(shown.begin(), shown.end(), [&](const FileEntry &a, const FileEntry &b) {
        if (a.isDir != b.isDir)
            return a.isDir;
        const int c = compare(a, b);
        // Descending asks for c > 0 instead of negating the ascending test. Equal entries must
        // compare false both ways, or the predicate would break the strict weak ordering that
        // std::stable_sort requires.
        return ascending ? c < 0 : c > 0;
    });
    return shown;
}

// Whether `actual` is a valid order: same entries as the reference, and every neighbour pair
// in order (ties may come either way).
bool sameUpToTies(const QList<FileEntry> &actual, const QList<FileEntry> &expected,
    const QString &key, bool ascending)
{
    if (actual.size() != expected.size())
        return false;
    // The two lists are compared as sorted lists of rel, so an entry that is lost, added or
    // doubled is found whatever the order. Names would not do as the identity, since different
    // entries may share one.
    QStringList a, b;
    for (const FileEntry &e : actual)
        a.append(e.rel);
    for (const FileEntry &e : expected)
        b.append(e.rel);
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    if (a != b)
        return false;
    // Checking neighbours is enough because the order is transitive. The loop starts at 1, so an
    // empty list and a list of one entry pass without a comparison.
    for (int i = 1; i < actual.size(); ++i) {
        const FileEntry &x = actual[i - 1], &y = actual[i];
        // At a change of kind the only valid step is from folder to file. The keys are not
        // compared across that border, since a folder may well have a larger key than the file
        // after it.
        if (x.isDir != y.isDir) {
            if (!x.isDir)
                return false;
            continue;
        }
        int c;
        if (key == QLatin1String("size"))
            c = x.size.value_or(0) < y.size.value_or(0) ? -1
                                                        : x.size.value_or(0) > y.size.value_or(0);
        else if (key == QLatin1String("mtime"))
            c = x.mtime < y.mtime ? -1 : x.mtime > y.mtime;
        else
            c = QString::compare(x.name.toLower(), y.name.toLower());
        // A pair with c equal to 0 passes in both directions, which is what lets ties come either
        // way.
        if (ascending ? c > 0 : c < 0)
            return false;
    }
    return true;
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// fills the table for the slot of the same name without the ending, which then runs once per row
// and reads its columns with QFETCH.
class TestBrowserListing : public QObject
{
    Q_OBJECT
public:
    // A zone one hour ahead of UTC, so the epoch reads 01:00.
    static void initMain() { qputenv("TZ", "UTC-1"); }

private slots:
    // Runs once before the other slots. The expected breadcrumb labels "Rot" and "Grupp" are the
    // Swedish ones, so the language has to be fixed before they are built.
    void initTestCase() { S::lang = QStringLiteral("sv"); }

    // clang-format off
    void canGoUp_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("expected");
        // The root has no up row, whatever the role. The rows below then set an administrator, who
        // may climb from "Users" to the root, against other users, who stop at their home or group
        // folder.
        QTest::newRow("root, admin") << "" << "admin" << "root" << false;
        QTest::newRow("root, user") << "" << "read-write" << "bob" << false;
        QTest::newRow("admin top level") << "Users" << "admin" << "root" << true;
        QTest::newRow("admin home of other") << "Users/bob" << "admin" << "root" << true;
        QTest::newRow("own home") << "Users/bob" << "read-write" << "bob" << false;
        // Neither the "Users" prefix nor the user name is matched by case: "users/BOB" is still
        // the home of "bob", so there is no way up from it.
        QTest::newRow("own home other case") << "users/BOB" << "read-only" << "bob" << false;
        QTest::newRow("below home") << "Users/Bob/Docs" << "read-write" << "bob" << true;
        QTest::newRow("group root") << "Groups/g1" << "read-write" << "bob" << false;
        QTest::newRow("below group") << "Groups/g1/Plans" << "" << "bob" << true;
        // For a user who is not an administrator a path of one segment has no up row, since its
        // parent would be the root.
        QTest::newRow("top-level folder") << "Groups" << "read-write" << "bob" << false;
        QTest::newRow("another user's home") << "Users/alice" << "read-write" << "bob" << false;
    }
    // clang-format on

    void canGoUp()
    {
        QFETCH(QString, path);
        QFETCH(QString, role);
        QFETCH(QString, user);
        QFETCH(bool, expected);
        // The namespace has to be written out. Inside the class the unqualified name finds the
        // slot canGoUp(), which takes no arguments and hides the function brought in by the using
        // directive. The other slots named after the function they test do the same.
        QCOMPARE(BrowserListing::canGoUp(path, role, user), expected);
    }

    // clang-format off
    void parentPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("parent");
        QTest::newRow("root") << "" << "";
        // A single segment and the root both give the empty path, so repeated steps up end at ""
        // and stay there.
        QTest::newRow("one segment") << "Users" << "";
        QTest::newRow("deep") << "Users/bob/Docs" << "Users/bob";
    }
    // clang-format on

    void parentPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, parent);
        QCOMPARE(BrowserListing::parentPath(path), parent);
    }

    // clang-format off
    void breadcrumbs_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("root is empty") << "" << "bob" << QStringList{};
        // In the user's own home the first item stands for the home folder and stays a button even
        // though it is also the last item. Ordinary last segments are plain text.
        QTest::newRow("own home") << "Users/bob" << "bob" << QStringList{"Rot>Users/bob"};
        // The home button is spelled from the user name, not from the path: "Users/Bob/Docs" for
        // user "bob" leads to "Users/bob".
        QTest::newRow("below home, other case")
            << "Users/Bob/Docs" << "bob" << QStringList{"Rot>Users/bob", "/Docs"};
        QTest::newRow("deeper")
            << "Users/bob/Docs/2024" << "bob"
            << QStringList{"Rot>Users/bob", "/Docs>Users/bob/Docs", "/2024"};
        // "Users/bo" is a prefix of "Users/bob", and that is enough here for the first two
        // segments to be replaced by the home button. The row pins this behaviour, so a change to
        // an exact match will fail it.
        QTest::newRow("prefix match either way")
            << "Users/bo/x" << "bob" << QStringList{"Rot>Users/bob", "/x"};
        // Nothing is skipped for a folder outside the user's own home. The root button then has
        // the empty path, and each later button carries the path up to and including its own
        // segment.
        QTest::newRow("another user's folder: no skip, no group case")
            << "Users/alice/x" << "bob"
            << QStringList{"Rot>", "/Users>Users", "/alice>Users/alice", "/x"};
        QTest::newRow("known group")
            << "Groups/g1" << "bob" << QStringList{"Grupp: Ekonomi>Groups/g1"};
        QTest::newRow("unknown group")
            << "Groups/g9" << "bob" << QStringList{"Grupp: g9>Groups/g9"};
        // Unlike the home button, the group button keeps the spelling of the given path, so
        // "groups/g1" stays in lower case while the label still comes from the group map.
        QTest::newRow("inside group")
            << "groups/g1/Plans" << "bob" << QStringList{"Grupp: Ekonomi>groups/g1", "/Plans"};
        // With an empty user name the group folder does not become the first item. The id is still
        // replaced in the label, but the path behind the button keeps "g1", since the path has to
        // go on naming the real folder.
        QTest::newRow("admin without user name sees group name as segment")
            << "Groups/g1/x" << ""
            << QStringList{"Rot>", "/Groups>Groups", "/Ekonomi>Groups/g1", "/x"};
        QTest::newRow("one segment") << "Users" << "bob" << QStringList{"Rot>", "/Users"};
        // Empty segments are left out, so "Users//bob/Docs/" counts as the three segments Users,
        // bob and Docs. Otherwise the doubled slash would hide the home folder and the trailing
        // one would add an empty last item.
        QTest::newRow("doubled slashes dropped")
            << "Users//bob/Docs/" << "bob" << QStringList{"Rot>Users/bob", "/Docs"};
    }
    // clang-format on

    void breadcrumbs()
    {
        QFETCH(QString, path);
        QFETCH(QString, user);
        QFETCH(QStringList, expected);
        const QHash<QString, QString> groups { { QStringLiteral("g1"),
            QStringLiteral("Ekonomi") } };
        // Flattening with describe() puts label, path, button state and chevron into one string
        // per item, so a single comparison covers them together and a failure prints readable
        // text.
        QCOMPARE(describe(BrowserListing::breadcrumbs(path, user, groups)), expected);
    }

    // Runs after the Swedish cases in the same process, so it also shows that the labels are
    // looked up at the time of the call and not kept from the first use.
    void breadcrumbsFollowLanguage()
    {
        S::lang = QStringLiteral("en");
        const QHash<QString, QString> groups { { QStringLiteral("g1"),
            QStringLiteral("Ekonomi") } };
        QCOMPARE(describe(BrowserListing::breadcrumbs("Groups/g1", "bob", groups)),
            QStringList { "Group: Ekonomi>Groups/g1" });
        QCOMPARE(describe(BrowserListing::breadcrumbs("Users/bob", "bob", groups)),
            QStringList { "Root>Users/bob" });
        // S::lang is shared by the whole run, so it is put back for the slots that follow.
        S::lang = QStringLiteral("sv");
    }

    // clang-format off
    void mapGroupEntry_data()
    {
        QTest::addColumn<QString>("rel");
        QTest::addColumn<QString>("shownName");
        // The id stays in brackets after the group name, which keeps two groups with the same name
        // apart in the list.
        QTest::newRow("known group root") << "Groups/g1" << "Ekonomi (g1)";
        QTest::newRow("lower-case prefix") << "groups/g1" << "Ekonomi (g1)";
        QTest::newRow("unknown group") << "Groups/g9" << "g9";
        // Only a direct child of the Groups folder is renamed. A deeper entry keeps its name even
        // though its path passes through a known group.
        QTest::newRow("inside a group") << "Groups/g1/x" << "x";
        QTest::newRow("not a group") << "Users/g1" << "g1";
    }
    // clang-format on

    void mapGroupEntry()
    {
        QFETCH(QString, rel);
        QFETCH(QString, shownName);
        const QHash<QString, QString> groups { { QStringLiteral("g1"),
            QStringLiteral("Ekonomi") } };
        // A size and a time are set although the entry is a folder. With the absent size and zero
        // time from dir(), a mapping that dropped these fields would go unnoticed.
        const FileEntry original { rel.section('/', -1), true, 42, 7.5, rel };
        const FileEntry shown = BrowserListing::mapGroupEntry(original, groups);
        QCOMPARE(shown.name, shownName);
        // The path must come through untouched: it identifies the entry, while the mapped name is
        // for display.
        QCOMPARE(shown.rel, rel);
        QCOMPARE(shown.isDir, true);
        QCOMPARE(shown.size, std::optional<qint64>(42));
        QCOMPARE(shown.mtime, 7.5);
    }

    // clang-format off
    void filteredSearchAndSort_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("ascending");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("name ascending")
            << "" << "name" << true << QStringList{"b", "Docs", "A", "c", "my_document.md", "z"};
        QTest::newRow("name descending keeps folders first")
            << "" << "name" << false << QStringList{"Docs", "b", "z", "my_document.md", "c", "A"};
        QTest::newRow("search is case-insensitive, folder first")
            << "DOC" << "name" << true << QStringList{"Docs", "my_document.md"};
        QTest::newRow("no match") << "nothing" << "name" << true << QStringList{};
        // With absent sizes as 0 the files run z (0), A (50), c (100), my_document.md (1000). Docs
        // has size 999999 and still comes before them, since folders go first.
        QTest::newRow("size: absent counts 0")
            << "" << "size" << true << QStringList{"b", "Docs", "z", "A", "c", "my_document.md"};
        QTest::newRow("size descending")
            << "" << "size" << false << QStringList{"Docs", "b", "my_document.md", "c", "A", "z"};
        QTest::newRow("mtime") << "" << "mtime" << true
                               << QStringList{"Docs", "b", "c", "my_document.md", "A", "z"};
        QTest::newRow("unknown key sorts by name")
            << "" << "other" << true << QStringList{"b", "Docs", "A", "c", "my_document.md", "z"};
    }
    // clang-format on

    void filteredSearchAndSort()
    {
        QFETCH(QString, query);
        QFETCH(QString, key);
        QFETCH(bool, ascending);
        QFETCH(QStringList, expected);
        // The files come in a different order for each key: A, c, my_document.md, z by name, z
        // first by size, and c first by time. A sort that used the wrong key would therefore fail
        // its row.
        const QList<FileEntry> entries {
            { QStringLiteral("b"), true, std::nullopt, 20, QStringLiteral("b") },
            { QStringLiteral("Docs"), true, 999999, 10, QStringLiteral("Docs") },
            { QStringLiteral("A"), false, 50, 40, QStringLiteral("A") },
            { QStringLiteral("c"), false, 100, 30, QStringLiteral("c") },
            { QStringLiteral("my_document.md"), false, 1000, 35, QStringLiteral("my_document.md") },
            { QStringLiteral("z"), false, std::nullopt, 50.5, QStringLiteral("z") },
        };
        QCOMPARE(names(filtered(entries, query, key, ascending, {})), expected);
    }

    // By id the order would be g1, g2, g3. By shown name it is "Alfa (g2)", "g3", "Zeta (g1)",
    // which is possible only if the names are mapped before sorting.
    void filteredUsesGroupNames()
    {
        // The Groups folder as an administrator sees it: shown names sort and match.
        const QHash<QString, QString> groups { { QStringLiteral("g1"), QStringLiteral("Zeta") },
            { QStringLiteral("g2"), QStringLiteral("Alfa") } };
        const QList<FileEntry> entries { dir("Groups/g1"), dir("Groups/g2"), dir("Groups/g3") };
        // The expected list is wrapped in parentheses because the preprocessor would otherwise
        // split the macro's arguments at the commas inside the braces.
        QCOMPARE(names(filtered(entries, "", "name", true, groups)),
            (QStringList { "Alfa (g2)", "g3", "Zeta (g1)" }));
        QCOMPARE(
            names(filtered(entries, "ALF", "name", true, groups)), QStringList { "Alfa (g2)" });
        // The bracket is matched as plain text, so the query is not read as a pattern, and the id
        // part of a shown name can be searched for.
        QCOMPARE(
            names(filtered(entries, "(g1", "name", true, groups)), QStringList { "Zeta (g1)" });
    }

    // After lower-casing, the order is by code unit: ä is U+00E4, å is U+00E5 and ö is U+00F6.
    // This differs from the Swedish alphabet, where å comes before ä, so a locale-aware comparison
    // would fail here.
    void nameOrderIsByCodeUnits()
    {
        const QList<FileEntry> entries { file("ö"), file("B"), file("å"), file("a"), file("z"),
            file("ä") };
        QCOMPARE(names(filtered(entries, "", "name", true, {})),
            (QStringList { "a", "B", "z", "ä", "å", "ö" }));
    }

    void cachedListMatchesReference()
    {
        // Random listings through every change the screen makes, compared after each step with
        // the obvious implementation: catches stale caches and wrong reversal.
        QRandomGenerator random(1234);
        // The mixed case gives names that are equal once lower-cased, and several syllables
        // contain the letters of the queries used below, so both ties and partial matches turn up.
        const QStringList syllables { "a", "B", "do", "c", "Ä", "ex", "grp", "Doc", "1", "_" };
        const QHash<QString, QString> groups { { QStringLiteral("g1"), QStringLiteral("Docs") } };
        for (int round = 0; round < 20; ++round) {
            QList<FileEntry> entries;
            // The upper bound is exclusive, so a listing has 0 to 59 random entries and the empty
            // one is possible.
            const int count = random.bounded(0, 60);
            for (int i = 0; i < count; ++i) {
                QString name;
                for (int s = random.bounded(1, 4); s > 0; --s)
                    name += syllables[random.bounded(syllables.size())];
                const bool isDir = random.bounded(3) == 0;
                // The index at the end makes each path unique even when names repeat, which
                // sameUpToTies() needs to tell entries apart. At least two characters follow
                // "Groups/g", so these ids do not collide with the known group "g1".
                const QString rel
                    = (random.bounded(5) == 0 ? QStringLiteral("Groups/g") : QStringLiteral("x/"))
                    + name + QString::number(i);
                std::optional<qint64> size;
                // Sizes run from 0 to 4 and times from 0 to 3, narrow ranges that force many ties.
                // An absent size also ties with a size of 0.
                if (!isDir && random.bounded(4) != 0)
                    size = random.bounded(0, 5);
                entries.append({ name, isDir, size, double(random.bounded(0, 4)), rel });
            }
            // Odd rounds add the one group that has a name. It is shown as "Docs (g1)", so the
            // queries "d" and "DO" must find it although "g1" contains neither.
            if (round % 2)
                entries.append(dir("Groups/g1"));

            // One list lives through the twelve steps of a round and gets its entries once.
            // Whatever it keeps between calls is thus carried from one query and sort to the next,
            // which is where a stale result would show.
            ShownList list;
            list.setEntries(entries, groups);
            const QStringList queries { "", "d", "DO", "zz", "a" };
            const QStringList keys { "name", "size", "mtime" };
            for (int step = 0; step < 12; ++step) {
                const QString query = queries[random.bounded(queries.size())];
                const QString key = keys[random.bounded(keys.size())];
                const bool ascending = random.bounded(2) == 0;
                list.setQuery(query);
                list.setSort(key, ascending);
                // Built from the raw entries at each step, so the expected list cannot inherit an
                // error from an earlier step.
                const auto expected = reference(entries, query, key, ascending, groups);
                // An exact comparison would be too strict. If x and y tie, reversing an ascending
                // list gives y, x while a stable descending sort keeps x, y, and both are valid.
                QVERIFY2(sameUpToTies(list.shown(), expected, key, ascending),
                    qPrintable(QStringLiteral("round %1 step %2: %3 %4 %5")
                                   .arg(round)
                                   .arg(step)
                                   .arg(query, key)
                                   .arg(ascending)));
            }
        }
    }

    // clang-format off
    void acceptsDrop_data()
    {
        QTest::addColumn<QString>("dragged");
        QTest::addColumn<bool>("draggedIsDir");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("targetIsDir");
        QTest::addColumn<bool>("expected");
        QTest::newRow("file on folder") << "a/f.md" << false << "a/b" << true << true;
        QTest::newRow("folder on sibling") << "a/x" << true << "a/b" << true << true;
        QTest::newRow("folder on itself") << "a/b" << true << "a/b" << true << false;
        // A folder must not be moved into itself or into something below it, since its new place
        // would then be inside the folder being moved.
        QTest::newRow("folder on its subfolder") << "a/b" << true << "a/b/c" << true << false;
        QTest::newRow("folder on deeper subfolder") << "a/b" << true << "a/b/c/d" << true << false;
        // "a/bc" begins with the text "a/b" but is a sibling. The test for a subfolder therefore
        // has to include the separator and look for "a/b/".
        QTest::newRow("name prefix is not a subfolder") << "a/b" << true << "a/bc" << true << true;
        QTest::newRow("file on file") << "a/f.md" << false << "a/g.md" << false << false;
        QTest::newRow("folder on parent") << "a/b" << true << "a" << true << true;
    }
    // clang-format on

    void acceptsDrop()
    {
        QFETCH(QString, dragged);
        QFETCH(bool, draggedIsDir);
        QFETCH(QString, target);
        QFETCH(bool, targetIsDir);
        QFETCH(bool, expected);
        const FileEntry d = draggedIsDir ? dir(dragged) : file(dragged);
        const FileEntry t = targetIsDir ? dir(target) : file(target);
        QCOMPARE(BrowserListing::acceptsDrop(d, t), expected);
    }

    // clang-format off
    void rowSizeLabel_data()
    {
        QTest::addColumn<bool>("isDir");
        QTest::addColumn<qint64>("size"); // -1: none
        QTest::addColumn<QString>("label");
        QTest::newRow("0") << false << qint64(0) << "0 B";
        QTest::newRow("1023") << false << qint64(1023) << "1023 B";
        QTest::newRow("1024") << false << qint64(1024) << "1.0 KB";
        QTest::newRow("1536") << false << qint64(1536) << "1.5 KB";
        // 1280 / 1024 is exactly 1.25, so this row fixes the rule for a tie: it goes up to 1.3,
        // where rounding to the even digit would give 1.2.
        QTest::newRow("half a tenth rounds up") << false << qint64(1280) << "1.3 KB";
        // The unit is chosen from the byte count before rounding. 1048575 is one byte short of a
        // megabyte, so it stays in KB and 1023.999 is then rounded to 1024.0.
        QTest::newRow("1048575") << false << qint64(1048575) << "1024.0 KB";
        QTest::newRow("1048576") << false << qint64(1048576) << "1.0 MB";
        // MB is the largest unit: 5368709120 / 1048576 is 5120, and it is not turned into GB.
        QTest::newRow("large") << false << qint64(5368709120) << "5120.0 MB";
        QTest::newRow("file without size") << false << qint64(-1) << "—";
        QTest::newRow("folder with size") << true << qint64(4096) << "—";
    }
    // clang-format on

    void rowSizeLabel()
    {
        QFETCH(bool, isDir);
        QFETCH(qint64, size);
        QFETCH(QString, label);
        FileEntry entry { QStringLiteral("x"), isDir, std::nullopt, 0, QStringLiteral("x") };
        // The table column is a plain integer, so -1 stands for no size. The entry then keeps its
        // empty optional, and the size 0 can still be tested as a real value.
        if (size >= 0)
            entry.size = size;
        QCOMPARE(BrowserListing::rowSizeLabel(entry), label);
    }

    // clang-format off
    void rowTimeLabel_data()
    {
        QTest::addColumn<double>("mtime");
        QTest::addColumn<QString>("label");
        QTest::newRow("epoch in UTC+1") << 0.0 << "1970-01-01 01:00";
        // 1700000059 is 22:14:19 UTC, shown as 23:14 in the test's zone. Seconds are cut off.
        QTest::newRow("late afternoon") << 1700000059.0 << "2023-11-14 23:14";
        // Rounded to milliseconds, 59.9996 would become 60.000 and show 01:01. Cutting to 59.999
        // keeps it in the minute it belongs to.
        QTest::newRow("milliseconds truncated, not rounded") << 59.9996 << "1970-01-01 01:00";
        QTest::newRow("padding") << 978310861.0 << "2001-01-01 02:01";
        // Times that cannot be written as a date with a four-digit year give an empty label. The
        // value 1e15 seconds is finite, but lies some 31 million years ahead, so a check for
        // finite numbers alone is not enough.
        QTest::newRow("not finite") << qInf() << "";
        QTest::newRow("not a number") << qQNaN() << "";
        QTest::newRow("beyond four-digit years") << 1e15 << "";
    }
    // clang-format on

    void rowTimeLabel()
    {
        QFETCH(double, mtime);
        QFETCH(QString, label);
        QCOMPARE(BrowserListing::rowTimeLabel(mtime), label);
    }

    // clang-format off
    void kindIcon_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("isDir");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("color");
        // The folder has a markdown ending on purpose: being a folder must decide the icon before
        // the name is looked at.
        QTest::newRow("folder") << "Docs.md" << true << "folder" << "#ffa000";
        QTest::newRow("markdown upper case") << "README.MD" << false << "edit_note" << "#42a5f5";
        QTest::newRow("not .md") << "notes.markdown" << false << "description" << "#bdbdbd";
    }
    // clang-format on

    void kindIcon()
    {
        QFETCH(QString, name);
        QFETCH(bool, isDir);
        QFETCH(QString, icon);
        QFETCH(QString, color);
        const KindIcon kind = BrowserListing::kindIcon({ name, isDir, std::nullopt, 0, name });
        QCOMPARE(kind.name, icon);
        // QColor::name() returns the "#rrggbb" form in lower case, so the expected colours have to
        // be written in lower case as well.
        QCOMPARE(kind.color.name(), color);
    }

    void dragPayloadRoundTrip()
    {
        // The size is 2^53 + 1, the first whole number a double cannot hold. If the payload passed
        // it through a double, it would come back as 9007199254740992 and the comparison would
        // fail.
        const FileEntry entry { QStringLiteral("Ekonomi (g1)"), true, 9007199254740993LL, 12.25,
            QStringLiteral("Groups/g1") };
        const auto back = decodeEntry(encodeEntry(entry));
        // Checked before the pointer-like accesses below. QVERIFY leaves the function on failure,
        // so an empty optional is not dereferenced.
        QVERIFY(back);
        QCOMPARE(back->name, entry.name);
        QCOMPARE(back->rel, entry.rel);
        QCOMPARE(back->isDir, true);
        QCOMPARE(back->size, entry.size);
        QCOMPARE(back->mtime, 12.25);
        QVERIFY(!decodeEntry("not json"));
        // Well-formed JSON is not enough: a name that is a number makes the payload fail to decode
        // instead of being converted.
        QVERIFY(!decodeEntry(R"({"name": 1, "rel": "x", "is_dir": false})"));
    }

    void tableModelRows()
    {
        FileTableModel model;
        // The spy counts model resets from here on. Their number is used at the end to tell a real
        // change from a repeated value.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        model.setEntries({ dir("a/Sub"), file("a/x.md", 10) }, {});
        model.setUpRow(true);
        // The up row takes row 0 and moves the entries down by one: two entries make three rows.
        // rowOf() counts in the same way, so the second entry is found at row 2, and entryAt(0) is
        // empty.
        QCOMPARE(model.rowCount(), 3);
        QVERIFY(model.isUpRow(0));
        QCOMPARE(model.data(model.index(0)).toString(), QStringLiteral(".."));
        QVERIFY(!model.entryAt(0));
        QCOMPARE(model.entryAt(1)->rel, QStringLiteral("a/Sub"));
        QCOMPARE(model.rowOf(QStringLiteral("a/x.md")), 2);
        QCOMPARE(model.data(model.index(2), FileTableModel::SizeLabelRole).toString(),
            QStringLiteral("10 B"));
        // Only the folder row accepts drops, which lets the view refuse a file as a target before
        // a drop is made.
        QVERIFY(model.flags(model.index(1)) & Qt::ItemIsDropEnabled);
        QVERIFY(!(model.flags(model.index(2)) & Qt::ItemIsDropEnabled));

        // The search ignores case and does not remove the up row, so one match leaves two rows and
        // the file moves up to row 1.
        model.setQuery(QStringLiteral("X.M"));
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.entryAt(1)->rel, QStringLiteral("a/x.md"));

        // mimeData() returns a new object that the caller owns, hence the unique_ptr.
        std::unique_ptr<QMimeData> mime(model.mimeData({ model.index(1) }));
        QVERIFY(mime);
        QCOMPARE(decodeEntry(mime->data(QString::fromLatin1(kEntryMimeType)))->rel,
            QStringLiteral("a/x.md"));
        QVERIFY(!model.mimeData({ model.index(0) })); // the up row is not dragged

        // Setting values that are already in force must not reset the model, because a reset makes
        // an attached view drop its selection and current item.
        const int before = resets.size();
        model.setQuery(QStringLiteral("X.M")); // nothing changed: no reset
        model.setUpRow(true);
        QCOMPARE(resets.size(), before);
    }
};

// Needs no graphical application, since the model and the listing functions are used without a
// view. The .moc file is included below because the class with Q_OBJECT is defined in this source
// file.
QTEST_GUILESS_MAIN(TestBrowserListing)
#include "tst_browser_listing.moc"

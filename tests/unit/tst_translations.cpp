/*
 * Checks the table of Swedish and English texts behind S and the lookup that fills placeholders in
 * them. One test holds a fixed list of keys against S::dict(). The other runs once for each row
 * that text_data() builds, sets S::lang from the row and compares what S::text() returns. S::lang
 * is shared state that outlives a single test, so it is put back to "sv" around the tests.
 */
#include "utils/translations.h"

#include <QTest>

using Args = QList<QPair<QString, QString>>;

class TstTranslations : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and each data row, so a language set by one row
    // does not leak into the next.
    void init() { S::lang = QStringLiteral("sv"); }
    void cleanupTestCase() { S::lang = QStringLiteral("sv"); }

    // Every key the screens ask for has a Swedish and an English text, so no screen ever
    // shows a bare key by a typo in the table.
    void everyKeyHasBothTexts()
    {
        // The pieces join into one string, so each ends in a space except the last: a trailing
        // space there would make split() add an empty 96th key.
        const QStringList keys = QStringLiteral(
            "my_files todo_lists groups todos_section logout settings change_language admin_label "
            "user_label confirm_logout cancel root_catalog search no_files loading "
            "create_new_group group_name description create group_created group_creation_failed "
            "upload new_folder new_file delete rename copy cut paste new_folder_title "
            "folder_name_label new_file_title file_name_label rename_title new_name_label save "
            "confirm_delete_single confirm_delete_multi deleted_success paste_success "
            "member_count manage_members no_groups todo_title new_list_title list_name_label "
            "add_task_placeholder add delete_list_confirm no_lists invite_member username_label "
            "invite remove_member_confirm group_prefix root drag_to_move selected_count sort_name "
            "sort_size sort_date admin_panel change_theme search_hint no_matches empty_folder "
            "files_uploaded moved_single copied_single moved_multi copied_multi cannot_undo close "
            "group_members owner member remove_member_title error_loading_members refresh "
            "try_again cancel_selection folder_destination select_here no_subfolders "
            "cannot_display_item english swedish folder_sync local_folder remote_folder sync_now "
            "sync_auto_startup select_folder invite_error kanban_board_area")
                                     .split(QLatin1Char(' '));
        QCOMPARE(keys.size(), 95);
        // Equal sizes, together with the lookups below, also catch a key that is in the table but
        // not listed here. A new text therefore needs its key in the list and the count above
        // raised.
        QCOMPARE(S::dict().size(), keys.size());
        for (const QString &key : keys) {
            // A key absent from the table gives a default entry with empty texts, so it fails the
            // same check as an untranslated one.
            const auto entry = S::dict().value(key);
            QVERIFY2(!entry.value("sv").isEmpty() && !entry.value("en").isEmpty(), qPrintable(key));
        }
    }

    void text_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("key");
        QTest::addColumn<Args>("args");
        QTest::addColumn<QString>("expected");

        QTest::newRow("missing key gives the key, args unused")
            << "en" << "no_such_key" << Args{{"no_such_key", "x"}} << "no_such_key";
        QTest::newRow("lookup is case-sensitive") << "sv" << "Cancel" << Args{} << "Cancel";
        QTest::newRow("sv") << "sv" << "cancel" << Args{} << "Avbryt";
        QTest::newRow("en") << "en" << "cancel" << Args{} << "Cancel";
        QTest::newRow("unknown code falls back to sv") << "de" << "groups" << Args{} << "GRUPPER";
        QTest::newRow("empty code falls back to sv") << "" << "swedish" << Args{} << "Svenska";
        QTest::newRow("non-ASCII text") << "sv" << "settings" << Args{} << "INSTÄLLNINGAR";
        QTest::newRow("count in Swedish")
            << "sv" << "files_uploaded" << Args{{"count", "3"}} << "3 fil(er) uppladdad(e)";
        QTest::newRow("count in English")
            << "en" << "files_uploaded" << Args{{"count", "3"}} << "3 file(s) uploaded";
        QTest::newRow("quotes belong to the text")
            << "sv" << "group_created" << Args{{"name", "Ekonomi"}}
            << "Gruppen \"Ekonomi\" har skapats";
        QTest::newRow("value holding its own placeholder is kept")
            << "sv" << "group_created" << Args{{"name", "{name}"}}
            << "Gruppen \"{name}\" har skapats";
        QTest::newRow("two placeholders, given in text order")
            << "en" << "moved_single" << Args{{"name", "a.md"}, {"dest", "Docs"}}
            << "Moved \"a.md\" to \"Docs\"";
        // Pairs are applied one after the other, in the order given. The first turns the text into
        // Moved "{dest}" to "{dest}", and the second then fills both places with Docs.
        QTest::newRow("a value holding a later placeholder is filled too")
            << "en" << "moved_single" << Args{{"name", "{dest}"}, {"dest", "Docs"}}
            << "Moved \"Docs\" to \"Docs\"";
        // The order of the pairs counts, not that of the text: dest goes first and leaves {name}
        // at both places, which the name pair then turns into a.md.
        QTest::newRow("a value holding an earlier placeholder stays")
            << "en" << "moved_single" << Args{{"dest", "{name}"}, {"name", "a.md"}}
            << "Moved \"a.md\" to \"a.md\"";
        QTest::newRow("unnamed placeholder stays")
            << "sv" << "moved_single" << Args{{"name", "a.md"}}
            << "Flyttade \"a.md\" till \"{dest}\"";
        QTest::newRow("pair naming no placeholder changes nothing")
            << "sv" << "root" << Args{{"name", "x"}} << "Rot";
        QTest::newRow("a placeholder brought in twice by a value is replaced at both places")
            << "sv" << "group_prefix" << Args{{"name", "{x} och {x}"}, {"x", "Y"}}
            << "Grupp: Y och Y";
        QTest::newRow("invite_error has real wording")
            << "en" << "invite_error" << Args{} << "Could not invite member";
    }

    void text()
    {
        QFETCH(QString, lang);
        QFETCH(QString, key);
        QFETCH(Args, args);
        QFETCH(QString, expected);
        S::lang = lang;
        QCOMPARE(S::text(key, args), expected);
    }
};

QTEST_GUILESS_MAIN(TstTranslations)
#include "tst_translations.moc"

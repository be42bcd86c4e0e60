/*
 * Serves the interface texts in Swedish or English from a constant table of rows, which is turned
 * into a hash of hashes on first use. text() finds the row by key, takes the text for the current
 * S::lang and then fills the placeholders; pick() skips the table and chooses between two texts
 * given by the caller. S::lang is read afresh on each call, so a change of language needs no
 * rebuilding here. Text already handed out is a plain string and keeps its language until the
 * caller asks again.
 */
#include "utils/translations.h"

// Compared as it stands with the language codes used in dict() and pick(), so case matters: "SV"
// would not count as "sv".
QString S::lang = QStringLiteral("sv");

namespace {

// Holds plain pointers to string literals, so the whole table can be constexpr; the QString
// objects are made only when dict() first runs.
struct Entry
{
    const char *key;
    const char *sv;
    const char *en;
};

// One row per key: Swedish, then English. Texts are UTF-8.
constexpr Entry kEntries[] = {
    { "my_files", "Mina filer", "My Files" },
    { "todo_lists", "Att-göra-listor", "Todo Lists" },
    { "groups", "GRUPPER", "GROUPS" },
    { "todos_section", "TODO-LISTOR", "TODO LISTS" },
    { "logout", "Logga ut", "Log out" },
    { "settings", "INSTÄLLNINGAR", "SETTINGS" },
    { "change_language", "Byt språk", "Change Language" },
    { "admin_label", "Systemadministratör", "System Administrator" },
    { "user_label", "Användare", "User" },
    { "confirm_logout", "Vill du logga ut?", "Do you want to log out?" },
    { "cancel", "Avbryt", "Cancel" },
    { "root_catalog", "Rotkatalog", "Root Directory" },
    { "search", "Sök", "Search" },
    { "no_files", "Inga filer", "No files" },
    { "loading", "Laddar...", "Loading..." },
    { "create_new_group", "Skapa ny grupp", "Create New Group" },
    { "group_name", "Gruppnamn", "Group Name" },
    { "description", "Beskrivning (valfritt)", "Description (optional)" },
    { "create", "Skapa", "Create" },
    { "group_created", "Gruppen \"{name}\" har skapats", "Group \"{name}\" has been created" },
    { "group_creation_failed", "Kunde inte skapa grupp: {err}", "Failed to create group: {err}" },
    { "upload", "Ladda upp", "Upload" },
    { "new_folder", "Ny mapp", "New Folder" },
    { "new_file", "Ny fil", "New File" },
    { "delete", "Ta bort", "Delete" },
    { "rename", "Ändra namn", "Rename" },
    { "copy", "Kopiera", "Copy" },
    { "cut", "Klipp ut", "Cut" },
    { "paste", "Klistra in", "Paste" },
    { "new_folder_title", "Skapa ny mapp", "Create New Folder" },
    { "folder_name_label", "Mappnamn", "Folder Name" },
    { "new_file_title", "Skapa ny fil", "Create New File" },
    { "file_name_label", "Filnamn (t.ex. dokument.html)", "File Name (e.g. document.html)" },
    { "rename_title", "Ändra namn på {name}", "Rename {name}" },
    { "new_name_label", "Nytt namn", "New Name" },
    { "save", "Spara", "Save" },
    { "confirm_delete_single", "Vill du ta bort {name} permanent?",
        "Do you want to delete {name} permanently?" },
    { "confirm_delete_multi", "Vill du ta bort {count} valda objekt permanent?",
        "Do you want to delete {count} selected items permanently?" },
    { "deleted_success", "Borttaget", "Deleted" },
    { "paste_success", "Klistrade in {count} objekt", "Pasted {count} items" },
    { "member_count", "{count} medlemmar", "{count} members" },
    { "manage_members", "Hantera medlemmar", "Manage Members" },
    { "no_groups", "Du är inte med i några grupper ännu.", "You are not in any groups yet." },
    { "todo_title", "Att-göra", "Todo" },
    { "kanban_board_area", "Kanban-tavlans kolumner", "Columns of the kanban board" },
    { "new_list_title", "Skapa ny lista", "Create New List" },
    { "list_name_label", "Listnamn (t.ex. Inköp)", "List Name (e.g. Shopping)" },
    { "add_task_placeholder", "Lägg till en ny uppgift...", "Add a new task..." },
    { "add", "Lägg till", "Add" },
    { "delete_list_confirm", "Vill du radera listan \"{name}\" permanent?",
        "Delete todo list \"{name}\" permanently?" },
    { "no_lists", "Inga listor hittades. Skapa en till vänster.",
        "No todo lists found. Create one from the drawer." },
    { "invite_member", "Bjud in medlem", "Invite Member" },
    { "username_label", "Användarnamn", "Username" },
    { "invite", "Bjud in", "Invite" },
    { "remove_member_confirm", "Ta bort {user} från gruppen?", "Remove {user} from the group?" },
    { "group_prefix", "Grupp: {name}", "Group: {name}" },
    { "root", "Rot", "Root" },
    { "drag_to_move", "Dra för att flytta", "Drag to move" },
    { "selected_count", "{count} vald(a)", "{count} selected" },
    { "sort_name", "Namn", "Name" },
    { "sort_size", "Storlek", "Size" },
    { "sort_date", "Datum", "Date" },
    { "admin_panel", "Administratörspanel", "Admin Panel" },
    { "change_theme", "Byt tema", "Change Theme" },
    { "search_hint", "Sök i mappen...", "Search directory..." },
    { "no_matches", "Inga träffar för \"{query}\"", "No matches for \"{query}\"" },
    { "empty_folder", "Tom mapp", "Empty folder" },
    { "files_uploaded", "{count} fil(er) uppladdad(e)", "{count} file(s) uploaded" },
    { "moved_single", "Flyttade \"{name}\" till \"{dest}\"", "Moved \"{name}\" to \"{dest}\"" },
    { "copied_single", "Kopierade \"{name}\"", "Copied \"{name}\"" },
    { "moved_multi", "Flyttade {count} objekt", "Moved {count} items" },
    { "copied_multi", "Kopierade {count} objekt", "Copied {count} items" },
    { "cannot_undo", "Detta kan inte ångras.", "This action cannot be undone." },
    { "close", "Stäng", "Close" },
    { "group_members", "Medlemmar i {name}", "Members in {name}" },
    { "owner", "Ägare", "Owner" },
    { "member", "Medlem", "Member" },
    { "remove_member_title", "Ta bort medlem", "Remove Member" },
    { "error_loading_members", "Fel vid laddning av medlemmar", "Error loading members" },
    { "refresh", "Uppdatera", "Refresh" },
    { "try_again", "Försök igen", "Try again" },
    { "cancel_selection", "Avbryt markering", "Cancel selection" },
    { "folder_destination", "Välj målmapp", "Choose destination folder" },
    { "select_here", "Välj här", "Select here" },
    { "no_subfolders", "Inga undermappar", "No subfolders" },
    { "cannot_display_item", "Kan inte visa objektet", "Cannot display item" },
    { "english", "Engelska", "English" },
    { "swedish", "Svenska", "Swedish" },
    { "folder_sync", "Mappsynkning", "Folder Sync" },
    { "local_folder", "Lokal mapp", "Local Folder" },
    { "remote_folder", "Fjärrmapp", "Remote Folder" },
    { "sync_now", "Synka nu", "Sync now" },
    { "sync_auto_startup", "Synka automatiskt vid start", "Sync automatically on startup" },
    { "select_folder", "Välj mapp", "Select Folder" },
    // The members dialog prefixes a failed invitation (one that is no server error) with this
    // text, followed by ": " and the error.
    { "invite_error", "Kunde inte bjuda in medlemmen", "Could not invite member" },
};

} // namespace

// Maps a key to its texts, and these by language code: "cancel" leads to a hash in which "en"
// gives "Cancel". The reference names a function-local static, so callers may keep it while the
// program runs.
const QHash<QString, QHash<QString, QString>> &S::dict()
{
    // The lambda runs once, on the first call, and another thread that arrives meanwhile waits for
    // it to end. From then on the table is const and only read.
    static const QHash<QString, QHash<QString, QString>> table = [] {
        QHash<QString, QHash<QString, QString>> built;
        for (const Entry &entry : kEntries) {
            // insert() replaces an earlier value of the same key, so of two rows with one key the
            // later would win silently. A further language needs a field in Entry, its text in the
            // rows and a pair here.
            built.insert(QString::fromUtf8(entry.key),
                { { QStringLiteral("sv"), QString::fromUtf8(entry.sv) },
                    { QStringLiteral("en"), QString::fromUtf8(entry.en) } });
        }
        return built;
    }();
    return table;
}

// Picks the text first and fills it afterwards. For example, "member_count" with the pair
// ("count", "3") starts as "{count} medlemmar" under "sv" and comes out as "3 medlemmar"; under
// "en" it gives "3 members". A placeholder without a pair stays in the text, and a pair without
// its placeholder changes nothing.
QString S::text(const QString &key, const QList<QPair<QString, QString>> &args)
{
    const auto &table = dict();
    const auto entry = table.constFind(key);
    // This returns before any placeholder is filled, so args have no effect on an unknown key.
    if (entry == table.constEnd())
        return key;

    // Falls back in steps: the current language, then Swedish, then the key. As dict() gives each
    // row both languages, a code such as "de" ends at the Swedish text. The result is a string of
    // its own, so filling it leaves the shared table unchanged.
    QString result = entry->value(lang, entry->value(QStringLiteral("sv"), key));
    // Each pair runs on the text as the previous ones left it, so a value that holds a later
    // placeholder is filled too.
    for (const auto &[name, value] : args)
        result.replace(QLatin1Char('{') + name + QLatin1Char('}'), value);
    return result;
}

QString S::pick(const QString &swedish, const QString &english)
{
    // Any code but "sv" gives English here, while text() turns to Swedish for a code the table
    // lacks.
    return lang == QLatin1String("sv") ? swedish : english;
}

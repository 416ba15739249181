// The menu bar: its entries in their order, their keys, and which of them need a
// photo on show. An entry that would do nothing is greyed, so the user can see why.
#include "core/app_state.h"
#include "platform/platform.h"
#include "shell/shell.h"

namespace {

struct MenuEntry {
    int32_t command;
    const char* text;
    char mnemonic;    // Alt + this letter; the text is shown unchanged
    char shortcut;    // Ctrl + this letter, 0 for none
    bool needsPhoto;  // acts only while a photo is on show
};

// Left to right as they stand in the bar.
constexpr MenuEntry MenuEntries[] = {
    {MenuLoad, "Bild laden", 'l', 'o', false},
    {MenuAutoSelect, "automatische Auswahl", 'a', 0, true},
    {MenuSave, "Bild speichern", 's', 's', true},
    {MenuFindPlate, "Teller finden", 't', 0, true},
    // Beside the commands: the preview window, also on F9; it shows the checkerboard alone without a photo.
    {MenuPreview, "Vorschau", 'v', 0, false},
};

// Ctrl+Q closes the window as the close box does.
constexpr char CloseShortcut = 'q';

}  // namespace

void BuildMainMenu() {
    for (const MenuEntry& entry : MenuEntries) {
        AppendMenuEntry(entry.command, entry.text);
        SetMenuKeys(entry.command, entry.mnemonic, entry.shortcut);
    }
    SetCloseShortcut(CloseShortcut);
    TakeWindowKeys();
    UpdateMenuEntries();
}

void StartSeriesKeys() {
    // Ctrl+S saves a series photo without the dialog; the entry itself keeps it.
    for (const MenuEntry& entry : MenuEntries)
        if (entry.command == MenuSave) SetMenuKeys(entry.command, entry.mnemonic, 0);
    TakeKey(CtrlKey('s'));
    TakeKey(KeyPageDown);
    TakeKey(KeyPageUp);
    TakeKey(KeyDelete);
    // The first photo comes the way of a dropped one, once the window stands.
    QueueKey(KeyPageDown);
}

void UpdateMenuEntries() {
    for (const MenuEntry& entry : MenuEntries)
        EnableMenuEntry(entry.command, !entry.needsPhoto || appState.photoLoaded == 1);
}

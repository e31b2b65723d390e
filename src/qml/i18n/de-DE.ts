<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>PlrEcoModePopup</name>
    <message>
        <source>Eco mode</source>
        <translation>Eco-Modus</translation>
    </message>
    <message>
        <source>Saves power while the game runs without you: a lower frame rate and no sound.</source>
        <translation>Spart Strom, während das Spiel ohne dich läuft: eine niedrigere Bildrate und kein Ton.</translation>
    </message>
    <message>
        <source>Frame rate (FPS)</source>
        <translation>Bildrate (FPS)</translation>
    </message>
    <message>
        <source>Play sound</source>
        <translation>Ton abspielen</translation>
    </message>
</context>
<context>
    <name>PlrGameOrientationPopup</name>
    <message>
        <source>Game orientation</source>
        <translation>Spielausrichtung</translation>
    </message>
    <message>
        <source>Open an installed game to choose how it turns.</source>
        <translation>Öffne ein installiertes Spiel, um festzulegen, wie es sich dreht.</translation>
    </message>
    <message>
        <source>The player&apos;s screen is portrait.</source>
        <translation>Der Bildschirm des Players steht im Hochformat.</translation>
    </message>
    <message>
        <source>The player&apos;s screen is landscape.</source>
        <translation>Der Bildschirm des Players steht im Querformat.</translation>
    </message>
    <message>
        <source>Landscape</source>
        <translation>Querformat</translation>
    </message>
    <message>
        <source>Portrait</source>
        <translation>Hochformat</translation>
    </message>
</context>
<context>
    <name>PlrGameSetting</name>
    <message>
        <source>Launch in fullscreen</source>
        <translation>Im Vollbild starten</translation>
    </message>
    <message>
        <source>Choose apps that you want to launch in fullscreen by default.</source>
        <translation>Wähle die Apps, die standardmäßig im Vollbild starten sollen.</translation>
    </message>
    <message>
        <source>No apps installed</source>
        <translation>Keine Apps installiert</translation>
    </message>
    <message>
        <source>All apps</source>
        <translation>Alle Apps</translation>
    </message>
</context>
<context>
    <name>PlrShortcutsSetting</name>
    <message>
        <source>Window</source>
        <translation>Fenster</translation>
    </message>
    <message>
        <source>Full screen</source>
        <translation>Vollbild</translation>
    </message>
    <message>
        <source>Hide or show the player</source>
        <translation>Player aus- oder einblenden</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Lock or free the mouse cursor</source>
        <translation>Mauszeiger sperren oder freigeben</translation>
    </message>
    <message>
        <source>Rotate</source>
        <translation>Drehen</translation>
    </message>
    <message>
        <source>Shake</source>
        <translation>Schütteln</translation>
    </message>
    <message>
        <source>Free memory</source>
        <translation>Speicher freigeben</translation>
    </message>
    <message>
        <source>Eco mode</source>
        <translation>Eco-Modus</translation>
    </message>
    <message>
        <source>Airplane mode</source>
        <translation>Flugmodus</translation>
    </message>
    <message>
        <source>Install APK</source>
        <translation>APK installieren</translation>
    </message>
    <message>
        <source>Set location</source>
        <translation>Standort festlegen</translation>
    </message>
    <message>
        <source>Translate the screen</source>
        <translation>Bildschirm übersetzen</translation>
    </message>
    <message>
        <source>Instance manager</source>
        <translation>Instanzmanager</translation>
    </message>
    <message>
        <source>Media</source>
        <translation>Medien</translation>
    </message>
    <message>
        <source>Take a screenshot</source>
        <translation>Screenshot aufnehmen</translation>
    </message>
    <message>
        <source>Record the screen</source>
        <translation>Bildschirm aufnehmen</translation>
    </message>
    <message>
        <source>Save a moment</source>
        <translation>Moment speichern</translation>
    </message>
    <message>
        <source>Media folder</source>
        <translation>Medienordner</translation>
    </message>
    <message>
        <source>Android</source>
        <translation>Android</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>Zurück</translation>
    </message>
    <message>
        <source>Home</source>
        <translation>Startbildschirm</translation>
    </message>
    <message>
        <source>Recent apps</source>
        <translation>Zuletzt verwendete Apps</translation>
    </message>
    <message>
        <source>Volume up</source>
        <translation>Lauter</translation>
    </message>
    <message>
        <source>Volume down</source>
        <translation>Leiser</translation>
    </message>
    <message>
        <source>Mute or unmute</source>
        <translation>Stumm- oder lautschalten</translation>
    </message>
    <message>
        <source>Game controls</source>
        <translation>Spielsteuerung</translation>
    </message>
    <message>
        <source>Turn game controls on or off</source>
        <translation>Spielsteuerung ein- oder ausschalten</translation>
    </message>
    <message>
        <source>Show or hide the on-screen controls</source>
        <translation>Bildschirmsteuerung ein- oder ausblenden</translation>
    </message>
    <message>
        <source>Controls editor</source>
        <translation>Steuerungseditor</translation>
    </message>
    <message>
        <source>Macros and sync</source>
        <translation>Makros und Synchronisierung</translation>
    </message>
    <message>
        <source>Macro recorder</source>
        <translation>Makrorekorder</translation>
    </message>
    <message>
        <source>Pause or resume macros</source>
        <translation>Makros anhalten oder fortsetzen</translation>
    </message>
    <message>
        <source>Instance sync</source>
        <translation>Instanzsynchronisierung</translation>
    </message>
    <message>
        <source>Pause or resume sync</source>
        <translation>Synchronisierung anhalten oder fortsetzen</translation>
    </message>
    <message>
        <source>Default shortcuts restored</source>
        <translation>Standard-Tastenkürzel wiederhergestellt</translation>
    </message>
    <message>
        <source>Restore default shortcuts</source>
        <translation>Standard-Tastenkürzel wiederherstellen</translation>
    </message>
    <message>
        <source>Every shortcut gets its default keys back, and unsaved changes are dropped.</source>
        <translation>Jedes Tastenkürzel bekommt seine Standardtasten zurück, und nicht gespeicherte Änderungen werden verworfen.</translation>
    </message>
    <message>
        <source>Restore defaults</source>
        <translation>Standard wiederherstellen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Click a shortcut, then press the keys or the mouse button to use.</source>
        <translation>Klicke auf ein Tastenkürzel und drücke dann die Tasten oder die Maustaste, die es auslösen sollen.</translation>
    </message>
    <message>
        <source>Also: %1</source>
        <translation>Auch: %1</translation>
    </message>
    <message>
        <source>Press keys...</source>
        <translation>Tasten drücken...</translation>
    </message>
    <message>
        <source>Not set</source>
        <translation>Nicht festgelegt</translation>
    </message>
    <message>
        <source>Remove shortcut</source>
        <translation>Tastenkürzel entfernen</translation>
    </message>
</context>
<context>
    <name>PlrTopBarMenu</name>
    <message>
        <source>Menu</source>
        <translation>Menü</translation>
    </message>
    <message>
        <source>Quick Launch</source>
        <translation>Schnellstart</translation>
    </message>
    <message>
        <source>Fix window size</source>
        <translation>Fenstergröße festlegen</translation>
    </message>
    <message>
        <source>Unmute all instances</source>
        <translation>Alle Instanzen lautschalten</translation>
    </message>
    <message>
        <source>Mute all instances</source>
        <translation>Alle Instanzen stummschalten</translation>
    </message>
    <message>
        <source>Mini player</source>
        <translation>Mini-Player</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Performance</source>
        <translation>Leistung</translation>
    </message>
    <message>
        <source>Display</source>
        <translation>Anzeige</translation>
    </message>
    <message>
        <source>Graphics</source>
        <translation>Grafik</translation>
    </message>
    <message>
        <source>Game settings</source>
        <translation>Spieleinstellungen</translation>
    </message>
    <message>
        <source>Devices</source>
        <translation>Geräte</translation>
    </message>
    <message>
        <source>Gamepad</source>
        <translation>Gamepad</translation>
    </message>
    <message>
        <source>Preferences</source>
        <translation>Voreinstellungen</translation>
    </message>
    <message>
        <source>Phone</source>
        <translation>Telefon</translation>
    </message>
    <message>
        <source>Shortcuts</source>
        <translation>Tastenkürzel</translation>
    </message>
    <message>
        <source>Advanced</source>
        <translation>Erweitert</translation>
    </message>
    <message>
        <source>User data</source>
        <translation>Benutzerdaten</translation>
    </message>
    <message>
        <source>About</source>
        <translation>Info</translation>
    </message>
</context>
<context>
    <name>UiSettingsPage</name>
    <message>
        <source>Save changes</source>
        <translation>Änderungen speichern</translation>
    </message>
    <message>
        <source>Changes saved</source>
        <translation>Änderungen gespeichert</translation>
    </message>
</context>
<context>
    <name>UiSettingsWindow</name>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Discard Changes</source>
        <translation>Änderungen verwerfen</translation>
    </message>
    <message>
        <source>Are you sure you want to discard changes and leave this tab?</source>
        <translation>Möchtest du die Änderungen wirklich verwerfen und diesen Tab verlassen?</translation>
    </message>
    <message>
        <source>No</source>
        <translation>Nein</translation>
    </message>
</context>
</TS>

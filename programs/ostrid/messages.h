#pragma once
// The applier's console texts. Users and scripts match them byte for byte, so
// they live in one place and are never reworded.

namespace morvel::ostrid_text {

inline constexpr char kCannotOpen[] = "\n Auf die Datei '%s' kann nicht zugegriffen werden.\n";
inline constexpr char kCannotAccess[] =
    "\n Kann nicht auf die Datei '%s' zugreifen!\n Programm mit ERRORLEVEL 1 beendet.\n";
inline constexpr char kWrongSize[] = "\n Die Datei '%s' hat eine falsche Groesse!\n";
inline constexpr char kFaultyDiff[] = "\n Fehlerhafte Diff-Datei: %s\n";
inline constexpr char kOutOfMemory[] = "\n Nicht genuegend Speicher vorhanden!\n";
inline constexpr char kProgressLine[] = " %s - ";
inline constexpr char kVerified[] = "OK\n";
inline constexpr char kBadCrc[] = "BAD CRC!\n";

inline constexpr char kBadParameter[] = "\n Falscher Parameter: %s\n";
inline constexpr char kNoDiffFound[] = "\n Diff-Datei(en) nicht gefunden: %s\n";
inline constexpr char kRenameFailed[] = "\n Konnte '%s' nicht nach '%s' umbenennen.";

// Lines for standard error, beside the messages: what a run could not tidy
// up, and what a user needs to know to go on.
inline constexpr char kDiffNotDeleted[] =
    "ostrid: Warnung: Die angewandte Diff-Datei '%s' kann nicht geloescht werden: %s\n";
inline constexpr char kOldNotDeleted[] = "ostrid: Warnung: Die alte Datei '%s' kann nicht geloescht werden: %s\n";
inline constexpr char kUndecidable[] =
    "ostrid: Ob '%s' oder '%s' die neue Version ist, ist ohne Pruef-Text nicht zu erkennen; beide bleiben.\n";
inline constexpr char kChainMovedOn[] =
    "ostrid: '%s' ist schon verbraucht, '%s' ist ein Ergebnis dieser Kette: mit '%s' als alter Datei setzt derselbe "
    "Aufruf sie fort.\n";

inline constexpr char kTooFewArguments[] =
    "\n Es wurden zu wenig Parameter angegeben.\n"
    " Programm wird mit ERRORLEVEL 1 beendet.\n";
// Printed after kTooFewArguments, or alone for --help.
inline constexpr char kUsage[] =
    "\n"
    "   Beispiel: ostrid.exe Datei.Alt Datei.Neu Datei.Dif\n"
    "   In den Parametern koennen Sie auch den Wildcard \"*\" verwenden.\n"
    "   Bei Datei.Alt wird dabei nur die ERSTE gefundene Datei verwendet,\n"
    "   bei Datei.Dif werden die ersten 52 auffindbaren Diff-Dateien in der\n"
    "   richtigen Reihenfolge extrahiert und bei Datei.Neu wird der Wildcard\n"
    "   durch die in der Diff-Datei gespeicherten Tageszahl ersetzt.\n"
    "   ERRLVL: 1=Userfehler, 2=falsches Oldfile, 3=Fehlerhaftes Diff-File\n"
    "           4=Speicher\n"
    "     Compiled: %s, %s\n";

}  // namespace morvel::ostrid_text

namespace morvel::ostrid_exit {

// The codes the usage text names.
inline constexpr int kUserError = 1;
inline constexpr int kWrongOldFile = 2;
inline constexpr int kFaultyDiff = 3;
inline constexpr int kOutOfMemory = 4;

}  // namespace morvel::ostrid_exit

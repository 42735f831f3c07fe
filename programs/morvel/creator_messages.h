#pragma once
// The creator's fixed messages; those with a %s take a file name.
namespace morvel_core::cli {

inline constexpr const char* kTooFewArguments =
    "\n Es wurden zu wenig Parameter angegeben!\n Programm bricht mit ERRORLEVEL 1 ab.\n";
inline constexpr const char* kBadBlockCount =
    "\n Angegebene Anzahl von Bloecken ist falsch!\n Programm bricht mit ERRORLEVEL 1 ab.\n";
inline constexpr const char* kBadCompressionLevel =
    "\n Angegebene Kompressionsstufe ist falsch!\n Programm bricht mit ERRORLEVEL 1 ab.\n";
inline constexpr const char* kBadDay =
    "\n Angegebener Tag des Jahres ist falsch!\n Programm bricht mit ERRORLEVEL 1 ab.\n";
inline constexpr const char* kBadBlockSize =
    "\n Angegebene Blockgroesse ist falsch!\n Programm bricht mit ERRORLEVEL 1 ab.\n";
inline constexpr const char* kOldTooSmall =
    "\n Die alte Datei muss mindestens 8 Byte gross sein!\n Programm bricht mit ERRORLEVEL 1 ab.\n";
inline constexpr const char* kNewTooSmall =
    "\n Die neue Datei muss mindestens 8 Byte gross sein!\n Programm bricht mit ERRORLEVEL 1 ab.\n";
inline constexpr const char* kNoMemory = "\n Es ist nicht genuegend freier Speicher vorhanden.\n";
inline constexpr const char* kBadParameter = "\n Falscher Parameter: %s\n";
inline constexpr const char* kCannotOpen = "\n Die Datei '%s' kann nicht geoeffnet werden.\n";
inline constexpr const char* kCannotCreate = "\n Die Datei '%s' kann nicht erstellt werden.\n";
inline constexpr const char* kCannotAccess =
    "\n Kann nicht auf die Datei '%s' zugreifen!\n Programm mit ERRORLEVEL 1 beendet.\n";
inline constexpr const char* kNoSecretKey =
    "\n Die Datei '%s' enthaelt keinen geheimen Schluessel!\n Programm bricht mit ERRORLEVEL 1 ab.\n";
inline constexpr const char* kUnprotectedSecretKey =
    "\n Die Datei '%s' mit dem geheimen Schluessel ist fuer andere lesbar oder schreibbar!\n Programm bricht mit "
    "ERRORLEVEL 1 ab.\n";
// -z in place of the block lines and the allocation figure: what the second
// form works with, and after the report the memory the run took at most.
inline constexpr const char* kSecondFormPlan =
    "\n Zweite Form: Kompressionsstufe %d, Anker etwa alle %llu Byte, Index %llu Kilobytes.\n";
inline constexpr const char* kPeakMemory = " Hoechster Speicherbedarf: %llu KB.\n";
// After the usage text, on standard error: the usage text names the options
// of old, the help all of them.
inline constexpr const char* kSeeHelp = "morvel: Alle Optionen und Beispiele zeigt: morvel --help\n";
inline constexpr const char* kKeysWritten = "\n Geheimer Schluessel: %s\n Oeffentlicher Schluessel: %s\n";
// The public key's short name, as ostrid --info shows the signer.
inline constexpr const char* kKeyFingerprint = " Fingerabdruck: %s\n";
// The plain form's sizes and offsets are 32-bit: -z writes the second form,
// which has no such limit.
inline constexpr const char* kTooLarge =
    "\n Die Datei '%s' ist zu gross fuer eine Diff-Datei ohne -z!\n Programm bricht mit ERRORLEVEL 1 ab.\n";

}  // namespace morvel_core::cli

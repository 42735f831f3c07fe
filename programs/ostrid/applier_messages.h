/*
 * Holds the German wording of ostrid's output as printf-style format strings, and the exit codes
 * that go with it. For a library failure, the table kApplierFailures picks both a wording and a
 * code, while collect_diffs and check_name_length pick theirs directly; format_text then puts in
 * the file names. The conversions in a text therefore fix the number, order and type of the
 * arguments its callers pass. Umlauts are spelled out (Groesse, fuer), so the bytes stay plain
 * ASCII whatever code page the console uses.
 */
#pragma once
// The applier's console texts. Users and scripts match them byte for byte, so
// they live in one place and are never reworded.

namespace morvel_core::cli::ostrid_text {

// collect_diffs uses this when a match exists but opening it as a diff throws, and ends the run
// rather than leave the chain a step short.
inline constexpr char kCannotOpen[] = "\n Auf die Datei '%s' kann nicht zugegriffen werden.\n";
// The widest wording: eight rows of kApplierFailures share it, as does the fallback of
// applier_failure for a code without a row. It also follows kUndecidable.
inline constexpr char kCannotAccess[] =
    "\n Kann nicht auf die Datei '%s' zugreifen!\n Programm mit ERRORLEVEL 1 beendet.\n";
// Goes with wrong_old_size and exit code 2, so the name put in is the old file's.
inline constexpr char kWrongSize[] = "\n Die Datei '%s' hat eine falsche Groesse!\n";
// Six failures end here, from a short header to an undefined opcode, all with exit code 3. The
// user sees one wording; the error code alone tells them apart.
inline constexpr char kFaultyDiff[] = "\n Fehlerhafte Diff-Datei: %s\n";
// A bad signature shares exit code 3 with kFaultyDiff, so a script can tell the two apart only by
// this text.
inline constexpr char kNotSigned[] = "\n Diff-Datei ohne gueltige Signatur: %s\n";
inline constexpr char kNoPublicKey[] = "\n Die Datei '%s' enthaelt keinen oeffentlichen Schluessel.\n";
inline constexpr char kOutOfMemory[] = "\n Nicht genuegend Speicher vorhanden!\n";
// ERRORLEVEL 1 is spelled out in the text, not derived: it matches the kUserError in the no_space
// row, and changing one means changing the other.
inline constexpr char kNoRoom[] =
    "\n Nicht genuegend freier Platz fuer die neue Datei '%s'!\n Programm mit ERRORLEVEL 1 beendet.\n";
// Ends without a newline, so that a verdict written next completes the line: " db.093 - " and then
// kVerified give " db.093 - OK".
inline constexpr char kProgressLine[] = " %s - ";
inline constexpr char kVerified[] = "OK\n";
// Takes no name. A short old file and a short diff are worded this way too, not just a failed
// check, and all three exit with 1 rather than 2 or 3.
inline constexpr char kBadCrc[] = "BAD CRC!\n";

// Gets the argument itself: the pattern when nothing matches it, or a name that is too long.
inline constexpr char kBadParameter[] = "\n Falscher Parameter: %s\n";
// Differs from kBadParameter in that the pattern did match, but no match was usable as a diff. The
// name put in is the last match examined, not the pattern.
inline constexpr char kNoDiffFound[] = "\n Diff-Datei(en) nicht gefunden: %s\n";
// The present name comes first, then the intended one. There is no newline at the end, unlike in
// the other failure texts.
inline constexpr char kRenameFailed[] = "\n Konnte '%s' nicht nach '%s' umbenennen.";

// Lines for standard error, beside the messages: what a run could not tidy
// up, and what a user needs to know to go on.
inline constexpr char kDiffNotDeleted[] =
    "ostrid: Warnung: Die angewandte Diff-Datei '%s' kann nicht geloescht werden: %s\n";
// The name comes first and the reason second; both are strings, so swapping them would still
// compile.
inline constexpr char kOldNotDeleted[] = "ostrid: Warnung: Die alte Datei '%s' kann nicht geloescht werden: %s\n";
// Goes to standard error ahead of kCannotAccess, and the run ends with exit code 1.
inline constexpr char kUndecidable[] =
    "ostrid: Ob '%s' oder '%s' die neue Version ist, ist ohne Pruef-Text nicht zu erkennen; beide bleiben.\n";
// Arguments are day, name, day: the last day before the gap, then the waiting diff and its own
// day. Days are padded to three digits, so day 7 reads 007, like the day in a result's name.
inline constexpr char kChainGap[] =
    "ostrid: Luecke in der Kette: nach Tag %03u fehlt eine Diff-Datei; '%s' von Tag %03u wartet auf sie.\n";
// With 60 diffs and a limit of 52, it reports 52 and 8, then the first one waiting. The limit
// prints with %u although kMaxChainLength is a std::size_t, so it needs converting to unsigned
// int; the count prints with %zu and does not.
inline constexpr char kDiffsWaiting[] =
    "ostrid: Hoechstens %u Diff-Dateien je Lauf: %zu warten auf den naechsten Lauf, als erste '%s'.\n";
// Takes three names: the old file already consumed, the result found, and the name to give as the
// old file when repeating the call.
inline constexpr char kChainMovedOn[] =
    "ostrid: '%s' ist schon verbraucht, '%s' ist ein Ergebnis dieser Kette: mit '%s' als alter Datei setzt derselbe "
    "Aufruf sie fort.\n";

// After the usage text, on standard error: the usage text names the names,
// the help everything else.
inline constexpr char kSeeHelp[] = "ostrid: Alle Optionen und Beispiele zeigt: ostrid --help\n";

// --check: the last line of a chain that passed.
inline constexpr char kOnlyChecked[] = "\n Nur geprueft: keine Datei wurde erstellt, geaendert oder geloescht.\n";

// --info: the lines for one diff.
inline constexpr char kInfoName[] = "\n Diff-Datei: %s\n";
// Takes one of the kForm texts below, which carry no newline because this line adds it. The labels
// of these lines are padded to 18 characters so that the values line up; a new label must keep
// that width.
inline constexpr char kInfoForm[] = "   Form:          %s\n";
inline constexpr char kFormPlain[] = "einfache Form";
inline constexpr char kFormPlainCompressed[] = "einfache Form, als ein zstd-Frame komprimiert";
inline constexpr char kFormSecond[] = "zweite Form (morvel -z)";
inline constexpr char kInfoDay[] = "   Tag:           %u\n";
// The size must be passed as unsigned long long. printf has no conversion for a 128-bit value, so
// the hash has to arrive already written out as text.
inline constexpr char kInfoOldHashed[] = "   Alte Datei:    %llu Byte, XXH128 %s\n";
inline constexpr char kInfoNewHashed[] = "   Neue Datei:    %llu Byte, XXH128 %s\n";
inline constexpr char kInfoOld[] = "   Alte Datei:    %llu Byte\n";
// Has no conversions: a diff without a check text gives no size or hash for the new file, whereas
// kInfoOld can still show the old file's size.
inline constexpr char kInfoNewUnknown[] =
    "   Neue Datei:    ohne Pruef-Text nicht angegeben (nur die CRC prueft sie)\n";
inline constexpr char kInfoBlockSize[] = "   Blockgroesse:  %u\n";
inline constexpr char kInfoUnsigned[] = "   Signatur:      keine\n";
// A signature is present but does not say whose it is, so only trying a key given with -k can
// settle it.
inline constexpr char kInfoSignerUnnamed[] = "   Signatur:      Ed25519, Schluessel nicht genannt (pruefen mit -k)\n";
inline constexpr char kInfoSigner[] = "   Signatur:      Ed25519 von %s\n";
// Unlike kInfoSigner, the diff names a key here but the signature does not fit it, so the name
// proves nothing about the sender.
inline constexpr char kInfoSignerMismatch[] = "   Signatur:      Ed25519, passt nicht zum genannten Schluessel %s\n";
// Names the key that fits, since -k may be given more than once, for instance during a change of
// keys. kInfoKeyInvalid means that none of them fits.
inline constexpr char kInfoKeyValid[] = "   Mit -k:        gueltig, Schluessel %s\n";
inline constexpr char kInfoKeyInvalid[] = "   Mit -k:        ungueltig: keiner der Schluessel hat sie signiert\n";

inline constexpr char kTooFewArguments[] =
    "\n Es wurden zu wenig Parameter angegeben.\n"
    " Programm wird mit ERRORLEVEL 1 beendet.\n";
// Printed after kTooFewArguments.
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

// Printed for --help and -h.
inline constexpr char kHelp[] =
    "\n"
    " Aufruf: ostrid ALT NEU DIFF [OPTION...]\n"
    "         ostrid --info DIFF...        was DIFF sagt, ohne etwas zu aendern\n"
    "         ostrid --check ALT DIFF...   pruefen, ohne etwas zu aendern\n"
    "         ostrid -h | --help           diese Hilfe\n"
    "         ostrid -V | --version        Name und Version\n"
    "\n"
    " Baut aus der Datei ALT und den Diff-Dateien von morvel die neue Datei NEU,\n"
    " prueft sie und wendet ganze Ketten taeglicher Diff-Dateien in der richtigen\n"
    " Reihenfolge an, auch ueber den Jahreswechsel.\n"
    "\n"
    " ostrid verbraucht seine Eingaben: nach jedem Schritt werden die alte Datei\n"
    " und die angewandte Diff-Datei geloescht, erst wenn das Ergebnis geprueft\n"
    " und gesichert unter seinem Namen steht. Am Ende bleibt nur das letzte\n"
    " Ergebnis. Wer die alte Datei noch braucht, kopiert sie vorher.\n"
    "\n"
    " Namen:\n"
    "   ALT    die alte Datei; mit * und ? die erste passende.\n"
    "   NEU    der Name des Ergebnisses; sein erstes * wird durch den Tag des\n"
    "          Jahres der Diff-Datei ersetzt (dreistellig). Ohne * erhaelt jeder\n"
    "          Schritt denselben Namen: ostrid db db 'd.*' aktualisiert db.\n"
    "   DIFF   ein Muster mit * und ?: die Diff-Dateien, in der Reihenfolge der\n"
    "          Kette, die ihre Pruef-Texte bilden (die neue Datei der einen ist\n"
    "          die alte der naechsten); ohne Pruef-Text nach ihrem Tag des Jahres\n"
    "          (die vom Dezember vor denen vom Januar). Hoechstens 52 je Lauf,\n"
    "          die uebrigen warten auf den naechsten. Ohne Platzhalter eine\n"
    "          einzelne Diff-Datei.\n"
    "   -      als DIFF: eine Diff-Datei von der Standardeingabe, etwa aus einer\n"
    "          Pipe; sie wird gelesen, wie sie kommt, und geprueft wie eine\n"
    "          Datei. Ebenso ein Name, der auf eine Pipe oder ein Geraet fuehrt\n"
    "          (/dev/stdin); er bleibt, wie er ist.\n"
    "   Namen mit * oder ? in Hochkommas setzen, sonst ersetzt sie die Shell;\n"
    "   ein vierter Name wird abgelehnt. Als ALT oder NEU wird ein Name, der\n"
    "   auf eine Pipe, ein Geraet oder einen Deskriptor fuehrt, abgelehnt.\n"
    "\n"
    " Optionen, an beliebiger Stelle; der Wert direkt hinter dem Buchstaben\n"
    " (-ksite.pub), hinter langen Namen nach einem = (--key=site.pub):\n"
    "   -kDATEI, --key=DATEI\n"
    "            nur Diff-Dateien anwenden, die der geheime Schluessel zum\n"
    "            oeffentlichen Schluessel in DATEI (NAME.pub des Absenders)\n"
    "            signiert hat; mehrmals fuer einen Schluesselwechsel. Jede\n"
    "            Diff-Datei wird vor dem ersten Schritt geprueft; ohne gueltige\n"
    "            Signatur bricht ostrid ab (ERRORLEVEL 3), nichts wird geaendert.\n"
    "   -dTAG, --day=TAG\n"
    "            TAG (1 bis 366) als heutigen Tag des Jahres nehmen, fuer die\n"
    "            Reihenfolge von Diff-Dateien ohne Pruef-Text (auch bei --info\n"
    "            und --check).\n"
    "   -rMIB, --reserve=MIB\n"
    "            so viele MiB auf dem Dateisystem von NEU frei lassen; ohne -r\n"
    "            5 % des Dateisystems, hoechstens 1024 MiB. Ein Ergebnis, das\n"
    "            darueber hinaus ginge, wird abgelehnt, bevor es geschrieben ist.\n"
    "   -q, --quiet\n"
    "            nichts auf die Standardausgabe, wenn alles gut ging; nach einem\n"
    "            Fehler alles wie ohne -q. Fuer cron.\n"
    "   --info   fuer jede Diff-Datei (in der Reihenfolge der Kette): Form, Tag,\n"
    "            Groesse und XXH128 der alten und der neuen Datei, wer sie\n"
    "            signiert hat (Fingerabdruck des Schluessels), mit -k ob gueltig.\n"
    "   --check  die Kette bauen und pruefen, ohne eine Datei zu schreiben oder\n"
    "            zu loeschen; endet mit dem ERRORLEVEL der Anwendung.\n"
    "   --       Ende der Optionen: danach ist jedes Argument ein Name.\n"
    "   Unbekannte lange Namen werden abgelehnt (ERRORLEVEL 1).\n"
    "\n"
    " Jeder Schritt baut das Ergebnis in _ostrid.tmp im Verzeichnis von NEU. Nach\n"
    " einem Absturz oder Abbruch denselben Aufruf wiederholen: er fuehrt die\n"
    " Kette zu Ende. Ein Ergebnis, das die Pruefung nicht besteht (BAD CRC!),\n"
    " ersetzt nichts; dann bleiben alte Datei und Diff-Dateien erhalten.\n"
    "\n"
    " Rueckgabewert (ERRORLEVEL): 0 alle Diff-Dateien angewandt, 1 Userfehler\n"
    " (Aufruf, fehlende Dateien, BAD CRC!), 2 falsche alte Datei, 3 fehlerhafte\n"
    " Diff-Datei, 4 zu wenig Speicher. Zu jedem Fehler steht ausserdem eine Zeile\n"
    " mit Datei und Grund auf der Standardfehlerausgabe: ostrid: DATEI: GRUND\n"
    "\n"
    " Beispiele:\n"
    "   Aus db.090 und den Diff-Dateien db-diff.091 bis .093 wird db.093; mit\n"
    "   'db.*' als ALT fuehrt derselbe Aufruf nach einem Abbruch die Kette fort:\n"
    "     ostrid 'db.*' 'db.*' 'db-diff.*'\n"
    "   Nur vom Absender signierte Diff-Dateien, still (cron):\n"
    "     ostrid 'db.*' 'db.*' 'db-diff.*' -ksite.pub -q\n"
    "   Vorher ansehen und pruefen:\n"
    "     ostrid --info 'db-diff.*' -ksite.pub\n"
    "     ostrid --check 'db.*' 'db-diff.*' -ksite.pub\n"
    "   Immer derselbe Name, die Diff-Dateien aus einem Verzeichnis:\n"
    "     ostrid db db 'eingang/db-diff.*'\n"
    "   Eine Diff-Datei direkt ueber ssh:\n"
    "     ssh host cat d.093 | ostrid db.092 db.093 -\n"
    "\n"
    " Mehr im Handbuch: man ostrid\n";

}  // namespace morvel_core::cli::ostrid_text

namespace morvel_core::cli::ostrid_exit {

// The codes the usage text names.
inline constexpr int kUserError = 1;
// Must not be 0: the failure table uses 0 as kExitByRole, meaning that the role of the failed file
// decides. A failed read of the old file gets this code that way.
inline constexpr int kWrongOldFile = 2;
// Also the code for a missing or invalid signature, and for a failed access to the diff.
inline constexpr int kFaultyDiff = 3;
inline constexpr int kOutOfMemory = 4;

}  // namespace morvel_core::cli::ostrid_exit

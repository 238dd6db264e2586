// Puts the files of an import back under the server root as one transaction
// that a crash at any moment leaves whole: afterwards the settings are all
// old or all new, once the next holder of the settings lock has recovered.
#pragma once

#include <string>
#include <vector>

#include "tools/imex/setfile.h"

// Called before every change that a restore or a recovery makes to the file
// system, with its number (from 1 in each call of SettingsRestore or
// SettingsRecover) and its kind: "mkdir", "stage", "lock", "journal",
// "link", "rename", "unlink" or "record". A non-zero result makes that
// change fail. Crash tests stop or fail a chosen change with it; null (the
// default) for none.
typedef int (*SettingsStepFn)(int step, const char *what);
void SettingsSetStepHook(SettingsStepFn fn);

// Makes, for each part of partMask, the root's files of that part exactly
// the parsed import's files of it: held files are replaced or created
// (keeping the bits of the file they replace, else 0600), files the part
// owns but the import lacks are removed (lock files never), a privilege
// file without a lock file gets an empty one. Nothing is written through a
// link below a part's top directory. Order: every new file staged beside
// its target and synced; the journal put in place ("prepared"); each old
// file kept by a second name and the staged file renamed over it (a reader
// never finds it missing); the journal "committed"; the record at
// progressPath (null: none) ended with success; the kept copies and the
// journal removed. The caller holds the settings lock exclusively.
// 0, or -1 after everything was rolled back (the caller ends the record as
// failed; a journal that could not be rolled back stays for the recovery).
int SettingsRestore(const char *root, const SettingsFile *file, int partMask, const char *progressPath);

// Settles what a restore or an export left when it died, the caller holding
// the settings lock exclusively: a "prepared" journal is rolled back (its
// record ended as failed), a "committed" one finished (its record ended with
// success); then every record of records still running is ended as failed,
// and the tools' stray temporaries and kept copies are removed (those of a
// process still alive stay). 0, or -1 when a journal could not be settled:
// it stays, and no record is touched.
int SettingsRecover(const char *root, const std::vector<std::string> &records);

// SettingsRecover when the settings lock can be had at once; a tool that
// holds it is alive and left alone (no wait). 0 when recovered or busy, -1
// when the lock or the recovery failed.
int SettingsRecoverIfIdle(const char *root, const std::vector<std::string> &records);

// The root's own progress records (import and export, in its working
// directory), for SettingsRecover.
std::vector<std::string> SettingsRecords(const char *root);

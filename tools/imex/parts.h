// The three parts of the server's settings and the files each one holds.
// Files are named by their paths relative to the server root, always with
// '/' between the pieces, so that an export moves between installations.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "imex/imexformat.h"

enum {
    SETTINGS_ACCOUNT = IMEX_PART_ACCOUNT,
    SETTINGS_INDEX = IMEX_PART_INDEX,
    SETTINGS_SYSTEM = IMEX_PART_SYSTEM,
    SETTINGS_NPARTS = IMEX_NPARTS
};
enum { SETTINGS_ALL_PARTS = 7 }; // bit 1 << part for each part

// "Account", "Index", "System": the names the page writes and looks for.
inline constexpr const auto &kSettingsPartNames = kImexPartNames;

// The part of an exact name, or -1.
int SettingsPartByName(std::string_view name);
// Parses a list of part names joined by "," ("" is no part) into a mask.
// 0, or -1 for an unknown name or an empty piece.
int SettingsPartMask(std::string_view list, int *mask);
// 1 when rel is relative, has no empty, "." or ".." piece, no backslash
// and no control byte; else 0.
int SettingsPathIsSafe(std::string_view rel);
// 1 when rel is a safe path that belongs to part, else 0.
int SettingsPartOwns(int part, std::string_view rel);
// The length of rel's leading piece that is the top directory of its part:
// the tree or flat directory it lies in, else the single file's own
// directory ("" for a file directly in the root). Below the top, links are
// neither followed nor written through.
size_t SettingsPartTopLen(int part, std::string_view rel);
// Appends the part's files that exist under root (ending in the separator),
// in byte order: regular files only, found without following a link below
// the part's top directories. 0, or -1 when a directory cannot be read or a
// name could not be stored safely.
int SettingsPartCollect(const char *root, int part, std::vector<std::string> *rels);
// Appends, the same way, the tools' own files (names ending in
// TOOL_TEMP_SUFFIX or TOOL_KEEP_SUFFIX) found where the part's files live,
// the single files' directories included. 0, or -1 as above.
int SettingsPartStrays(const char *root, int part, std::vector<std::string> *rels);

// The settings file: a text that carries the files of chosen parts and
// checks itself. Layout (every line ends in LF):
//
//   VELTRANE-IMEX 1
//   PART <name> <number of files>          one section per part
//   FILE <length> <relative path>          per file, then exactly <length>
//   <the file's bytes>                     bytes and one LF
//   END <crc>
//
// <crc> is the CRC-32 (the polynomial of zip and PNG) of every byte before
// the END line, as 8 lowercase hexadecimal digits; the END line is the last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#define SETTINGS_FILE_HEADER "VELTRANE-IMEX 1"

struct SettingsEntry {
    int part;
    std::string path;  // relative to the server root
    size_t offset;     // the bytes, inside SettingsFile::text
    size_t length;
};

struct SettingsFile {
    std::string text;  // the file as read
    int partMask = 0;  // bit 1 << part for each section
    std::vector<SettingsEntry> entries;
};

uint32_t SettingsCrc32(const void *data, size_t n, uint32_t crc = 0);
// Writes the parts of partMask of the root's files into out. 0, or -1 when
// a file or directory cannot be read.
int SettingsFileBuild(const char *root, int partMask, std::string *out);
// Checks file->text whole and fills the rest of the record. 0, or -1 for a
// damaged text, with the reason in why.
int SettingsFileParse(SettingsFile *file, std::string *why);

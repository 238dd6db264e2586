// What the page and the import/export tools both read or write, defined
// once: the settings' part names, the names of the files they share in the
// working directory (ROOT_IMEX_DIR, base/rootlayout.h) and the layout of a
// progress record. Header only, so the tools use it without linking the page.
#pragma once

#include <cstdint>

// The parts of the settings, in the order of a progress record's part words
// and of a settings file. The names are those of a command file's "Part"
// line and of the tool's "validate" output.
enum { IMEX_PART_ACCOUNT = 0, IMEX_PART_INDEX = 1, IMEX_PART_SYSTEM = 2, IMEX_NPARTS = 3 };
inline constexpr const char *kImexPartNames[IMEX_NPARTS] = {"Account", "Index", "System"};

// The progress records of the last or running import and export.
#define IMEX_IMPORT_PGRS "import_progress.desc"
#define IMEX_EXPORT_PGRS "export_progress.desc"
// The settings the import saved before it restored the upload, and the
// last export: both offered for download.
#define IMEX_BACKUP_FILE "import_backup.txt"
#define IMEX_EXPORT_FILE "export.txt"

// A progress record: IMEX_PGRS_WORDS little-endian signed 32-bit words in
// the order of the fields. A non-zero action means running; a part word is 1
// for each part of the action; status[IMEX_PGRS_OK] 1 means ended well,
// status[IMEX_PGRS_FAILED] 1 failed.
struct ImexPgrs {
    int32_t action;
    int32_t part[IMEX_NPARTS];
    int32_t status[10];
};
enum { IMEX_PGRS_WORDS = 14, IMEX_PGRS_BYTES = 4 * IMEX_PGRS_WORDS, IMEX_PGRS_OK = 8, IMEX_PGRS_FAILED = 9 };
static_assert(sizeof(ImexPgrs) == IMEX_PGRS_BYTES, "a progress record has no padding");

// The little-endian word at b[0..3].
inline int32_t ImexPgrsWord(const unsigned char *b)
{
    return (int32_t)((uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24);
}

// Writes the record into out (IMEX_PGRS_BYTES bytes).
inline void ImexPgrsEncode(const ImexPgrs *p, unsigned char *out)
{
    int32_t words[IMEX_PGRS_WORDS];
    words[0] = p->action;
    for (int i = 0; i < IMEX_NPARTS; i++)
        words[1 + i] = p->part[i];
    for (int i = 0; i < 10; i++)
        words[1 + IMEX_NPARTS + i] = p->status[i];
    for (int i = 0; i < IMEX_PGRS_WORDS; i++) {
        uint32_t w = (uint32_t)words[i];
        for (int b = 0; b < 4; b++)
            out[i * 4 + b] = (unsigned char)(w >> (8 * b));
    }
}

// Fills the record from in (IMEX_PGRS_BYTES bytes).
inline void ImexPgrsDecode(const unsigned char *in, ImexPgrs *p)
{
    p->action = ImexPgrsWord(in);
    for (int i = 0; i < IMEX_NPARTS; i++)
        p->part[i] = ImexPgrsWord(in + 4 * (1 + i));
    for (int i = 0; i < 10; i++)
        p->status[i] = ImexPgrsWord(in + 4 * (1 + IMEX_NPARTS + i));
}

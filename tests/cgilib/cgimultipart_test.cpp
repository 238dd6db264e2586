// Multipart bodies: fields, uploads, and the bodies a broken or hostile
// client sends.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "cgilib/cgilib.h"
#include "tests/cgilib/cgirequest.h"

namespace {

using namespace cgitest;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The boundary is XyZ, so each part opens with "--XyZ\r\n".
const char kType[] = "multipart/form-data; boundary=XyZ";

// One text part: the delimiter line, a Content-Disposition line with the name, the blank line,
// then the value and CRLF.
std::string FieldPart(const std::string &name, const std::string &value)
{
    return "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

// Like FieldPart with a filename and a Content-Type line; as the header cases show, a part counts
// as an upload only when it has both.
std::string FilePart(const std::string &name, const std::string &fileName, const std::string &content)
{
    return "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + fileName +
           "\"\r\nContent-Type: text/plain\r\n\r\n" + content + "\r\n";
}

const std::string kClose = "--XyZ--\r\n";

std::string Numbered(const char *prefix, int i)
{
    std::string text = prefix;
    text += std::to_string(i);
    return text;
}

class Multipart : public RequestTest {};

TEST_F(Multipart, FieldsAndUploadsOfABrowserForm)
{
    // 19 bytes with a NUL, CRLF, a bare LF and a "--XyZ" line. That line follows a bare LF, and
    // the upload still keeps it whole, so here it does not end the part.
    const std::string binary("a\0b\r\nc\n--XyZ\r\n\r\nend", 19);
    // The empty chkImIdx field is kept, the "other" part with an empty file name is dropped, and
    // "epilogue" and the "late" part after the closing delimiter are not read.
    std::string body = FieldPart("act", "import") + FieldPart("chkImIdx", "") +
                       FilePart("upFile", "C:\\x\\set.txt", binary) +
                       FilePart("other", "", "") + // a file input with no file chosen
                       FieldPart("note", "two\r\nlines") + kClose + "epilogue " + FieldPart("late", "x");
    ASSERT_EQ(Post(kType, body), 0);
    EXPECT_EQ(FormTable(), (Fields{{"act", "import"}, {"chkImIdx", ""}, {"note", "two\r\nlines"}}));
    // A multipart body fills no raw table.
    EXPECT_EQ(RawTable(), Fields{});
    // Each File holds the field name, the file name, the content and whether the content lies
    // inside the body buffer.
    EXPECT_EQ(FileTable(), (std::vector<File>{{"upFile", "C:\\x\\set.txt", binary, true}}));

    char fileName[CGI_FILENAME_BUF];
    const char *content = nullptr;
    int length = 0;
    ASSERT_EQ(CGIGetFileEntry("upFile", fileName, &content, &length), 0);
    EXPECT_STREQ(fileName, "C:\\x\\set.txt");
    EXPECT_EQ(std::string(content, (size_t)length), binary);
    // The upload is not copied: it is read where it lies in the body.
    EXPECT_EQ(content, _CGIRequest.body + body.find(binary));
    // An empty field is found and copied as an empty string.
    char value[32];
    EXPECT_EQ(CGIGetFormEntry(0, "chkImIdx", value, sizeof value), 0);
    EXPECT_STREQ(value, "");
}

TEST_F(Multipart, TheFirstLineIsTheDelimiterWhateverTheContentTypeSays)
{
    std::string body = "--Other\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--Other--\r\n";
    // The body's own first line "--Other" is used as the delimiter, not the boundary parameter.
    ASSERT_EQ(Post("multipart/form-data; boundary=XyZ", body), 0);
    EXPECT_EQ(FormTable(), (Fields{{"a", "1"}}));
    CGILibFree();
    // The content type is matched case-sensitively anywhere in the value.
    ASSERT_EQ(Post("x; Multipart/Form-Data", body), 0);
    // The type does not match, so the body is read as URL-encoded: it has no '&', so it is one
    // item, split at its first '=' (the one in "name=").
    EXPECT_EQ(FormTable(),
              (Fields{{"--Other\r\nContent-Disposition: form-data; name", "\"a\"\r\n\r\n1\r\n--Other--\r\n"}}));
}

TEST_F(Multipart, HeaderLinesAreReadTheWayTheFormSendsThem)
{
    struct Case {
        // Header names are matched without regard to case, while "name=" and "filename=" are
        // matched exactly. A part without a usable name is still kept, under an empty name.
        const char *headers;
        Fields form;
        std::vector<File> files;
    } cases[] = {
        {"content-disposition: form-data; name=\"a\"", {{"a", "V"}}, {}},
        {"Content-Disposition:form-data; name=\"a\"", {{"", "V"}}, {}},      // the blank belongs to the prefix
        {"X-Note: 1\r\nContent-Disposition: form-data; name=\"a\"\r\nX-Other: 2", {{"a", "V"}}, {}},
        {"Content-Disposition: form-data; name=\"a", {{"", "V"}}, {}},       // no closing quote
        {"Content-Disposition: form-data; name=", {{"", "V"}}, {}},
        {"Content-Disposition: form-data; Name=\"a\"", {{"", "V"}}, {}},     // "name=" is case-sensitive
        {"Content-Disposition: form-data; name=\"a\"; filename=\"f.txt\"", {{"a", "V"}}, {}}, // no content type
        {"Content-Disposition: form-data; name=\"a\"; filename=\"f.txt\"\r\ncontent-TYPE: x/y",
         {},
         {{"a", "f.txt", "V", true}}},
        {"Content-type: x/y\r\nContent-Disposition: form-data; name=\"a\"; filename=\"/p/f\"",
         {},
         {{"a", "/p/f", "V", true}}},
        {"Content-Disposition: form-data; name=\"a\"; filename=\"\"\r\nContent-Type: x/y", {}, {}},
        {"Content-Disposition: form-data; name=\"\"; filename=\"f\"\r\nContent-Type: x/y", {}, {}},
        {"Content-Disposition: form-data; name=\"a\"; filename=\"f\r\nContent-Type: x/y", {}, {}},
        // The file name is looked for after the field name's closing quote only.
        {"Content-Disposition: form-data; filename=\"f\"; name=\"a\"\r\nContent-Type: x/y", {}, {}},
        // A quote missing after the field name swallows the file name.
        {"Content-Disposition: form-data; name=\"a; filename=\"f\"\r\nContent-Type: x/y", {}, {}},
    };
    for (const Case &c : cases) {
        // Each body is one part with the value V between the case's header block and kClose.
        std::string body = std::string("--XyZ\r\n") + c.headers + "\r\n\r\nV\r\n" + kClose;
        ASSERT_EQ(Post(kType, body), 0) << c.headers;
        EXPECT_EQ(FormTable(), c.form) << c.headers;
        EXPECT_EQ(FileTable(), c.files) << c.headers;
        CGILibFree();
    }
}

TEST_F(Multipart, MalformedPartsAreSkippedWithoutFailingTheRequest)
{
    struct Case {
        const char *what;
        std::string body;
        Fields form;
    } cases[] = {
        {"part without a blank line",
         "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n" + FieldPart("b", "2") + kClose,
         {{"b", "2"}}},
        {"header block directly followed by the delimiter",
         "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n" + FieldPart("b", "2") + kClose,
         {{"b", "2"}}},
        {"delimiters in a row", "--XyZ\r\n--XyZ\r\n--XyZ\r\n" + FieldPart("b", "2") + kClose, {{"b", "2"}}},
        {"first line only", "--XyZ\r\n", {}},
        {"no closing delimiter", FieldPart("a", "1") + FieldPart("b", "2"), {{"a", "1"}}},
        {"only the closing delimiter", kClose, {}},
        {"empty first line", "\r\n" + FieldPart("a", "1") + kClose, {}},
        {"delimiter followed by garbage", "--XyZ\r\nx\r\n--XyZjunk\r\n\r\n\r\n--XyZ--", {}},
        {"empty part name", "--XyZ\r\n\r\n\r\nv\r\n--XyZ--", {{"", "v"}}},
    };
    // Every case must still return 0.
    for (const Case &c : cases) {
        ASSERT_EQ(Post(kType, c.body), 0) << c.what;
        EXPECT_EQ(FormTable(), c.form) << c.what;
        EXPECT_EQ(FileTable(), std::vector<File>{}) << c.what;
        CGILibFree();
    }
}

TEST_F(Multipart, BodiesWithoutALineEndOrWithAnOverlongFirstLineFail)
{
    // The case's body text and the result expected; any error must print to stderr, and a success
    // nothing.
    struct Case {
        std::string body;
        int rc;
    } cases[] = {
        {"", CGILIB_OK}, // an empty body parses to nothing
        {"--XyZ", CGILIB_NOLINEEND},
        {std::string(100000, 'x') + "\n\r", CGILIB_NOLINEEND},
        {std::string(1021, '-') + "\r\n" + "x\r\n\r\nv\r\n" + std::string(1021, '-'), CGILIB_OK},
        {std::string(1022, '-') + "\r\n" + "x\r\n\r\nv\r\n" + std::string(1022, '-'), CGILIB_NOMEM},
        {std::string(2048, '-') + "\r\n", CGILIB_NOMEM},
    };
    for (const Case &c : cases) {
        CaptureStderr();
        EXPECT_EQ(Post(kType, c.body), c.rc) << c.body.size();
        std::string err = GetCapturedStderr();
        EXPECT_EQ(err.empty(), c.rc == CGILIB_OK) << err;
        CGILibFree();
    }
    // The 1021-dash body gives one part with an empty name, because its header line "x" has no
    // name=.
    ASSERT_EQ(Post(kType, std::string(1021, '-') + "\r\n" + "x\r\n\r\nv\r\n" + std::string(1021, '-')), 0);
    EXPECT_EQ(FormTable(), (Fields{{"", "v"}}));
}

TEST_F(Multipart, TableLimitsDropTheExtraFieldsAndFiles)
{
    std::string body;
    // 700 fields, then 300 uploads, then the close.
    for (int i = 0; i < 700; i++)
        body += FieldPart(Numbered("f", i), "v");
    for (int i = 0; i < 300; i++)
        body += FilePart(Numbered("u", i), Numbered("n", i), "c");
    body += kClose;
    CaptureStderr();
    ASSERT_EQ(Post(kType, body), 0);
    std::string err = GetCapturedStderr();
    std::string notes;
    // 60 notes for the fields past 640, then 44 for the uploads past 256, in the order the parts
    // come; no raw-table note, as no raw table is filled.
    for (int i = 640; i < 700; i++)
        notes += "[cgilib] LIMITMSG: _CGIFormEntryCount 640\n";
    for (int i = 256; i < 300; i++)
        notes += "[cgilib] LIMITMSG: _CGIFileEntryCount 256\n";
    EXPECT_EQ(err, notes);
    ASSERT_EQ(_CGIFormEntryCount, 640);
    ASSERT_EQ(_CGIFileEntryCount, 256);
    EXPECT_STREQ(_CGIFormEntry[639].name, "f639");
    EXPECT_STREQ(_CGIFileEntry[255].name, "u255");
    char fileName[CGI_FILENAME_BUF];
    const char *content = nullptr;
    int length = -1;
    // u256 was dropped and is not found.
    EXPECT_EQ(CGIGetFileEntry("u256", fileName, &content, &length), CGILIB_NOTFOUND);
}

TEST_F(Multipart, FileLookupsCutLongNamesAndClearTheOutputsWhenNothingIsFound)
{
    // A 3000-byte file name, far beyond the name buffer.
    std::string longName(3000, 'n');
    ASSERT_EQ(Post(kType, FilePart("up", longName, "data") + kClose), 0);
    char fileName[CGI_FILENAME_BUF + 8];
    std::memset(fileName, '#', sizeof fileName);
    const char *content = nullptr;
    int length = -1;
    ASSERT_EQ(CGIGetFileEntry("up", fileName, &content, &length), 0);
    // The name is cut to CGI_FILENAME_BUF - 1 bytes plus the NUL; the '#' at CGI_FILENAME_BUF
    // shows that nothing is written beyond it.
    EXPECT_EQ(std::string(fileName), longName.substr(0, CGI_FILENAME_BUF - 1));
    EXPECT_EQ(fileName[CGI_FILENAME_BUF], '#');
    EXPECT_EQ(std::string(content, (size_t)length), "data");

    // File names match case-sensitively. A miss clears all three outputs: an empty name, null
    // content and a length of 0.
    EXPECT_EQ(CGIGetFileEntry("UP", fileName, &content, &length), CGILIB_NOTFOUND);
    EXPECT_STREQ(fileName, "");
    EXPECT_EQ(content, nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(CGIGetFileEntry(nullptr, fileName, &content, &length), -1);
}

TEST_F(Multipart, ALargeUploadKeepsEveryByte)
{
    // 3 MiB plus 7 bytes of pseudo-random data from a fixed seed, so each run uses the same bytes
    // and NULs, CRs and LFs occur throughout.
    std::string content(3 * 1024 * 1024 + 7, '\0');
    std::mt19937 rng(7);
    for (char &c : content)
        c = (char)(rng() & 0xff);
    std::string body = FieldPart("act", "import") + FilePart("upFile", "big.bin", content) + kClose;
    ASSERT_EQ(Post(kType, body), 0);
    ASSERT_EQ(_CGIFileEntryCount, 1);
    EXPECT_EQ(_CGIFileEntry[0].length, (int)content.size());
    // The whole upload is compared byte for byte, not just its length.
    EXPECT_TRUE(std::memcmp(_CGIFileEntry[0].content, content.data(), content.size()) == 0);
}

// Bodies stitched from the pieces a parser trips over: every one must parse
// without reading outside its own buffers, and every entry must point into
// the body it came from.
TEST_F(Multipart, RandomBodiesNeverLeaveTheBody)
{
    // The pieces include the empty string, which the loop appends as one NUL byte.
    const char *pieces[] = {"--XyZ", "\r\n", "\r\n\r\n", "--", "name=", "filename=", "\"", "a",
                            "Content-Disposition: ", "Content-Type: ", "\0", "=", ";"};
    std::mt19937 rng(12345);
    for (int round = 0; round < 400; round++) {
        // Odd rounds begin with a valid delimiter line so the part parser is reached; even rounds
        // also test the first line itself.
        std::string body = round % 2 ? "--XyZ\r\n" : "";
        int n = (int)(rng() % 60);
        for (int i = 0; i < n; i++) {
            const char *piece = pieces[rng() % (sizeof pieces / sizeof *pieces)];
            // strlen of "\0" is 0, so the length 1 is given explicitly.
            body.append(piece, *piece ? std::strlen(piece) : 1);
        }
        CaptureStderr();
        int rc = Post(kType, body);
        GetCapturedStderr();
        // Only success, a missing line end or an overlong first line are accepted results.
        ASSERT_TRUE(rc == 0 || rc == CGILIB_NOLINEEND || rc == CGILIB_NOMEM) << rc;
        for (const File &f : FileTable())
            EXPECT_TRUE(f.inBody);
        for (const auto &[name, value] : FormTable())
            EXPECT_LE(value.size(), body.size());
        CGILibFree();
    }
}

} // namespace

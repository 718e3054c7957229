// Installing: the three programs land in bin/ and run from there, a manual
// page for each in share/man/man1/ (compressed, as Debian keeps them), and
// every page renders without a warning and names every message its program
// prints.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "harness.h"

using namespace th;

namespace {

// Runs of blanks and line ends as one blank, so wrapped text compares as typed.
std::string squeeze(const std::string& s) {
    // The result grows one character at a time, so its last character tells whether a run of
    // blanks is already open: "a \n b" keeps the first blank, skips the line end and the next
    // blank, and gives "a b".
    std::string o;
    for (char c : s) {
        bool space = c == ' ' || c == '\n' || c == '\t';
        // The test for an empty result guards back(), which is undefined on an empty string. A run
        // at the very start is therefore kept as one blank, not trimmed.
        if (space && !o.empty() && o.back() == ' ') continue;
        o += space ? ' ' : c;
    }
    return o;
}

// One row of the table below. The program's name also yields its path in bin/, its page's file
// name and the text expected from --version.
struct Page {
    const char* program;
    std::vector<std::string> messages;  // every line the program can print, placeholders as in the page
};

// Entries are searched for as plain substrings, case included, so section titles, options and
// signal names can stand beside messages. A program missing from this table is not checked by the
// test.
const Page pages[] = {
    {"shelfpull",
     {"- Get File from CDROM disk -", "------------ Enter file's full name.",
      "------------ Enter next file name or RETURN to exit to BBS", "Searching for file on CDROM, please wait.....",
      "Moving file to BBS harddisk, please wait.....", "N bytes transferred", "NAME file size is N",
      "File has been moved to BBS CDROM files download area #16.", "File NAME not found",
      "File NAME is reserved and cannot be transferred",
      "File NAME cannot be transferred, the download limit of this visit is reached",
      "Error opening CDROM.CFG input file",
      "CDROM.CFG names no download directory", "Error opening files.cbs", "Error opening files.bbs",
      "Error opening cdrom.map file", "Error opening input file", "Error opening output file",
      "Error reading input file", "Error writing output file", "EXIT STATUS", "dosdevices",
      "The CDROM door is in use by another caller, please try again later",
      "No answer for N seconds, returning to BBS", "--idle SECONDS", "SIGINT", "SIGQUIT",
      "SYSTEM LOG", "journalctl -t shelfpull", ".shelfpull.part", "visit ended after S s: F files, B bytes, M misses",
      "DOOR32.SYS", "Time limit reached, returning to BBS", "DOOR.SYS", "SIGTSTP", "SIGTTIN", "IAC IP"}},
    {"shelfscan",
     {"- Mapping the CDROM disk -", "Error opening CDROM.CFG input file", "CDROM.CFG names no CDROM drive",
      "Error opening CDROM.MAP output file", "Error writing CDROM.MAP output file", "Error reading CDROM disk", "SIGNALS", "SYSTEM LOG",
      "journalctl -t shelfscan", "EXIT STATUS", "dosdevices"}},
    {"shelfconf",
     {"- Configuration setup for the CDROM disk system -", "Type letter of CDROM drive:",
      "Type path of subdirtory to place transferred files from the CDROM disk:", "Error opening output file",
      "SIGNALS", "SYSTEM LOG", "journalctl -t shelfconf", "EXIT STATUS", "255", "dosdevices"}},
    {"shelflist",
     {"- Listing the CDROM files -", "DESCRIPT.ZIP written: N files, M described",
      "DESCRIPT.ZIP in the download directory is not one shelflist wrote: it is kept as it is",
      "Error opening cdrom.map file", "Error reading CDROM disk", "Error opening DESCRIPT.ZIP output file", "Error writing DESCRIPT.ZIP output file",
      "List of CDROM files on drive D:, sorted by description", "Files without a description, by name:",
      "shelflist: list of CDROM files sorted by description", "FILES.BBS", "DESCRIPT.ION", "FILE_ID.DIZ",
      "SIGNALS", "SYSTEM LOG", "journalctl -t shelflist", "EXIT STATUS", "dosdevices"}},
};

}  // namespace

// Installs once into a temporary prefix, then checks each row's program and page there.
TEST(Install, programs_and_manual_pages_land_in_the_prefix) {
    TempDir prefix;
    // Starts as a failure, so the assertion passes only once a zero status has been stored.
    int st = -1;
    // Standard error is joined to the output so that a failed install shows its reason in the log.
    std::string log = sh("cmake --install '" + build_dir() + "' --prefix '" + prefix.path() + "' 2>&1", &st);
    ASSERT_EQ(0, st) << log;

    for (const auto& p : pages) {
        // Names the program in failures whose own text does not.
        SCOPED_TRACE(p.program);
        std::string exe = prefix / ("bin/" + std::string(p.program));
        struct stat s;
        // An assertion, because the mode bits read next are not set when stat fails.
        ASSERT_EQ(0, stat(exe.c_str(), &s));
        EXPECT_TRUE(S_ISREG(s.st_mode) && (s.st_mode & S_IXUSR));
        EXPECT_EQ(std::string(p.program) + " " + SHELF_VERSION + "\r\n", sh("'" + exe + "' --version"));

        std::string page = prefix / ("share/man/man1/" + std::string(p.program) + ".1.gz");
        ASSERT_TRUE(exists(page));
        // man hands groff its warning flags; anything on standard error is a warning.
        EXPECT_EQ("", sh("MANWIDTH=80 man --warnings -l '" + page + "' 2>&1 >/dev/null"));
        // Here standard error is dropped and the page text kept. The wide setting leaves fewer
        // wrapped lines: squeeze rejoins lines broken at a blank, but not a word split by a
        // hyphen.
        std::string text = squeeze(sh("MANWIDTH=250 man -l '" + page + "' 2>/dev/null"));
        EXPECT_NE(std::string::npos, text.find(std::string(p.program) + " -")) << "NAME line";
        // Both sides are squeezed so that their blanks agree, and an expectation lets one run
        // report every absent entry.
        for (const auto& m : p.messages) EXPECT_NE(std::string::npos, text.find(squeeze(m))) << m;
    }
}

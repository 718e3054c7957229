// A crafted disc: host names with backslashes, dots, colons, control bytes
// and all 255 byte values, links that leave the disc, FIFOs, sockets and
// files root may not read. The mapper and the door read nothing off the
// disc, change nothing outside the download directory, and copy only names
// the map holds.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>

#include "dos/dosname.h"
#include "escape_tree.h"
#include "harness.h"
#include "image_iso.h"

using namespace th;

namespace {

struct CraftedDisc : Site {
    std::string outside = dir / "outside";
    std::set<std::string> disc_bytes;  // every regular file's contents on the disc

    CraftedDisc() {
        mkdirs(outside);
        write_file(outside + "/SECRET.TXT", "secret beside the disc");
        mkdirs(disc + "/HOST/SUB");
        // Directories whose host names look like paths, or fill a whole name.
        const std::string path_dir = "dir\\..\\..\\up", long_dir(255, 'd');
        mkdirs(disc + "/" + path_dir);
        mkdirs(disc + "/" + long_dir + "/c:");
        std::string all;  // every byte but NUL and '/', then one more to make 255
        for (int c = 1; c < 256; ++c)
            if (c != '/') all += char(c);
        all += 'x';
        const std::string files[] = {
            "back\\slash.txt", "a:b.txt", "ctl\x01\x1b[2J.txt", "\xff\xfe.bin", all, std::string(255, 'a'),
            "Long File Name.text", "files.bbs", "readme.txt", "CON", "x..y", "...", ".hidden", "trailing.",
            "HOST/x\\..\\..\\y.txt", "dir\\..\\..\\up/IN.BIN", std::string(255, 'd') + "/c:/LONG.BIN", "HOST/DEEP.BIN", "HOST/SUB/LEVEL2.BIN", "HOST/*.*", "HOST/?",
        };
        unsigned seed = 1;
        for (const std::string& f : files) {
            std::string b = "contents of " + f + random_bytes(50 + seed * 113, seed);
            ++seed;
            write_file(disc + "/" + f, b);
            disc_bytes.insert(b);
        }
        if (all.size() != 255) throw std::logic_error("a name of 255 bytes");
        symlink_to("../outside/SECRET.TXT", disc + "/ESC.TXT");
        symlink_to(outside + "/SECRET.TXT", disc + "/ABS.TXT");
        symlink_to("/etc/passwd", disc + "/PASSWD");
        symlink_to("../outside", disc + "/OUTDIR");
        symlink_to("../../outside/SECRET.TXT", disc + "/HOST/UPLINK.TXT");
        symlink_to("../HOST/../../outside", disc + "/HOST/OUTDIR2");
        symlink_to("HOST/DEEP.BIN", disc + "/INSIDE.BIN");  // stays on the disc: a file like any other
        symlink_to("..", disc + "/HOST/UP");
        symlink_to("nowhere", disc + "/BROKEN");
        symlink_to("LOOP", disc + "/LOOP");
        if (mkfifo((disc + "/PIPE.ZIP").c_str(), 0644) != 0 || mkfifo((disc + "/HOST/PIPE2.ZIP").c_str(), 0644) != 0)
            throw std::runtime_error("mkfifo");
        int sock = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::string sp = disc + "/SOCK.ZIP";
        std::strncpy(a.sun_path, sp.c_str(), sizeof a.sun_path - 1);
        if (sock < 0 || bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("socket");
        close(sock);
    }
};

// The never-shown names: none of them may stand in the map.
const char* const kNeverShown[] = {"ESC.TXT", "ABS.TXT", "PASSWD", "OUTDIR", "UPLINK.TXT", "OUTDIR2",
                                   "BROKEN", "LOOP", "PIPE.ZIP", "PIPE2.ZIP", "SOCK.ZIP", "HIDDEN"};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    for (size_t i = 0; i < text.size();) {
        size_t j = text.find("\r\n", i);
        if (j == std::string::npos) j = text.size();
        out.push_back(text.substr(i, j - i));
        i = j + 2;
    }
    return out;
}

bool reserved(const std::string& n) {
    return n == "README.TXT" || n == "DESCRIPT.ZIP" || n == "FILES.BBS" || n == "FILES.CBS";
}

// The mapper maps the disc, then a caller asks for every name of the map in
// lower case and for each of `misses`: every name line is a DOS name, every
// request is copied, refused as reserved or missed, and each copy holds the
// bytes of one of the disc's files. Returns the map's names and the copies.
struct Fetched {
    std::vector<std::string> names;
    std::map<std::string, std::string> copies;  // DOS name -> bytes
};

Fetched map_and_fetch(Site& s, const std::set<std::string>& disc_bytes, const std::vector<std::string>& misses) {
    Fetched f;
    Result m = run("shelfscan", s.dir.path(), "");
    EXPECT_EQ(0, m.status);
    EXPECT_EQ("", m.err);
    for (const std::string& l : lines_of(read_file(s.dir / "CDROM.MAP"))) {
        if (!l.empty() && l[0] == '*') {
            EXPECT_EQ("*D:\\", l.substr(0, 4)) << l;
            continue;
        }
        EXPECT_TRUE(dos::is_83(l) && l == upcased(l)) << "not a DOS name: " << l;
        f.names.push_back(l);
    }

    std::string input;
    size_t transfers = 0, refused = 0;
    for (const std::string& n : f.names) {
        std::string lower = n;
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = char(c + 32);
        input += telnet_data(lower) + "\r";  // a name may hold the byte 255
        if (reserved(n)) {
            ++refused;
        } else {
            ++transfers;
            f.copies[n];
        }
    }
    for (const std::string& n : misses) input += n + "\r";
    input += "\r";

    Result r = s.door(input);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(transfers, esc::count(r.out, "File has been moved"));
    EXPECT_EQ(refused, esc::count(r.out, screen::reserved("").substr(5)));
    EXPECT_EQ(misses.size(), esc::count(r.out, " not found "));
    EXPECT_EQ(screen::end(), r.out.substr(r.out.size() - std::min(r.out.size(), screen::end().size())));

    std::vector<std::string> want_dl = {"FILES.BBS", "FILES.CBS"};
    for (auto& [n, bytes] : f.copies) {
        want_dl.push_back(n);
        bytes = read_file(s.dl + "/" + n);
        EXPECT_TRUE(disc_bytes.count(bytes)) << n << " holds bytes that are not a disc file's";
    }
    std::sort(want_dl.begin(), want_dl.end());
    EXPECT_EQ(want_dl, list_dir(s.dl));
    return f;
}

}  // namespace

TEST(EscapeDisc, crafted_host_names_and_links_stay_on_the_disc) {
    CraftedDisc s;
    // The working directory itself changes as the mapper writes CDROM.MAP and its index.
    auto tree = [&] {
        esc::Tree t = esc::snapshot(s.dir.path(), {"dl", "CDROM.MAP", ".CDROM.MAP.index"});
        t.erase(".");
        return t;
    };
    esc::Tree before = tree();
    esc::OpenWatch watch(s.outside);

    std::vector<std::string> misses(std::begin(kNeverShown), std::end(kNeverShown));
    misses.push_back("back\\slash.txt");
    misses.push_back("..\\outside\\SECRET.TXT");
    Fetched f = map_and_fetch(s, s.disc_bytes, misses);

    EXPECT_EQ(std::vector<std::string>{}, watch.touched());
    EXPECT_EQ(std::vector<std::string>{}, esc::changed(before, tree()));
    EXPECT_GE(f.names.size(), size_t(15));
    for (const char* n : kNeverShown) EXPECT_EQ(f.names.end(), std::find(f.names.begin(), f.names.end(), n)) << n;
    // Under directories whose host names hold backslashes, dots and colons.
    for (const char* n : {"IN.BIN", "LONG.BIN", "LEVEL2.BIN"}) EXPECT_TRUE(f.copies.count(n)) << n;
    // files.bbs and readme.txt on the disc are refused, not copied.
    EXPECT_FALSE(f.copies.count("FILES.BBS") || f.copies.count("README.TXT"));
    EXPECT_EQ(f.copies["INSIDE.BIN"], f.copies["DEEP.BIN"]) << "a link inside the disc is the file it names";
}

// The same kind of names recorded raw in an image's primary volume.
TEST(EscapeDisc, crafted_names_inside_an_image) {
    Site s;
    const std::string files[] = {"back\\slash.txt", "a:b.txt", "..x", "ctl\x1b[2J.txt", "*.*", "name with spaces.text",
                                 "sub/x\\..\\..\\y.txt", "sub\\..\\dir/z.bin", "readme.txt", "plain.zip"};
    std::set<std::string> bytes;
    mkdirs(s.dir / "src");
    unsigned seed = 60;
    for (const std::string& f : files) {
        std::string b = "contents of " + f + random_bytes(3000, ++seed);
        size_t slash = f.rfind('/');
        if (slash != std::string::npos) mkdirs(s.dir / "src/" + f.substr(0, slash));
        write_file(s.dir / "src/" + f, b);
        bytes.insert(b);
    }
    ASSERT_TRUE(make_image("xorriso -as mkisofs -untranslated-filenames -iso-level 3", s.dir / "src", s.dir / "disc.iso"));
    point_d(s, "../disc.iso");
    Fetched f = map_and_fetch(s, bytes, {"back\\slash.txt", "a:b.txt", "*.*", "sub\\x\\..\\..\\y.txt"});
    // readme.txt is refused, and ..x begins with a dot: hidden on an image as on a directory.
    EXPECT_EQ(std::size(files) - 2, f.copies.size()) << "all but readme.txt and ..x";
    EXPECT_EQ(f.names.end(), std::find(f.names.begin(), f.names.end(), "..X"));
}

// Root reads whatever it likes, so the door runs without that power here:
// a file of mode 000 and a directory of mode 000 are then really closed.
TEST(EscapeDisc, unreadable_file_and_unlistable_directory) {
    CraftedDisc s;
    write_file(s.disc + "/OPEN.ZIP", "open");
    write_file(s.disc + "/LOCKED.ZIP", "locked");
    mkdirs(s.disc + "/SEALED");
    write_file(s.disc + "/SEALED/IN.ZIP", "sealed");
    chmod((s.disc + "/LOCKED.ZIP").c_str(), 0);
    chmod((s.disc + "/SEALED").c_str(), 0);
    RunOptions o;
    o.in_child = esc::drop_dac;

    Result m = run("shelfscan", s.dir.path(), "", o);
    EXPECT_EQ(0, m.status);
    EXPECT_EQ("", m.err);
    std::string map = read_file(s.dir / "CDROM.MAP");
    EXPECT_NE(std::string::npos, map.find("\r\nLOCKED.ZIP\r\n"));
    EXPECT_NE(std::string::npos, map.find("\r\n*D:\\SEALED\\\r\n"));
    EXPECT_EQ(std::string::npos, map.find("IN.ZIP"));

    struct Case {
        std::string map, input;
    };
    const Case cases[] = {{map, "open.zip\rlocked.zip\r\r"}, {"*D:\\\nOPEN.ZIP\n*D:\\SEALED\\\nIN.ZIP\n", "open.zip\rin.zip\r\r"}};
    for (const Case& c : cases) {
        if (c.map != map) s.map(c.map);
        Result r = s.door(c.input, o);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("", r.err);
        EXPECT_EQ(screen::start() + screen::prompt(true) + screen::transfer("OPEN.ZIP", 4) + screen::prompt(false) +
                      screen::searching() + screen::line(screen::open_input),
                  r.out)
            << c.input;
        EXPECT_EQ(std::vector<std::string>({"FILES.BBS", "FILES.CBS", "OPEN.ZIP"}), list_dir(s.dl));
        EXPECT_EQ("open", read_file(s.dl + "/OPEN.ZIP"));
        EXPECT_EQ(listing::bbs_header() + listing::entry("OPEN.ZIP", 4), read_file(s.dl + "/FILES.BBS"));
    }
}

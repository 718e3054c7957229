// The Debian package, built from this tree with cpack: what it holds, its
// control fields and units, and the programs run from it unpacked.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "connection_peer.h"
#include "harness.h"

using namespace th;

namespace {

std::string q(const std::string& s) { return "'" + s + "'"; }

// The package, made once for all the cases here.
struct Package {
    TempDir out, root;
    std::string deb, log;
    int status = -1;
    Package() {
        log = sh("cd " + q(build_dir()) + " && cpack -G DEB -B " + q(out.path()) + " 2>&1", &status);
        std::string arch = sh("dpkg --print-architecture");
        if (!arch.empty() && arch.back() == '\n') arch.pop_back();
        deb = out / ("shelf_" SHELF_VERSION "_" + arch + ".deb");
        if (status == 0) sh("dpkg-deb -x " + q(deb) + " " + q(root.path()));
    }
};

Package& package() {
    static Package p;
    return p;
}

}  // namespace

TEST(Package, holds_the_programs_pages_units_and_examples) {
    Package& p = package();
    ASSERT_EQ(0, p.status) << p.log;
    ASSERT_TRUE(exists(p.deb)) << p.log;
    // Paths and modes as dpkg-deb lists them, without owners, sizes and dates.
    std::string listed = sh("dpkg-deb -c " + q(p.deb) + " | awk '{print $1, $6}'");
    const char* const want[] = {
        "-rwxr-xr-x ./usr/bin/shelfpull",
        "-rwxr-xr-x ./usr/bin/shelfscan",
        "-rwxr-xr-x ./usr/bin/shelfconf",
        "-rw-r--r-- ./usr/share/man/man1/shelfpull.1.gz",
        "-rw-r--r-- ./usr/share/man/man1/shelfscan.1.gz",
        "-rw-r--r-- ./usr/share/man/man1/shelfconf.1.gz",
        "-rw-r--r-- ./usr/lib/systemd/system/shelfpull.socket",
        "-rw-r--r-- ./usr/lib/systemd/system/shelfpull@.service",
        "-rw-r--r-- ./usr/share/doc/shelf/README.md",
        "-rw-r--r-- ./usr/share/doc/shelf/examples/xinetd.shelfpull",
    };
    for (const char* w : want) EXPECT_NE(std::string::npos, listed.find(std::string(w) + "\n")) << w << "\n" << listed;
    // Every file is one of those: nothing of the build tree or the tests.
    size_t files = 0;
    for (size_t at = listed.find("\n-"); at != std::string::npos; at = listed.find("\n-", at + 1)) ++files;
    if (listed.rfind("-", 0) == 0) ++files;
    EXPECT_EQ(std::size(want), files) << listed;
    for (const char* page : {"shelfpull.1", "shelfscan.1", "shelfconf.1"}) {
        std::string src = std::string(SHELF_SOURCE_DIR) + "/man/" + page;
        EXPECT_EQ(read_file(src), sh("gzip -dc " + q(p.root / ("usr/share/man/man1/" + std::string(page) + ".gz"))))
            << page;
    }
}

TEST(Package, control_fields_and_maintainer_scripts) {
    Package& p = package();
    ASSERT_EQ(0, p.status) << p.log;
    auto field = [&](const std::string& f) {
        std::string v = sh("dpkg-deb -f " + q(p.deb) + " " + f);
        if (!v.empty() && v.back() == '\n') v.pop_back();
        return v;
    };
    EXPECT_EQ("shelf", field("Package"));
    EXPECT_EQ(SHELF_VERSION, field("Version"));
    EXPECT_EQ(sh("dpkg --print-architecture"), field("Architecture") + "\n");
    EXPECT_NE("", field("Maintainer"));
    EXPECT_EQ(0u, field("Description").find("CD-ROM download door for a bulletin-board system\n "));
    // Depends as dpkg-shlibdeps worked it out from the binaries: the C++
    // runtime among them, since it is linked dynamically.
    std::string depends = field("Depends");
    for (const char* d : {"adduser", "libc6 (>= ", "libstdc++6 (>= "})
        EXPECT_NE(std::string::npos, depends.find(d)) << d << " in " << depends;
    EXPECT_EQ(std::string::npos, depends.find("libisofs")) << "images are read without it: " << depends;
    TempDir ctl;
    sh("dpkg-deb -e " + q(p.deb) + " " + q(ctl.path()));
    for (const char* script : {"postinst", "postrm"}) {
        struct stat st;
        ASSERT_EQ(0, stat((ctl / script).c_str(), &st)) << script;
        EXPECT_EQ(0755u, st.st_mode & 07777) << script;
        int status = -1;
        EXPECT_EQ("", sh("sh -n " + q(ctl / script) + " 2>&1", &status)) << script;
        EXPECT_EQ(0, status) << script;
    }
    EXPECT_NE(std::string::npos, read_file(ctl / "postinst").find("adduser --system"));
}

TEST(Package, units_pass_systemd_analyze_verify) {
    Package& p = package();
    ASSERT_EQ(0, p.status) << p.log;
    std::string socket = read_file(p.root / "usr/lib/systemd/system/shelfpull.socket");
    std::string service = read_file(p.root / "usr/lib/systemd/system/shelfpull@.service");
    for (const char* line : {"\nListenStream=2323\n", "\nAccept=yes\n", "\nWantedBy=sockets.target\n"})
        EXPECT_NE(std::string::npos, socket.find(line)) << line;
    for (const char* line : {"\nExecStart=/usr/bin/shelfpull\n", "\nWorkingDirectory=/var/lib/shelf\n", "\nUser=shelf\n",
                             "\nStandardInput=socket\n", "\nStandardOutput=socket\n", "\nStandardError=journal\n"})
        EXPECT_NE(std::string::npos, service.find(line)) << line;
    // systemd-analyze checks that the program exists: point the copy it
    // checks at the unpacked one.
    TempDir units;
    write_file(units / "shelfpull.socket", socket);
    std::string exe = p.root / "usr/bin/shelfpull";
    std::string checked = service;
    checked.replace(checked.find("/usr/bin/shelfpull"), 18, exe);
    write_file(units / "shelfpull@.service", checked);
    int status = -1;
    std::string said = sh("cd " + q(units.path()) + " && systemd-analyze verify --man=no shelfpull.socket shelfpull@.service 2>&1",
                          &status);
    EXPECT_EQ(0, status) << said;
    EXPECT_EQ("", said);
}

TEST(Package, programs_run_from_the_unpacked_package) {
    Package& p = package();
    ASSERT_EQ(0, p.status) << p.log;
    std::string bin = p.root / "usr/bin/";
    Site s;
    mkdirs(s.disc + "/GAMES");
    std::string foo = random_bytes(25000, 81);
    write_file(s.disc + "/GAMES/FOO.ZIP", foo);
    std::string in = s.dir / "in";
    auto run_pkg = [&](const std::string& prog, const std::string& input) {
        write_file(in, input);
        int status = -1;
        std::string out = sh("cd " + q(s.dir.path()) + " && " + q(bin + prog) + " < " + q(in) + " 2>&1", &status);
        EXPECT_EQ(0, status) << prog;
        return out;
    };
    EXPECT_EQ(std::string("shelfpull ") + SHELF_VERSION + "\r\n", sh(q(bin + "shelfpull") + " --version"));
    run_pkg("shelfconf", "d\r" + s.dl + "\r");
    EXPECT_EQ("D" + upcased(s.dl), read_file(s.dir / "cdrom.cfg"));
    s.cfg("D" + s.dl);  // the test's directory has lower-case letters
    EXPECT_EQ(" \r\n- Mapping the CDROM disk -\r\n", run_pkg("shelfscan", ""));
    EXPECT_EQ("*D:\\\r\n*D:\\GAMES\\\r\nFOO.ZIP\r\n", read_file(s.dir / "CDROM.MAP"));
    std::string screen = run_pkg("shelfpull", "foo.zip\r\r");
    EXPECT_EQ(screen::start() + screen::prompt(true) + screen::transfer("FOO.ZIP", 25000) + screen::prompt(false) +
                  screen::end(),
              screen);
    EXPECT_TRUE(foo == read_file(s.dl + "/FOO.ZIP"));
    EXPECT_EQ(listing::bbs({listing::entry("FOO.ZIP", 25000)}), read_file(s.dl + "/FILES.BBS"));
}

// The socket unit's hook-up without a running systemd: systemd-socket-activate
// accepts as Accept=yes does and starts the packaged door per connection, the
// connection its standard input and output.
TEST(Package, door_from_the_package_serves_a_caller_on_an_accepted_socket) {
    Package& p = package();
    ASSERT_EQ(0, p.status) << p.log;
    Site s;
    mkdirs(s.disc + "/GAMES");
    std::string foo = random_bytes(25000, 82);
    write_file(s.disc + "/GAMES/FOO.ZIP", foo);
    s.map("*D:\\\n*D:\\GAMES\\\nFOO.ZIP\n");
    int port = conn::free_port();
    std::string door_err = s.dir / "door.err";
    std::string door = "exec 2>" + q(door_err) + " " + q(p.root / "usr/bin/shelfpull");
    pid_t listener = fork();
    if (listener == 0) {
        if (chdir(s.dir.path().c_str()) != 0) _exit(126);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);  // the listener's own notes
        std::string addr = "127.0.0.1:" + std::to_string(port);
        execlp("systemd-socket-activate", "systemd-socket-activate", "-l", addr.c_str(), "-a", "--inetd", "--", "sh",
               "-c", door.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int fd = -1;
    for (int i = 0; i < 500 && fd < 0; ++i) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_GE(fd, 0) << "the listener never listened";
    conn::Caller caller(fd);
    caller.send("foo.zip\r\n\r\n");
    EXPECT_TRUE(caller.read_to_end());
    kill(listener, SIGTERM);
    waitpid(listener, nullptr, 0);
    EXPECT_EQ(screen::start() + screen::prompt(true) + screen::transfer("FOO.ZIP", 25000) + screen::prompt(false) +
                  screen::end(),
              caller.got);
    EXPECT_TRUE(foo == read_file(s.dl + "/FOO.ZIP"));
    EXPECT_EQ(listing::bbs({listing::entry("FOO.ZIP", 25000)}), read_file(s.dl + "/FILES.BBS"));
    EXPECT_EQ("", read_file(door_err));
}

// The Debian package, built from this tree with cpack: what it holds, its
// control fields and units, and the programs run from it unpacked.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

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
        deb = out / ("shelf_" SHELF_DEB_VERSION "_" + arch + ".deb");
        if (status == 0) sh("dpkg-deb -x " + q(deb) + " " + q(root.path()));
    }
};

Package& package() {
    static Package p;
    return p;
}

std::string unit(const Package& p, const std::string& name) {
    return read_file(p.root / ("usr/lib/systemd/system/" + name));
}

// One connection to `door`, a shell command that systemd-socket-activate runs
// in `cwd` for each connection it accepts, as Accept=yes does: the caller
// sends `input` and gets what the door says until it hangs up.
std::string socket_visit(const std::string& cwd, const std::string& door, const std::string& input) {
    int port = conn::free_port();
    pid_t listener = fork();
    if (listener == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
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
    std::string got = "(the listener never listened)";
    if (fd >= 0) {
        conn::Caller caller(fd);
        caller.send(input);
        EXPECT_TRUE(caller.read_to_end());
        got = caller.got;
    }
    kill(listener, SIGTERM);
    waitpid(listener, nullptr, 0);
    return got;
}

// The start of a script for "unshare -m sh": the directories named (under
// /) take every change in a throwaway layer under `layer`. The layer's
// package database holds no shelf, whatever the host's does: a machine
// where the package is installed (or removed and its set-up kept) sees the
// first install as a first install.
std::string layered(const std::string& layer, const std::string& dirs) {
    return "set -e\nmount --make-rprivate /\n"
           "for d in " + dirs + "; do mkdir " + q(layer) + "/$d.u " + q(layer) + "/$d.w\n"
           "  mount -t overlay overlay -o lowerdir=/$d,upperdir=" + q(layer) + "/$d.u,workdir=" + q(layer) +
           "/$d.w /$d\ndone\n"
           "if dpkg-query -W shelf >/dev/null 2>&1; then dpkg --purge shelf >/dev/null 2>&1; fi\n"
           "if dpkg-query -W shelf >/dev/null 2>&1; then echo the layer still knows shelf; exit 1; fi\n";
}

// A visit that asked for FOO.ZIP once: the whole screen, the copy, its listing.
void expect_fetched_foo(const Site& s, const std::string& screen_seen, const std::string& foo) {
    EXPECT_EQ(screen::start() + screen::prompt(true) + screen::transfer("FOO.ZIP", 25000) + screen::prompt(false) +
                  screen::end(),
              screen_seen);
    EXPECT_TRUE(foo == read_file(s.dl + "/FOO.ZIP"));
    EXPECT_EQ(listing::bbs({listing::entry("FOO.ZIP", 25000)}), read_file(s.dl + "/FILES.BBS"));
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
        "-rwxr-xr-x ./usr/bin/shelflist",
        "-rw-r--r-- ./usr/share/man/man1/shelfpull.1.gz",
        "-rw-r--r-- ./usr/share/man/man1/shelfscan.1.gz",
        "-rw-r--r-- ./usr/share/man/man1/shelfconf.1.gz",
        "-rw-r--r-- ./usr/share/man/man1/shelflist.1.gz",
        "-rw-r--r-- ./usr/lib/systemd/system/shelfpull.socket",
        "-rw-r--r-- ./usr/lib/systemd/system/shelfpull@.service",
        "-rw-r--r-- ./usr/share/doc/shelf/README",
        "-rw-r--r-- ./usr/share/doc/shelf/copyright",
        "-rw-r--r-- ./usr/share/doc/shelf/changelog.Debian.gz",
        "-rw-r--r-- ./usr/share/doc/shelf/examples/xinetd.shelfpull",
        "-rw-r--r-- ./usr/share/doc/shelf/examples/README.TXT",
        "-rw-r--r-- ./usr/share/doc/shelf/examples/DESCRIPT.ZIP",
        "-rw-r--r-- ./usr/share/lintian/overrides/shelf",
    };
    for (const char* w : want) EXPECT_NE(std::string::npos, listed.find(std::string(w) + "\n")) << w << "\n" << listed;
    // Every file is one of those: nothing of the build tree or the tests.
    size_t files = 0;
    for (size_t at = listed.find("\n-"); at != std::string::npos; at = listed.find("\n-", at + 1)) ++files;
    if (listed.rfind("-", 0) == 0) ++files;
    EXPECT_EQ(std::size(want), files) << listed;
    // The installed README is the package's own: no paths of this tree.
    std::string readme = read_file(p.root / "usr/share/doc/shelf/README");
    for (const char* repo : {"scripts/", "docs/", "dist/", ".png", "build", "./"})
        EXPECT_EQ(std::string::npos, readme.find(repo)) << repo;
    for (const char* told : {"README.TXT", "DESCRIPT.ZIP", "ReadWritePaths=", "--idle", "install -d -o shelf"})
        EXPECT_NE(std::string::npos, readme.find(told)) << told;
    EXPECT_EQ("DESCRIPT.TXT\n", sh("unzip -Z1 " + q(p.root / "usr/share/doc/shelf/examples/DESCRIPT.ZIP")));
    std::string xinetd = read_file(p.root / "usr/share/doc/shelf/examples/xinetd.shelfpull");
    EXPECT_NE(std::string::npos, xinetd.find("\n    log_type       = SYSLOG daemon info\n")) << xinetd;
    for (const char* page : {"shelfpull.1", "shelfscan.1", "shelfconf.1", "shelflist.1"}) {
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
    EXPECT_EQ(SHELF_DEB_VERSION, field("Version"));
    EXPECT_EQ(sh("dpkg --print-architecture"), field("Architecture") + "\n");
    // The maintainer is the one who signed the newest changelog entry.
    std::string changelog = read_file(std::string(SHELF_SOURCE_DIR) + "/dist/debian/changelog");
    size_t sig = changelog.find("\n -- ");
    ASSERT_NE(std::string::npos, sig);
    EXPECT_EQ(changelog.substr(sig + 5, changelog.find(">  ", sig) + 1 - sig - 5), field("Maintainer"));
    EXPECT_EQ(0u, field("Description").find("CD-ROM download door for a bulletin-board system\n "));
    // Depends as dpkg-shlibdeps worked it out from the binaries: the C++
    // runtime among them, since it is linked dynamically.
    std::string depends = field("Depends");
    for (const char* d : {"adduser", "libc6 (>= ", "libstdc++6 (>= "})
        EXPECT_NE(std::string::npos, depends.find(d)) << d << " in " << depends;
    EXPECT_EQ(std::string::npos, depends.find("libisofs")) << "images are read without it: " << depends;
    TempDir ctl;
    sh("dpkg-deb -e " + q(p.deb) + " " + q(ctl.path()));
    for (const char* script : {"postinst", "prerm", "postrm"}) {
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
    for (const char* line : {"\nExecStart=/usr/bin/shelfpull --node %i\n", "\nWorkingDirectory=/var/lib/shelf\n", "\nUser=shelf\n",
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
    expect_fetched_foo(s, screen, foo);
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
    std::string door_err = s.dir / "door.err";
    std::string got = socket_visit(s.dir.path(), "exec 2>" + q(door_err) + " " + q(p.root / "usr/bin/shelfpull"),
                                   "foo.zip\r\n\r\n");
    expect_fetched_foo(s, got, foo);
    EXPECT_EQ("", read_file(door_err));
}

// Every tag lintian knows, down to the pedantic and informational ones, on
// the package as it is built here: the hardening tags among them.
TEST(Package, lintian_finds_nothing) {
    Package& p = package();
    ASSERT_EQ(0, p.status) << p.log;
    if (!SHELF_HARDENED) GTEST_SKIP() << "a sanitizer or Debug build is not hardened";
    int status = -1;
    std::string said = sh("lintian --info --pedantic --display-experimental " + q(p.deb) + " 2>/dev/null", &status);
    EXPECT_EQ("", said);
    EXPECT_EQ(0, status);
}

TEST(Package, licence_copyright_and_changelog) {
    Package& p = package();
    ASSERT_EQ(0, p.status) << p.log;
    std::string src = SHELF_SOURCE_DIR;
    std::string copyright = read_file(p.root / "usr/share/doc/shelf/copyright");
    EXPECT_EQ(read_file(src + "/dist/debian/copyright"), copyright);
    EXPECT_EQ(0u, copyright.find("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"));
    // The package's licence text is the repository's, line for line.
    std::string licence = read_file(src + "/LICENSE");
    EXPECT_EQ(0u, licence.find("MIT License\n"));
    for (const char* line : {"Permission is hereby granted, free of charge, to any person obtaining a copy",
                             "copies or substantial portions of the Software.", "SOFTWARE."}) {
        EXPECT_NE(std::string::npos, licence.find(std::string(line) + "\n")) << line;
        EXPECT_NE(std::string::npos, copyright.find(std::string(" ") + line + "\n")) << line;
    }
    EXPECT_EQ(read_file(src + "/dist/debian/changelog"),
              sh("gzip -dc " + q(p.root / "usr/share/doc/shelf/changelog.Debian.gz")));
    EXPECT_EQ(0u, read_file(src + "/dist/debian/changelog").find("shelf (" SHELF_DEB_VERSION ") "));
}

// The service as systemd scores it, without a running systemd.
TEST(Package, service_is_locked_down) {
    Package& p = package();
    ASSERT_EQ(0, p.status) << p.log;
    TempDir units;
    write_file(units / "shelfpull.socket", unit(p, "shelfpull.socket"));
    std::string service = unit(p, "shelfpull@.service");
    write_file(units / "shelfpull@.service", service);
    int status = -1;
    std::string said = sh("cd " + q(units.path()) +
                              " && systemd-analyze security --offline=true --no-pager shelfpull@.service 2>&1",
                          &status);
    const std::string overall = "Overall exposure level for shelfpull@i.service: ";
    size_t at = said.find(overall);
    ASSERT_NE(std::string::npos, at) << said;
    double score = std::strtod(said.c_str() + at + overall.size(), nullptr);
    EXPECT_LE(score, 2.0) << said;
    // A visit has an end, and the door directory is no place it may write.
    EXPECT_NE(std::string::npos, service.find("\nRuntimeMaxSec=")) << service;
    EXPECT_NE(std::string::npos, service.find("\nProtectSystem=strict\n")) << service;
    for (size_t rw = service.find("\nReadWritePaths="); rw != std::string::npos;
         rw = service.find("\nReadWritePaths=", rw + 1))
        EXPECT_EQ(0, service.compare(rw, 41, "\nReadWritePaths=-/var/lib/shelf/download\n")) << service.substr(rw, 60);
}

// The unit's settings as far as a machine without systemd can give them: a
// user that is not the owner of the door directory, the group cdrom beside
// its own, no capabilities, the whole system read-only but the download
// directory, the door directory as the working directory and the caller's
// socket on standard input and output. The disc is an image that only the
// group cdrom may read, as /dev/sr0 is.
TEST(Package, door_serves_a_caller_under_the_units_settings) {
    Package& p = package();
    ASSERT_EQ(0, p.status) << p.log;
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    std::string service = unit(p, "shelfpull@.service");
    for (const char* line : {"\nUser=shelf\n", "\nGroup=shelf\n", "\nSupplementaryGroups=cdrom\n",
                             "\nCapabilityBoundingSet=\n", "\nNoNewPrivileges=yes\n", "\nUMask=0022\n"})
        ASSERT_NE(std::string::npos, service.find(line)) << line;
    struct group* cdrom = getgrnam("cdrom");
    if (!cdrom) GTEST_SKIP() << "no group cdrom here";
    const std::string user = "65534";  // stands in for shelf: owns the download directory only

    Site s;
    TempDir tree;
    mkdirs(tree / "GAMES");
    std::string foo = random_bytes(25000, 83);
    write_file(tree / "GAMES/FOO.ZIP", foo);
    std::string image = s.dir / "disc.iso";
    ASSERT_EQ(0, std::system(("xorriso -as mkisofs -o " + q(image) + " " + q(tree.path()) + " >/dev/null 2>&1").c_str()));
    ASSERT_EQ(0, chown(image.c_str(), 0, cdrom->gr_gid));
    ASSERT_EQ(0, chmod(image.c_str(), 0640));
    ::unlink((s.dir / "dosdevices/d:").c_str());
    symlink_to("../disc.iso", s.dir / "dosdevices/d:");
    s.map("*D:\\\n*D:\\GAMES\\\nFOO.ZIP\n");
    ASSERT_EQ(0, chmod(s.dir.path().c_str(), 0755));
    ASSERT_EQ(0, chown(s.dl.c_str(), 65534, 65534));
    // What the door may only read, with its times.
    auto snapshot = [&] {
        return sh("cd " + q(s.dir.path()) + " && stat -c '%A %U:%G %n' . && stat -c '%A %U:%G %Y %n' cdrom.cfg " +
                  "CDROM.MAP disc.iso dosdevices dosdevices/* && cat cdrom.cfg CDROM.MAP");
    };
    std::string before = snapshot();

    TempDir errs;
    std::string door_err = errs / "door.err";
    std::string mounts = "mount --make-rprivate / && mount -o remount,bind,ro / && mount --bind " + q(s.dl) + " " +
                         q(s.dl) + " && mount -o remount,bind,rw " + q(s.dl);
    std::string door = "exec setpriv --reuid=" + user + " --regid=" + user + " --groups=" +
                       std::to_string(cdrom->gr_gid) + " --inh-caps=-all --bounding-set=-all --no-new-privs " +
                       q(p.root / "usr/bin/shelfpull");
    std::string inner = mounts + " && cd " + q(s.dir.path()) + " && umask 0022 && " + door;
    std::string got = socket_visit(s.dir.path(), "exec 2>>" + q(door_err) + "; exec unshare -m sh -c " + q(inner),
                                   "foo.zip\r\n\r\n");
    expect_fetched_foo(s, got, foo);
    struct stat st;
    ASSERT_EQ(0, stat((s.dl + "/FOO.ZIP").c_str(), &st));
    EXPECT_EQ(65534u, st.st_uid);
    EXPECT_EQ(0644u, st.st_mode & 07777);  // the BBS's user reads it
    EXPECT_EQ("", read_file(door_err));
    EXPECT_EQ(before, snapshot());
}

// Install, remove, purge and install again with dpkg, in a mount namespace
// whose /etc, /usr and /var take the changes in a throwaway layer: the host
// keeps its own. No systemd runs here, so the scripts' systemctl steps are
// skipped as on any such machine; the sysop's "systemctl enable" is made by
// hand as systemctl makes it offline.
TEST(Package, install_remove_purge_reinstall) {
    Package& p = package();
    ASSERT_EQ(0, p.status) << p.log;
    if (geteuid() != 0) GTEST_SKIP() << "needs root for dpkg and overlay mounts";
    TempDir layer;
    const std::string wants = "/etc/systemd/system/sockets.target.wants/shelfpull.socket";
    const std::string state = "/var/lib/systemd/deb-systemd-helper-enabled/shelfpull.socket.dsh-also";
    std::string script = layered(layer.path(), "etc usr var") +
                         "step() { echo \"== $*\"; }\n"
                         "look() { getent passwd shelf | cut -d: -f1,6,7; id -nG shelf; stat -c '%U:%G %a %n' /var/lib/shelf /var/lib/shelf/download 2>&1\n"
                         "  dpkg-query -W -f='${Status}\\n' shelf 2>&1 || true; ls -l /usr/bin/shelfpull 2>&1 | cut -c1-10\n"
                         "  test -L " + wants + " && echo enabled || echo not enabled\n"
                         "  test -e " + state + " && echo state kept || echo no state; }\n"
                         "step install; dpkg -i " + q(p.deb) + " >/dev/null 2>&1; look\n"
                         "mkdir -p /etc/systemd/system/sockets.target.wants\n"
                         "ln -s /lib/systemd/system/shelfpull.socket " + wants + "\n"
                         "echo D/var/lib/shelf/download > /var/lib/shelf/cdrom.cfg\n"
                         "step remove; dpkg -r shelf >/dev/null 2>&1; look\n"
                         "step reinstall; dpkg -i " + q(p.deb) + " >/dev/null 2>&1; look\n"
                         "step purge; dpkg -r shelf >/dev/null 2>&1; dpkg -P shelf >/dev/null 2>&1; look\n"
                         "step install again; dpkg -i " + q(p.deb) + " >/dev/null 2>&1; look; cat /var/lib/shelf/cdrom.cfg\n";
    write_file(layer / "cycle.sh", script);
    int status = -1;
    std::string said = sh("unshare -m sh " + q(layer / "cycle.sh") + " 2>&1", &status);
    if (said.find("overlay") != std::string::npos && status != 0) GTEST_SKIP() << "no overlay mounts here: " << said;
    const std::string installed = "shelf:/var/lib/shelf:/usr/sbin/nologin\nshelf cdrom\n"
                                  "shelf:shelf 755 /var/lib/shelf\nshelf:shelf 755 /var/lib/shelf/download\n";
    EXPECT_EQ("== install\n" + installed + "install ok installed\n-rwxr-xr-x\nnot enabled\nstate kept\n"
              // Removal takes the programs and stops the socket; the sysop's
              // choice to enable it stays for a reinstall, as with every unit.
              "== remove\n" + installed + "deinstall ok config-files\nls: cannot\nenabled\nstate kept\n"
              "== reinstall\n" + installed + "install ok installed\n-rwxr-xr-x\nenabled\nstate kept\n"
              // Purge forgets the socket altogether; the user and the set-up stay.
              "== purge\n" + installed + "dpkg-query: no packages found matching shelf\nls: cannot\nnot enabled\nno state\n"
              "== install again\n" + installed + "install ok installed\n-rwxr-xr-x\nnot enabled\nstate kept\n"
              "D/var/lib/shelf/download\n",
              said);
    EXPECT_EQ(0, status);
    EXPECT_FALSE(exists("/var/lib/shelf/cdrom.cfg") && read_file("/var/lib/shelf/cdrom.cfg") == "D/var/lib/shelf/download\n")
        << "the host's own /var changed";
}

// What the maintainer scripts ask of a running systemd, told by a stand-in
// for systemctl and deb-systemd-invoke that writes down its arguments: an
// upgrade restarts the listener only if it runs and never touches a visit's
// service; removal stops the listener; nothing is started or enabled.
TEST(Package, maintainer_scripts_leave_visits_alone) {
    Package& p = package();
    ASSERT_EQ(0, p.status) << p.log;
    if (geteuid() != 0) GTEST_SKIP() << "needs root for dpkg and overlay mounts";
    TempDir layer;
    std::string calls = layer / "calls";
    std::string script = layered(layer.path(), "etc usr var run") +
                         "mkdir -p /run/systemd/system\n"
                         "for t in systemctl deb-systemd-invoke; do\n"
                         "  printf '#!/bin/sh\\necho \"%s $*\" >> " + calls + "\\n' $t > /usr/bin/$t; chmod 0755 /usr/bin/$t\n"
                         "done\n"
                         "step() { echo \"== $*\" >> " + calls + "; }\n"
                         "step install; dpkg -i " + q(p.deb) + " >/dev/null 2>&1\n"
                         "step upgrade; dpkg -i " + q(p.deb) + " >/dev/null 2>&1\n"
                         "step remove; dpkg -r shelf >/dev/null 2>&1\n"
                         "step purge; dpkg -P shelf >/dev/null 2>&1\n";
    write_file(layer / "scripts.sh", script);
    int status = -1;
    std::string said = sh("unshare -m sh " + q(layer / "scripts.sh") + " 2>&1", &status);
    if (said.find("overlay") != std::string::npos && status != 0) GTEST_SKIP() << "no overlay mounts here: " << said;
    EXPECT_EQ(0, status) << said;
    EXPECT_EQ("== install\n"
              "systemctl --system daemon-reload\n"
              "== upgrade\n"  // the old package's prerm stops nothing
              "systemctl --system daemon-reload\n"
              "deb-systemd-invoke try-restart shelfpull.socket\n"
              "== remove\n"
              "deb-systemd-invoke stop shelfpull.socket\n"
              "systemctl --system daemon-reload\n"
              "== purge\n",
              read_file(calls));
}

// The service drop-in both READMEs show is one systemd reads without a
// complaint, and the service stays locked down with it.
TEST(Package, readme_drop_in_is_what_systemd_reads) {
    Package& p = package();
    ASSERT_EQ(0, p.status) << p.log;
    const std::string readmes[] = {std::string(SHELF_SOURCE_DIR) + "/README.md", p.root / "usr/share/doc/shelf/README"};
    for (const std::string& readme : readmes) {
        SCOPED_TRACE(readme);
        std::string text = read_file(readme);
        size_t at = text.find("systemctl edit shelfpull@.service\n");
        ASSERT_NE(std::string::npos, at);
        // The indented lines that follow, as the sysop types them in the editor.
        std::string conf;
        for (at = text.find('\n', at) + 1; at < text.size();) {
            size_t end = text.find('\n', at);
            std::string line = text.substr(at, end - at);
            size_t first = line.find_first_not_of(' ');
            if (first == std::string::npos || first == 0) break;
            conf += line.substr(first) + "\n";
            at = end + 1;
        }
        ASSERT_EQ(0u, conf.find("[Service]\n")) << conf;
        EXPECT_NE(std::string::npos, conf.find("\nReadWritePaths=")) << conf;
        EXPECT_NE(std::string::npos, conf.find("\nExecStart=\nExecStart=/usr/bin/shelfpull --node %i --idle 300\n")) << conf;
        TempDir units;
        write_file(units / "shelfpull.socket", unit(p, "shelfpull.socket"));
        std::string checked = unit(p, "shelfpull@.service");
        checked.replace(checked.find("/usr/bin/shelfpull"), 18, p.root / "usr/bin/shelfpull");
        write_file(units / "shelfpull@.service", checked);
        mkdirs(units / "shelfpull@.service.d");
        std::string exe = p.root / "usr/bin/shelfpull";
        for (size_t x = conf.find("/usr/bin/shelfpull"); x != std::string::npos; x = conf.find("/usr/bin/shelfpull", x + exe.size()))
            conf.replace(x, 18, exe);
        write_file(units / "shelfpull@.service.d/override.conf", conf);
        int status = -1;
        std::string said = sh("cd " + q(units.path()) + " && systemd-analyze verify --man=no shelfpull.socket shelfpull@.service 2>&1",
                              &status);
        EXPECT_EQ(0, status) << said;
        EXPECT_EQ("", said) << conf;
        said = sh("cd " + q(units.path()) + " && systemd-analyze security --offline=true --no-pager shelfpull@.service 2>&1");
        const std::string overall = "Overall exposure level for shelfpull@i.service: ";
        size_t o = said.find(overall);
        ASSERT_NE(std::string::npos, o) << said;
        EXPECT_LE(std::strtod(said.c_str() + o + overall.size(), nullptr), 2.0) << said;
    }
}

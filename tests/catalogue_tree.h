// The catalogue's tests: a described disc laid out on the host, shelflist
// run on a site, and DESCRIPT.ZIP read back with unzip and Python's zipfile.
#pragma once
#include <sys/stat.h>

#include <string>
#include <vector>

#include "harness.h"

namespace th {

inline const std::string kListBanner = " \r\n- Listing the CDROM files -\r\n";

inline Result shelflist(Site& s, const RunOptions& o = {}) { return run("shelflist", s.dir.path(), "", o); }
inline Result shelfscan(Site& s) { return run("shelfscan", s.dir.path(), ""); }

inline std::string q(const std::string& s) { return "'" + s + "'"; }

// The member's bytes as unzip gives them; the test fails when unzip finds
// anything wrong with the archive.
inline std::string catalogue_text(const Site& s) {
    int st = -1;
    std::string zip = s.dl + "/DESCRIPT.ZIP";
    std::string test = sh("unzip -tqq " + q(zip) + " >/dev/null 2>&1; echo $?");
    if (test != "0\n") return "unzip -t failed";
    std::string names = sh("unzip -Z1 " + q(zip));
    if (names != "DESCRIPT.TXT\n") return "members: " + names;
    std::string text = sh("unzip -p " + q(zip) + " DESCRIPT.TXT", &st);
    return st == 0 ? text : "unzip failed";
}

// The archive comment, as Python's zipfile reads it.
inline std::string catalogue_comment(const Site& s) {
    return sh("python3 -c 'import sys,zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).comment)' " +
              q(s.dl + "/DESCRIPT.ZIP"));
}

inline uint64_t file_size(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

// One entry of DESCRIPT.TXT, as its manual page gives the layout.
inline std::string cat_entry(const std::string& name, uint64_t size, const std::string& date, const std::string& dir,
                             const std::vector<std::string>& text = {}) {
    char b[128];
    snprintf(b, sizeof b, "%-12s %11llu %s  %s\r\n", name.c_str(), (unsigned long long)size, date.c_str(), dir.c_str());
    std::string s = b;
    for (const std::string& l : text) s += "    " + l + "\r\n";
    if (!text.empty()) s += "\r\n";
    return s;
}

inline std::string cat_head(uint64_t files, uint64_t described) {
    return "List of CDROM files on drive D:, sorted by description\r\n" + std::to_string(files) + " file" +
           (files == 1 ? "" : "s") + ", " + std::to_string(described) + " described\r\n\r\n";
}

inline const std::string kUndescribed = "Files without a description, by name:\r\n\r\n";

inline std::string written(uint64_t files, uint64_t described) {
    return "DESCRIPT.ZIP written: " + std::to_string(files) + " file" + (files == 1 ? "" : "s") + ", " +
           std::to_string(described) + " described\r\n";
}

// An archive made by Python: `kind` is "zip" or "tar"; members as name, text pairs.
inline void make_archive(const std::string& path, const std::string& kind,
                         const std::vector<std::pair<std::string, std::string>>& members) {
    std::string py = "import sys,zipfile,tarfile,io\n";
    if (kind == "zip")
        py += "a=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n";
    else
        py += "a=tarfile.open(sys.argv[1],'w')\n";
    for (const auto& [n, t] : members) {
        std::string hex;
        for (unsigned char c : t) {
            char h[3];
            snprintf(h, sizeof h, "%02x", c);
            hex += h;
        }
        if (kind == "zip") {
            py += "a.writestr(zipfile.ZipInfo('" + n + "',(2026,3,4,5,6,6)),bytes.fromhex('" + hex + "'))\n";
        } else {
            py += "d=bytes.fromhex('" + hex + "'); i=tarfile.TarInfo('" + n + "'); i.size=len(d); i.mtime=0\n";
            py += "a.addfile(i,io.BytesIO(d))\n";
        }
    }
    py += "a.close()\n";
    write_file(path + ".py", py);
    sh("python3 " + q(path + ".py") + " " + q(path));
    ::unlink((path + ".py").c_str());
}

// Every file and directory under `root` dated as DOS shows 2026-03-04.
inline void date_tree(const std::string& root) {
    sh("find " + q(root) + " -exec touch -h -d '2026-03-04 05:06:07' {} +");
}

}  // namespace th

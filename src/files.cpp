// files: the data folder's files: the stored copy, per-game saves, the lock beside them,
// exclusive temporary files, atomic replace and regular-file checks. Leaves out what a file holds.
#include "files.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <sys/locking.h>
#define getpid _getpid
#else
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "core.h"

char sav_path[PATH_CAP];       // save file of the running game
static char sav_rom[PATH_CAP]; // the ROM whose save is named after it, for the message when it fails

// Identity of the stored copy when the running game is it: another instance that puts
// another game there gives the file a new identity.
struct file_id {
    long long size, mtime;
    unsigned long long ino;
};

// When another instance has put another game into the stored copy, this game's save goes to
// its own name from then on, and never into the other game's save.
static char kept_path[PATH_CAP]; // the stored copy, when it is the running game; else empty
static file_id kept_id;          // its identity when the run began
static char own_save[PATH_CAP];  // the running game's save under its PRG hash in the data folder
static int sav_failed;           // the last save failed and was reported
static char lock_path[PATH_CAP]; // beside the stored copy: taken while it or its save changes

// marks the temporary files this program makes, so that no other program's is ever cleared
static const char TEMP_MARK[] = "tembrixo-";

// ---- paths and plain files -----------------------------------------------------------------

// Paths are UTF-8 throughout; Windows opens them through its wide calls, so that a name outside
// the system's code page still works.
static std::filesystem::path file_path(const char *p) { return std::filesystem::u8path(p); }

FILE *open_file(const char *path, const char *mode) {
#ifdef _WIN32
    wchar_t m[8] = {0};
    for (int i = 0; i < 7 && mode[i]; i++) m[i] = (wchar_t)mode[i];
    return _wfopen(file_path(path).c_str(), m);
#else
    return fopen(path, mode);
#endif
}

int remove_file(const char *path) {
    std::error_code ec;
    return std::filesystem::remove(file_path(path), ec) && !ec;
}

// Opens a file for reading only when it is a regular file, without waiting on a FIFO or a
// device; *odd is 1 when something that is no regular file stands at the path.
FILE *open_regular(const char *path, long long *size, int *odd) {
    *odd = 0;
#ifdef _WIN32
    struct _stat64 st;
    if (_wstat64(file_path(path).c_str(), &st) != 0) return nullptr;
    if ((st.st_mode & _S_IFMT) != _S_IFREG) {
        *odd = 1;
        return nullptr;
    }
    int fd = _wopen(file_path(path).c_str(), _O_RDONLY | _O_BINARY);
    if (fd < 0) return nullptr;
    if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
        *odd = 1;
        _close(fd);
        return nullptr;
    }
    FILE *f = _fdopen(fd, "rb");
    if (!f) _close(fd);
#else
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        struct stat st;
        *odd = stat(path, &st) == 0 && !S_ISREG(st.st_mode);
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *odd = 1;
        close(fd);
        return nullptr;
    }
    FILE *f = fdopen(fd, "rb");
    if (!f) close(fd);
#endif
    if (f) *size = (long long)st.st_size;
    return f;
}

// Outputs the player names (recordings, logs, traces, dumps) are opened without waiting: a
// FIFO with no reader is refused at once, one with a reader, or a pipe, is written as a stream.
// mode is "w", "wb" or "wb+"; a stream is never opened for reading too, or it would be its own reader.
FILE *open_output(const char *path, const char *mode) {
#ifdef _WIN32
    return open_file(path, mode);
#else
    struct stat st;
    int both = strchr(mode, '+') != nullptr && !(stat(path, &st) == 0 && !S_ISREG(st.st_mode));
    int fd = open(path, (both ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (both && fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
    }
    int fl = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
    if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        if (fd >= 0) close(fd);
        return nullptr;
    }
    FILE *f = fdopen(fd, both ? "wb+" : "wb");
    if (!f) close(fd);
    return f;
#endif
}

// Inputs that may come from a pipe (scripts) are opened without waiting for a writer.
FILE *open_input(const char *path) {
#ifdef _WIN32
    return open_file(path, "rb");
#else
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int fl = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
    if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        if (fd >= 0) close(fd);
        return nullptr;
    }
    FILE *f = fdopen(fd, "rb");
    if (!f) close(fd);
    return f;
#endif
}

// A new file beside dst under a name no one else holds, created exclusively, so that a link
// or another instance's file at that name is never written through.
FILE *create_temp(const char *dst, char *tmp, size_t cap) {
    static unsigned serial;
    unsigned seed = (unsigned)time(nullptr) ^ (unsigned)(size_t)&serial;
    for (int k = 0; k < 100; k++) {
        unsigned n = seed * 2654435761u + serial++;
        if (snprintf(tmp, cap, "%s.%s%d-%08x.tmp", dst, TEMP_MARK, (int)getpid(), n) >= (int)cap) return nullptr;
#ifdef _WIN32
        int fd = _wopen(file_path(tmp).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
        int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return nullptr;
        }
#ifdef _WIN32
        FILE *f = _fdopen(fd, "wb");
        if (!f) _close(fd);
#else
        // held while it is written, so that a start that clears what killed runs left knows it is live
        flock(fd, LOCK_EX | LOCK_NB);
        FILE *f = fdopen(fd, "wb");
        if (!f) close(fd);
#endif
        if (!f) remove_file(tmp);
        return f;
    }
    return nullptr;
}

// The bytes reach the disk before the new file takes a name.
int seal_file(FILE *f, int good) {
    if (fflush(f) != 0) good = 0;
#ifdef _WIN32
    if (good && _commit(_fileno(f)) != 0) good = 0;
#else
    if (good && fsync(fileno(f)) != 0) good = 0;
#endif
    if (fclose(f) != 0) good = 0;
    return good;
}

static void sync_folder(const char *dst) {
#ifndef _WIN32
    // the new name itself must reach the disk too
    std::string dir = file_path(dst).parent_path().string();
    int dfd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
#else
    (void)dst;
#endif
}

// A whole new file takes a name where nothing stands, not even a link: a screenshot is never
// left cut by a kill, nor put over anything. On failure nothing at dst has changed.
int finish_new(FILE *f, const char *tmp, const char *dst, int good) {
    good = seal_file(f, good);
#ifdef _WIN32
    good = good && _wrename(file_path(tmp).c_str(), file_path(dst).c_str()) == 0; // never replaces
#else
    good = good && link(tmp, dst) == 0; // fails when the name is taken
#endif
    remove_file(tmp);
    if (good) sync_folder(dst);
    return good;
}

// Puts the bytes on the disk before the new file takes the old one's name; the rename
// replaces a link at dst itself, never its target. On failure nothing at dst has changed.
int finish_temp(FILE *f, const char *tmp, const char *dst, int good) {
    if (seal_file(f, good)) return put_in_place(tmp, dst);
    remove_file(tmp);
    return 0;
}

int put_in_place(const char *tmp, const char *dst) {
    std::error_code ec;
    std::filesystem::rename(file_path(tmp), file_path(dst), ec);
    if (ec) {
        remove_file(tmp);
        return 0;
    }
    sync_folder(dst);
    return 1;
}

int write_whole(const char *dst, const uint8_t *p, size_t n) {
    char tmp[PATH_CAP];
    FILE *f = create_temp(dst, tmp, sizeof tmp);
    if (!f) return 0;
    return finish_temp(f, tmp, dst, fwrite(p, 1, n, f) == n);
}

// 1 when both are regular files with the same bytes.
static int same_content(const char *a, const char *b) {
    static uint8_t ba[65536], bb[65536];
    long long na = 0, nb = 0;
    int odd;
    FILE *fa = open_regular(a, &na, &odd);
    FILE *fb2 = fa ? open_regular(b, &nb, &odd) : nullptr;
    int same = fa && fb2 && na == nb;
    while (same) {
        size_t ga = fread(ba, 1, sizeof ba, fa), gb = fread(bb, 1, sizeof bb, fb2);
        if (ga != gb || memcmp(ba, bb, ga) != 0) same = 0;
        if (ga == 0) break;
    }
    if (fa) fclose(fa);
    if (fb2) fclose(fb2);
    return same;
}

// A new file beside dst takes its name only when whole; a dst that already holds the same
// bytes is left alone.
int copy_file(const char *src, const char *dst) {
    static uint8_t buf[65536];
    if (same_content(src, dst)) return 1;
    long long len;
    int odd;
    FILE *in = open_regular(src, &len, &odd);
    if (!in) return 0;
    char tmp[PATH_CAP];
    FILE *out = create_temp(dst, tmp, sizeof tmp);
    if (!out) {
        fclose(in);
        return 0;
    }
    int good = 1;
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0)
        if (fwrite(buf, 1, n, out) != n) good = 0;
    if (ferror(in)) good = 0;
    fclose(in);
    return finish_temp(out, tmp, dst, good);
}

static int file_id_of(const char *path, file_id *id) {
#ifdef _WIN32
    struct _stat64 st;
    if (_wstat64(file_path(path).c_str(), &st) != 0) return 0;
#else
    struct stat st;
    if (stat(path, &st) != 0) return 0;
#endif
    std::error_code ec;
    id->size = (long long)st.st_size;
    id->mtime = (long long)std::filesystem::last_write_time(file_path(path), ec).time_since_epoch().count();
    id->ino = (unsigned long long)st.st_ino; // 0 on Windows, where the finer time tells copies apart
    return !ec;
}

int make_folders(const char *path) {
    std::error_code ec;
    std::filesystem::create_directories(file_path(path), ec);
    return std::filesystem::is_directory(file_path(path), ec);
}

// Two names of one file must not be told apart by their spelling: copying a file onto
// itself would empty it. A file that is there is known by its identity (device and inode, or
// the volume and file index on Windows), even through a second hard link; one not yet there by
// its full path with every link of its folders followed.
int same_file(const char *a, const char *b) {
    if (strcmp(a, b) == 0) return 1;
    namespace fs = std::filesystem;
    std::error_code ec, e1, e2;
    if (fs::equivalent(file_path(a), file_path(b), ec) && !ec) return 1;
    fs::path pa = fs::weakly_canonical(fs::absolute(file_path(a), e1), e1);
    fs::path pb = fs::weakly_canonical(fs::absolute(file_path(b), e2), e2);
    return !e1 && !e2 && pa == pb;
}

// A link that points nowhere is there too.
int exists_any(const char *path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(file_path(path), ec));
}

// 1 when a was written after b; a file that is not there is older than any.
static int newer_than(const char *a, const char *b) {
    std::error_code ea, eb;
    auto ta = std::filesystem::last_write_time(file_path(a), ea);
    auto tb = std::filesystem::last_write_time(file_path(b), eb);
    return !ea && (eb || ta > tb);
}

static int move_file(const char *from, const char *to) {
    std::error_code ec;
    std::filesystem::rename(file_path(from), file_path(to), ec);
    return !ec;
}

// ---- the stored copy and its saves --------------------------------------------------------

// A name create_temp makes, NAME.tembrixo-PID-XXXXXXXX.tmp: the length of NAME, and the PID
// of the run that made it; 0 for any other name, which may be another program's.
static size_t temp_name(const std::string &n, long *pid) {
    size_t end = n.size(), mark = strlen(TEMP_MARK);
    if (end < 14 + mark || n.compare(end - 4, 4, ".tmp") != 0) return 0;
    size_t dash = end - 13;
    if (n[dash] != '-') return 0;
    for (size_t i = dash + 1; i < end - 4; i++)
        if (!isxdigit((unsigned char)n[i])) return 0;
    size_t start = n.rfind(std::string(".") + TEMP_MARK, dash);
    size_t digits = start == std::string::npos ? dash : start + 1 + mark;
    if (start == std::string::npos || start == 0 || digits == dash || dash - digits > 9) return 0;
    for (size_t i = digits; i < dash; i++)
        if (!isdigit((unsigned char)n[i])) return 0;
    *pid = strtol(n.c_str() + digits, nullptr, 10);
    return start;
}

// A run that made a temporary file and still runs may yet put it in place; a PID given to
// another process since is taken as alive, which only leaves a file for later.
static int pid_alive(long pid) {
#ifdef _WIN32
    (void)pid; // a file that a run still has open cannot be removed, which is the test there
    return 0;
#else
    return pid > 0 && (kill((pid_t)pid, 0) == 0 || errno == EPERM);
#endif
}

// Removes a temporary file that no running instance holds: its maker is gone and no one has
// it locked.
static void clear_temp(const std::string &p, long pid) {
    if (pid_alive(pid)) return;
#ifdef _WIN32
    remove_file(p.c_str());
#else
    int fd = open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) remove_file(p.c_str());
    close(fd);
#endif
}

// What killed runs left in a folder: every temporary file of this program's pattern, or only
// those made for the name base when it is not null.
static void clear_temps_in(const std::filesystem::path &d, const std::string *base) {
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(d, ec)) {
        std::error_code ec2;
        if (!e.is_regular_file(ec2) || e.is_symlink(ec2)) continue;
        std::string n = e.path().filename().u8string();
        long pid = 0;
        size_t len = temp_name(n, &pid);
        if (len && (!base || n.compare(0, len, *base) == 0) && (!base || len == base->size()))
            clear_temp(e.path().u8string(), pid);
    }
}

// A run killed while it wrote leaves its temporary file behind; the next start clears them from
// the data folder and its saves.
static void clear_stale_temps(const char *dir) {
    clear_temps_in(file_path(dir), nullptr);
    clear_temps_in(file_path((std::string(dir) + "saves").c_str()), nullptr);
}

void clear_temps_of(const char *dst) {
    std::filesystem::path p = file_path(dst);
    std::string base = p.filename().u8string();
    if (!base.empty()) clear_temps_in(p.parent_path().empty() ? std::filesystem::path(".") : p.parent_path(), &base);
}

// The stored copy lives in the data folder as tembrixo.nes; empty when there is no folder, or
// when the name would not fit.
void stored_copy_path(const char *dir, char *out, size_t cap) {
    memset(out, 0, cap);
    if (dir[0] && snprintf(out, cap, "%s%s.nes", dir, "tembrixo") >= (int)cap) {
        out[0] = 0;
        fprintf(stderr, "Nao consegui guardar a copia da ROM em %stembrixo.nes\n", dir);
    }
}

// Two instances may share the data folder: swapping the stored copy and writing its save each
// happen whole under one lock, or one game's save could land in the other's slot. The system
// drops the lock with its holder, so a killed run leaves none behind.
static int lock_stored(void) {
    if (!lock_path[0]) return -1;
#ifdef _WIN32
    int fd = _wopen(file_path(lock_path).c_str(), _O_RDWR | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd >= 0 && _locking(fd, _LK_LOCK, 1) != 0) {
        _close(fd);
        return -1;
    }
#else
    // a link or any other odd file at the lock's name would turn the lock off: it is replaced
    int fd = -1;
    for (int k = 0; k < 2 && fd < 0; k++) {
        fd = open(lock_path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
        struct stat st;
        if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            close(fd);
            fd = -1;
        }
        std::error_code ec;
        auto kind = std::filesystem::symlink_status(file_path(lock_path), ec).type();
        if (fd < 0 && k == 0 && !ec && kind != std::filesystem::file_type::regular) remove_file(lock_path);
    }
    if (fd >= 0 && flock(fd, LOCK_EX) != 0) {
        close(fd);
        return -1;
    }
#endif
    return fd;
}

static int game_of(const char *path, uint32_t *hash, uint32_t *size);

static void unlock_stored(int fd) {
    if (fd < 0) return;
#ifdef _WIN32
    _locking(fd, _LK_UNLCK, 1);
    _close(fd);
#else
    close(fd);
#endif
}

// A touch, a backup or sync tool, or a rewrite with the same bytes gives the stored copy a new
// identity but leaves it this game: only its bytes say when another game has taken it.
static void follow_stored_copy(void) {
    file_id now;
    if (!kept_path[0] || !own_save[0]) return;
    int seen = file_id_of(kept_path, &now);
    if (seen && now.size == kept_id.size && now.mtime == kept_id.mtime && now.ino == kept_id.ino) return;
    uint32_t h, n;
    if (seen && game_of(kept_path, &h, &n) && h == prg_hash() && n == prg_size) {
        kept_id = now;
        return;
    }
    std::error_code ec;
    std::filesystem::create_directory(file_path(own_save).parent_path(), ec);
    snprintf(sav_path, sizeof sav_path, "%s", own_save);
    kept_path[0] = 0;
}

// The save goes to a new file beside it first, so a crash or a full disk never leaves a cut
// save; a failure is told once, and again only after a later save has succeeded.
void save_sav(void) {
    if (!battery || !sram_dirty) return;
    int lock = lock_stored();
    follow_stored_copy();
    int good = sav_path[0] && write_whole(sav_path, prgram, sizeof prgram);
    unlock_stored(lock);
    if (good) {
        sram_dirty = 0;
        sav_failed = 0;
        return;
    }
    if (!sav_failed) {
        if (sav_path[0])
            fprintf(stderr, "Nao consegui gravar o save em %s\n", sav_path);
        else
            fprintf(stderr, "Nao consegui gravar o save em %s.sav\n", sav_rom);
    }
    sav_failed = 1;
}

// A game's save in the data folder is named by its PRG: size in KB and FNV-1a hash.
static int game_save_name(const char *dir, uint32_t hash, uint32_t size, char *out, size_t cap) {
    char sep = dir[strlen(dir) - 1];
    return snprintf(out, cap, "%ssaves%c%08X-%u.sav", dir, sep, hash, size >> 10) < (int)cap;
}

static int game_of(const char *path, uint32_t *hash, uint32_t *size) {
    static uint8_t buf[16384];
    long long len;
    int odd;
    FILE *f = open_regular(path, &len, &odd);
    if (!f) return 0;
    uint8_t h[INES_HEAD];
    ines_hdr hd;
    int ok = len <= ROM_MAX && fread(h, 1, sizeof h, f) == sizeof h && ines_read(h, &hd) && hd.prg_size > 0 &&
             hd.prg_size % sizeof buf == 0 && hd.start + hd.prg_size <= (uint64_t)len;
    if (ok) ok = fseek(f, (long)hd.start, SEEK_SET) == 0;
    uint32_t hh = FNV_BASIS, n = ok ? (uint32_t)hd.prg_size : 0;
    for (uint32_t done = 0; ok && done < n; done += sizeof buf) {
        ok = fread(buf, 1, sizeof buf, f) == sizeof buf;
        hh = fnv1a(buf, sizeof buf, hh);
    }
    fclose(f);
    *hash = hh;
    *size = n;
    return ok;
}

// Before the stored copy takes another game, its save moves to the name of the game it
// belongs to; a save whose game cannot be told any more gets a name of its own.
int park_save(const char *stored, const char *dir) {
    char sav[PATH_CAP], to[PATH_CAP];
    // a save whose name does not fit was never written by us
    if (snprintf(sav, sizeof sav, "%s.sav", stored) >= (int)sizeof sav || !exists_any(sav)) return 1;
    uint32_t h, n;
    char sep = dir[strlen(dir) - 1];
    if (game_of(stored, &h, &n)) {
        if (!game_save_name(dir, h, n, to, sizeof to)) return 0;
    } else if (snprintf(to, sizeof to, "%ssaves%corfao-%lld-%d.sav", dir, sep, (long long)time(nullptr),
                        (int)getpid()) >= (int)sizeof to) {
        return 0;
    }
    std::error_code ec;
    std::filesystem::create_directory(file_path(to).parent_path(), ec);
    // a game that went on saving under its own name has a newer save there than the slot's
    if (exists_any(to) && newer_than(to, sav)) return remove_file(sav);
    return move_file(sav, to);
}

// A stored copy that does not load is set aside with its save, not deleted: another
// instance, or the player, may still want it.
void set_aside(const char *stored, const char *dir) {
    char bad[PATH_CAP];
    park_save(stored, dir);
    if (snprintf(bad, sizeof bad, "%s.bad", stored) >= (int)sizeof bad || !move_file(stored, bad)) remove_file(stored);
}

// The stored copy becomes the loaded game: written beside and renamed into place, and only
// when it holds other bytes; another game's save goes to that game's name first.
static int keep_copy(const char *rom, const char *stored, const char *dir, uint32_t hash) {
    if (same_file(rom, stored) || same_content(rom, stored)) return 1;
    uint32_t h, n;
    int same_game = game_of(stored, &h, &n) && h == hash && n == prg_size;
    size_t len = 0;
    const uint8_t *img = cart_image(&len);
    if ((same_game || park_save(stored, dir)) && write_whole(stored, img, len)) return 1;
    fprintf(stderr, "Nao consegui guardar a copia da ROM em %s\n", stored);
    return 0;
}

// The stored copy's save is the running game's: brought back from the game's own name, or
// the first time taken over from the save beside the ROM, which stays as it was.
static void bring_back_save(const char *beside) {
    // the newer of the slot's save and the game's own is the player's latest
    if (exists_any(own_save) && (!exists_any(sav_path) || newer_than(own_save, sav_path))) {
        if (!move_file(own_save, sav_path)) snprintf(sav_path, sizeof sav_path, "%s", own_save);
    } else if (!exists_any(sav_path) && beside[0] && exists_any(beside)) {
        if (!copy_file(beside, sav_path)) snprintf(sav_path, sizeof sav_path, "%s", beside);
    }
}

// A loaded game becomes the running one: kept as the stored copy, its save found and read.
void take_game(char *rom, size_t romsz, const char *stored, const char *dir, int from_stored) {
    static char beside[PATH_CAP];
    beside[0] = 0;
    own_save[0] = 0;
    kept_path[0] = 0;
    sav_failed = 0;
    uint32_t hash = prg_hash();
    if (!stored[0] || snprintf(lock_path, sizeof lock_path, "%s.lock", stored) >= (int)sizeof lock_path)
        lock_path[0] = 0;
    int lock = lock_stored();
    if (lock >= 0) clear_stale_temps(dir);
    if (stored[0] && !game_save_name(dir, hash, prg_size, own_save, sizeof own_save)) {
        own_save[0] = 0;
        if (!from_stored) fprintf(stderr, "Nao consegui guardar a copia da ROM em %s\n", stored);
    }
    if (!from_stored) {
        if (snprintf(beside, sizeof beside, "%s.sav", rom) >= (int)sizeof beside) beside[0] = 0;
        if (stored[0] && own_save[0] && keep_copy(rom, stored, dir, hash)) {
            from_stored = 1;
            snprintf(rom, romsz, "%s", stored);
        }
    }

    snprintf(sav_rom, sizeof sav_rom, "%s", rom);
    if (snprintf(sav_path, sizeof sav_path, "%s.sav", rom) >= (int)sizeof sav_path) sav_path[0] = 0;
    // with no data folder the save lives beside the ROM, and so do what killed saves left
    if (sav_path[0]) clear_temps_of(sav_path);
    if (battery && from_stored && sav_path[0] && own_save[0]) {
        bring_back_save(beside);
        snprintf(kept_path, sizeof kept_path, "%s", stored);
        if (!file_id_of(stored, &kept_id)) kept_path[0] = 0;
    } else if (battery && stored[0] && own_save[0] && exists_any(own_save)) {
        // the stored copy could not take this game, whose save already lives in the data folder
        snprintf(sav_path, sizeof sav_path, "%s", own_save);
    }
    if (battery && sav_path[0]) {
        long long len;
        int odd;
        FILE *f = open_regular(sav_path, &len, &odd);
        if (f) {
            size_t got = fread(prgram, 1, sizeof prgram, f);
            (void)got;
            fclose(f);
        } else if (odd) {
            fprintf(stderr, "Nao consegui abrir %s\n", sav_path);
        }
    }
    unlock_stored(lock);
}

// A second run in one process starts with no save of the first.
void files_reset(void) {
    sav_path[0] = 0;
    sav_rom[0] = 0;
    kept_path[0] = 0;
    own_save[0] = 0;
    sav_failed = 0;
}

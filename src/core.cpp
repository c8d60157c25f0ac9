// core: the Runner, the iNES loader, the NROM and MMC1 boards, the CPU bus and the CPU state.
// Leaves out the instruction set, the picture and sound units and everything of the platform.
#include "core.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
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
#include <sys/file.h>
#include <unistd.h>
#endif

#include "apu.h"
#include "generated.h"
#include "plat.h"
#include "ppu.h"

// CPU state
uint8_t A, X, Y, S = 0xFD;          // accumulator, index registers, stack pointer
uint8_t fN, fV, fD, fZ, fC, fI = 1; // flags
uint32_t cyc;                       // cycles not yet handed to the units
uint8_t ram[2048];                  // work RAM
static uint16_t PC;                 // the Runner's program counter

// cartridge
uint8_t *prg;                // PRG ROM inside the file image
uint32_t prg_size;           // PRG ROM bytes
uint8_t *chr;                // CHR ROM inside the image, or CHR RAM
uint32_t chr_size;           // CHR bytes
int mapper;                  // board number
int hdr_vertical;            // NROM mirroring
int battery;                 // PRG RAM is saved
static uint8_t *image;       // the accepted file, kept for the whole run
static size_t image_len;     // its bytes
static uint8_t *chr_ram;     // CHR RAM block of a board without CHR ROM

uint8_t prgram[8192];        // PRG RAM
int sram_dirty;              // written since the last save
char sav_path[1024];         // save file
static char sav_want[1110];  // the save's name when it does not fit sav_path

uint8_t *prg_win[2];         // PRG windows at $8000 and $C000
uint8_t mm_ctrl = 0x0C;      // MMC1 control: mirroring, PRG mode, CHR mode
uint8_t mm_chr0, mm_chr1;    // MMC1 CHR banks for $0000 and $1000
uint8_t mm_prg;              // MMC1 PRG bank
uint8_t mm_shift = 0x10;     // MMC1 serial shift register with its marker bit

uint8_t pad_state;           // controller 1 as the platform left it
static uint8_t strobe;       // bit 0 of the last $4016 write
static uint8_t pad_shift;    // controller shift register

int use_blocks;                      // -1, 0 or 1
static FILE *missing_log;            // missing-block trace
static uint8_t *missing_seen;        // per PRG offset: already traced

int ask;                     // request of a desktop layer
char ask_path[1100];         // its ROM path
int ask_ok;                  // its outcome

const char *state_in;        // state to start from, headless
const char *state_out;       // state to leave at the end, headless

FILE *cpu_log;               // instruction log of the headless tool
int start_pc = -1;           // first PC instead of the reset vector
uint64_t cyc_total;          // cycles handed to the units since reset
uint64_t stat_native, stat_interp;   // cycles run in native blocks and by the interpreter
uint64_t stat_blocks, stat_steps;    // dispatches of each kind
int stats_on;                        // the counts are wanted: every instruction is dispatched
uint32_t owed;               // cycles of finished instructions not yet handed to the units
uint32_t owed_vbl;           // owed at which the picture unit reaches vertical blank

// nametable offsets per mirroring: one screen low, one screen high, vertical, horizontal
static const uint16_t M[4][4] = {
    {0x000, 0x000, 0x000, 0x000},
    {0x400, 0x400, 0x400, 0x400},
    {0x000, 0x400, 0x000, 0x400},
    {0x000, 0x000, 0x400, 0x400},
};

uint32_t fnv1a(const uint8_t *p, size_t n, uint32_t h)
{
    for (size_t i = 0; i < n; i++) {
        h ^= p[i];
        h *= FNV_PRIME;
    }
    return h;
}

uint32_t prg_hash(void)
{
    return fnv1a(prg, prg_size, FNV_BASIS);
}

// ---- loading, copying, saving -------------------------------------------------------------

// Paths are UTF-8 throughout; Windows opens them through its wide calls, so that a name outside
// the system's code page still works.
static std::filesystem::path file_path(const char *p)
{
    return std::filesystem::u8path(p);
}

FILE *open_file(const char *path, const char *mode)
{
#ifdef _WIN32
    wchar_t m[8] = {0};
    for (int i = 0; i < 7 && mode[i]; i++) m[i] = (wchar_t)mode[i];
    return _wfopen(file_path(path).c_str(), m);
#else
    return fopen(path, mode);
#endif
}

int remove_file(const char *path)
{
    std::error_code ec;
    return std::filesystem::remove(file_path(path), ec) && !ec;
}

// Opens a file for reading only when it is a regular file, without waiting on a FIFO or a
// device; *odd is 1 when something that is no regular file stands at the path.
static FILE *open_regular(const char *path, long long *size, int *odd)
{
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

// A new file beside dst under a name no one else holds, created exclusively, so that a link
// or another instance's file at that name is never written through.
static FILE *create_temp(const char *dst, char *tmp, size_t cap)
{
    static unsigned serial;
    unsigned seed = (unsigned)time(nullptr) ^ (unsigned)(size_t)&serial;
    for (int k = 0; k < 100; k++) {
        unsigned n = seed * 2654435761u + serial++;
        if (snprintf(tmp, cap, "%s.%d-%08x.tmp", dst, (int)getpid(), n) >= (int)cap) return nullptr;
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
        FILE *f = fdopen(fd, "wb");
        if (!f) close(fd);
#endif
        if (!f) remove_file(tmp);
        return f;
    }
    return nullptr;
}

// Puts the bytes on the disk before the new file takes the old one's name; the rename
// replaces a link at dst itself, never its target. On failure nothing at dst has changed.
static int finish_temp(FILE *f, const char *tmp, const char *dst, int good)
{
    if (fflush(f) != 0) good = 0;
#ifdef _WIN32
    if (good && _commit(_fileno(f)) != 0) good = 0;
#else
    if (good && fsync(fileno(f)) != 0) good = 0;
#endif
    if (fclose(f) != 0) good = 0;
    std::error_code ec;
    if (good) std::filesystem::rename(file_path(tmp), file_path(dst), ec);
    if (!good || ec) {
        remove_file(tmp);
        return 0;
    }
#ifndef _WIN32
    // the new name itself must reach the disk too
    std::string dir = file_path(dst).parent_path().string();
    int dfd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
#endif
    return 1;
}

static int write_whole(const char *dst, const uint8_t *p, size_t n)
{
    char tmp[1200];
    FILE *f = create_temp(dst, tmp, sizeof tmp);
    if (!f) return 0;
    return finish_temp(f, tmp, dst, fwrite(p, 1, n, f) == n);
}

// 1 when both are regular files with the same bytes.
static int same_content(const char *a, const char *b)
{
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

// The largest file a header can describe: trainer, 255 PRG and 255 CHR units.
static const long long ROM_MAX = 16 + 512 + 255 * 16384LL + 255 * 8192LL;

int load_rom(const char *path)
{
    std::error_code ec;
    if (std::filesystem::is_directory(file_path(path), ec)) {
        fprintf(stderr, "Nao consegui abrir %s\n", path);
        return 0;
    }
    long long len = 0;
    int odd;
    FILE *f = open_regular(path, &len, &odd);
    if (!f) {
        fprintf(stderr, "Nao consegui abrir %s\n", path);
        return 0;
    }
    if (len > ROM_MAX) {
        fclose(f);
        fprintf(stderr, "Arquivo grande demais para uma ROM iNES: %s\n", path);
        return 0;
    }
    uint8_t *img = (uint8_t *)malloc(len > 0 ? (size_t)len : 1);
    if (!img || fread(img, 1, (size_t)len, f) != (size_t)len) {
        fclose(f);
        free(img);
        fprintf(stderr, "Nao consegui ler %s\n", path);
        return 0;
    }
    fclose(f);
    if (len <= 15 || memcmp(img, "NES\x1A", 4) != 0) {
        free(img);
        fprintf(stderr, "Arquivo nao e uma ROM iNES valida.\n");
        return 0;
    }
    hdr_vertical = img[6] & 1;
    battery = (img[6] >> 1) & 1;
    mapper = (img[7] & 0xF0) | (img[6] >> 4);
    prg_size = img[4] * 16384u;
    chr_size = img[5] * 8192u;
    if (mapper > 1) {
        free(img);
        fprintf(stderr, "Mapper %d nao suportado (so NROM e MMC1).\n", mapper);
        return 0;
    }
    // The header's sizes must be backed by the file, or the windows would read past it.
    uint32_t start = (img[6] & 4) ? 528u : 16u;
    uint64_t need = (uint64_t)start + prg_size + chr_size;
    if (prg_size == 0) {
        free(img);
        fprintf(stderr, "ROM sem PRG (tamanho 0): nada para executar.\n");
        return 0;
    }
    if ((uint64_t)len < need) {
        free(img);
        fprintf(stderr, "ROM truncada: o cabecalho pede %llu bytes e o arquivo tem %ld.\n",
                (unsigned long long)need, (long)len);
        return 0;
    }
    free(image);
    free(chr_ram);
    image = img;
    image_len = (size_t)len;
    chr_ram = nullptr;
    prg = img + start;
    if (img[5]) {
        chr = prg + prg_size;
        chr_is_ram = 0;
    } else {
        chr_size = 8192;
        chr_ram = (uint8_t *)calloc(8192, 1);
        if (!chr_ram) {
            fprintf(stderr, "Nao consegui ler %s\n", path);
            return 0;
        }
        chr = chr_ram;
        chr_is_ram = 1;
    }
    return 1;
}

// A new file beside dst takes its name only when whole; a dst that already holds the same
// bytes is left alone.
int copy_file(const char *src, const char *dst)
{
    static uint8_t buf[65536];
    if (same_content(src, dst)) return 1;
    long long len;
    int odd;
    FILE *in = open_regular(src, &len, &odd);
    if (!in) return 0;
    char tmp[1200];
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

// Identity of the stored copy when the running game is it: another instance that puts
// another game there gives the file a new identity.
struct file_id { long long size, mtime; unsigned long long ino; };

static int file_id_of(const char *path, file_id *id)
{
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
    id->ino = (unsigned long long)st.st_ino;  // 0 on Windows, where the finer time tells copies apart
    return !ec;
}

static char kept_path[1100];   // the stored copy, when it is the running game; else empty
static file_id kept_id;        // its identity when the run began
static char own_save[1024];    // the running game's save under its PRG hash in the data folder
static int sav_failed;         // the last save failed and was reported

// When another instance has put another game into the stored copy, this game's save goes to
// its own name from then on, and never into the other game's save.
static char lock_path[1110];   // beside the stored copy: taken while it or its save changes

// Two instances may share the data folder: swapping the stored copy and writing its save each
// happen whole under one lock, or one game's save could land in the other's slot. The system
// drops the lock with its holder, so a killed run leaves none behind.
static int lock_stored(void)
{
    if (!lock_path[0]) return -1;
#ifdef _WIN32
    int fd = _wopen(file_path(lock_path).c_str(), _O_RDWR | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd >= 0 && _locking(fd, _LK_LOCK, 1) != 0) {
        _close(fd);
        return -1;
    }
#else
    int fd = open(lock_path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0 && flock(fd, LOCK_EX) != 0) {
        close(fd);
        return -1;
    }
#endif
    return fd;
}

static void unlock_stored(int fd)
{
    if (fd < 0) return;
#ifdef _WIN32
    _locking(fd, _LK_UNLCK, 1);
    _close(fd);
#else
    close(fd);
#endif
}

static void follow_stored_copy(void)
{
    file_id now;
    if (!kept_path[0] || !own_save[0]) return;
    if (file_id_of(kept_path, &now) && now.size == kept_id.size && now.mtime == kept_id.mtime &&
        now.ino == kept_id.ino)
        return;
    std::error_code ec;
    std::filesystem::create_directory(file_path(own_save).parent_path(), ec);
    snprintf(sav_path, sizeof sav_path, "%s", own_save);
    kept_path[0] = 0;
}

// The save goes to a new file beside it first, so a crash or a full disk never leaves a cut
// save; a failure is told once, and again only after a later save has succeeded.
void save_sav(void)
{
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
    if (!sav_failed) fprintf(stderr, "Nao consegui gravar o save em %s\n", sav_path[0] ? sav_path : sav_want);
    sav_failed = 1;
}

// ---- boards --------------------------------------------------------------------------------

void mmc1_apply(void)
{
    memcpy(nt_off, M[mm_ctrl & 3], sizeof nt_off);
    uint32_t nb = prg_size / 16384, p = mm_prg & 0x0F;
    if ((mm_ctrl & 0x0C) == 0x0C) {
        prg_win[0] = prg + (p % nb) * 16384;
        prg_win[1] = prg + (nb - 1) * 16384;
    } else if (mm_ctrl & 0x08) {
        prg_win[0] = prg;
        prg_win[1] = prg + (p % nb) * 16384;
    } else {
        uint32_t e = p & ~1u;
        prg_win[0] = prg + (e % nb) * 16384;
        prg_win[1] = prg + ((e + 1) % nb) * 16384;
    }
    uint32_t nc = chr_size / 4096;
    if (mm_ctrl & 0x10) {
        chr_win[0] = chr + (mm_chr0 % nc) * 4096;
        chr_win[1] = chr + (mm_chr1 % nc) * 4096;
    } else {
        uint32_t e = mm_chr0 & ~1u;
        chr_win[0] = chr + (e % nc) * 4096;
        chr_win[1] = chr + ((e + 1) % nc) * 4096;
    }
}

static void mmc1_write(int a, int v)
{
    if (v & 0x80) {
        mm_ctrl |= 0x0C;
        mm_shift = 0x10;
        mmc1_apply();
        return;
    }
    uint8_t n = (uint8_t)(((v & 1) << 4) | (mm_shift >> 1));
    if (!(mm_shift & 1)) {
        mm_shift = n;
        return;
    }
    switch ((a >> 13) & 3) {
    case 0: mm_ctrl = n; break;
    case 1: mm_chr0 = n; break;
    case 2: mm_chr1 = n; break;
    default: mm_prg = n; break;
    }
    mm_shift = 0x10;
    mmc1_apply();
}

static void nrom_setup(void)
{
    prg_win[0] = prg;
    prg_win[1] = prg_size > 16384 ? prg + 16384 : prg;
    chr_win[0] = chr;
    chr_win[1] = chr + 4096;
    memcpy(nt_off, M[hdr_vertical ? 2 : 3], sizeof nt_off);
}

// ---- CPU bus -------------------------------------------------------------------------------

// $2000-$5FFF: the picture unit, the sound unit and the controller port
int rd_io(int a)
{
    catch_up();
    if (a < 0x4000) return ppu_read(a & 7);
    if (a == 0x4015) return apu_read(0x4015);
    if (a == 0x4016) {
        int r = 0x40 | (pad_shift & 1);
        if (!strobe) pad_shift = (uint8_t)((pad_shift >> 1) | 0x80);
        return r;
    }
    return 0;
}

// Work RAM and the PRG windows come first; whatever reaches the picture or sound unit, or
// changes what they see (the MMC1 banks and mirroring), first brings them up to date.
int rd(int a)
{
    a &= 0xFFFF;
    if (a < 0x2000) return ram[a & 0x7FF];
    if (a >= 0x8000) return prg_win[(a >> 14) & 1][a & 0x3FFF];
    if (a >= 0x6000) return prgram[a & 0x1FFF];
    return rd_io(a);
}

void wr(int a, int v)
{
    a &= 0xFFFF;
    v &= 0xFF;
    if (a < 0x2000) {
        ram[a & 0x7FF] = (uint8_t)v;
        return;
    }
    if (a >= 0x8000) {
        if (mapper == 1) {
            catch_up();
            mmc1_write(a, v);
        }
        return;
    }
    if (a >= 0x6000) {
        prgram[a & 0x1FFF] = (uint8_t)v;
        sram_dirty = 1;
        return;
    }
    catch_up();
    if (a < 0x4000) {
        ppu_write(a & 7, (uint8_t)v);
    } else if (a == 0x4014) {
        for (int i = 0; i < 256; i++) ppu_oam_dma((uint8_t)rd(v * 256 + i));
        cyc += 513;
    } else if (a == 0x4016) {
        strobe = (uint8_t)(v & 1);
        pad_shift = pad_state;
    } else if (a <= 0x4017) {
        apu_write((uint16_t)a, (uint8_t)v);
    }
}

// ---- the Runner ----------------------------------------------------------------------------

// bit 5 is always set; bit 4 tells an instruction's push (1) from an interrupt's (0)
uint8_t status_byte(int brk)
{
    return (uint8_t)(fN << 7 | fV << 6 | 0x20 | brk << 4 | fD << 3 | fI << 2 | fZ << 1 | fC);
}

// The units are handed their cycles late, all at once: before anything can see them (a
// register access in rd or wr, vertical blank), never in the middle of an instruction. So
// an access meets them where they stood when its instruction began, as when they were run
// after every instruction; one call for many cycles gives what many calls give.
void catch_up(void)
{
    uint32_t c = owed;
    if (!c) return;
    owed = 0;
    cyc_total += c;
    apu_owe(c);
    ppu_advance((int32_t)(3 * c));
    owed_vbl = cyc_vbl();
}

// cyc is handed to the picture unit as three dots a cycle, after the cycles still owed
uint32_t cyc_vbl(void)
{
    return (uint32_t)(ppu_vbl_dots() + 2) / 3 - owed;
}

static uint32_t prg_offset(uint16_t a)
{
    return (uint32_t)(prg_win[(a >> 14) & 1] - prg) + (a & 0x3FFF);
}

static void log_missing(uint32_t off, uint16_t a)
{
    if (!missing_log || off >= prg_size || missing_seen[off]) return;
    missing_seen[off] = 1;
    fprintf(missing_log, "%u %04X\n", off >> 14, a);
}

// Reads an instruction's bytes for the log without the side effects of the registers.
static int peek(int a)
{
    a &= 0xFFFF;
    if (a < 0x2000) return ram[a & 0x7FF];
    if (a >= 0x8000) return prg_win[(a >> 14) & 1][a & 0x3FFF];
    if (a >= 0x6000) return prgram[a & 0x1FFF];
    return 0;
}

static void log_instruction(uint16_t pc)
{
    int n = OPLEN[peek(pc)];
    char bytes[16] = "";
    for (int i = 0; i < n; i++)
        snprintf(bytes + i * 3, sizeof bytes - i * 3, "%02X ", peek(pc + i));
    fprintf(cpu_log, "%04X  %-10s%-32sA:%02X X:%02X Y:%02X P:%02X SP:%02X CYC:%llu\n", pc, bytes, "",
            A, X, Y, status_byte(0), S, (unsigned long long)(cyc_total + owed + cyc));
}

// With no blocks and no trace the PRG offset is not needed.
static uint16_t dispatch(uint16_t pc)
{
    if (cpu_log) log_instruction(pc);
    if (pc >= 0x8000 && (use_blocks == 1 || missing_log)) {
        uint32_t off = prg_offset(pc);
        if (use_blocks == 1 && off < PRG_SIZE && blk_pc[off] == pc && blk_fn[off]) {
            // a block may hand its cycles to the units' account before an access to them
            uint64_t c0 = cyc_total + owed + cyc;
            uint16_t next = blk_fn[off](pc);
            stat_native += cyc_total + owed + cyc - c0;
            stat_blocks++;
            return next;
        }
        log_missing(off, pc);
    }
    uint32_t c0 = cyc;
    uint16_t next = step(pc);
    stat_interp += cyc - c0;
    stat_steps++;
    return next;
}

static void enter_nmi(void)
{
    nmi_pending = 0;
    ram[0x100 + S] = (uint8_t)(PC >> 8);
    ram[0x100 + ((S - 1) & 0xFF)] = (uint8_t)PC;
    ram[0x100 + ((S - 2) & 0xFF)] = status_byte(0);
    S = (uint8_t)(S - 3);
    fI = 1;
    PC = (uint16_t)rd(0xFFFA);
    PC = (uint16_t)(PC | rd(0xFFFB) << 8);
    cyc += 7;
    take_cycles();
}

static void write_ppm(const char *path)
{
    FILE *f = open_file(path, "wb");
    if (!f) return;
    static uint8_t rgb[256 * 240 * 3];
    for (int i = 0; i < 256 * 240; i++) {
        rgb[i * 3] = (uint8_t)(fb[i] >> 16);
        rgb[i * 3 + 1] = (uint8_t)(fb[i] >> 8);
        rgb[i * 3 + 2] = (uint8_t)fb[i];
    }
    fputs("P6\n256 240\n255\n", f);
    fwrite(rgb, 1, sizeof rgb, f);
    fclose(f);
}

static void debug_line(void)
{
    fprintf(stderr, "PC=%04X S=%02X mm ctrl=%02X prg=%02X pal:", PC, S, mm_ctrl, mm_prg);
    for (int i = 0; i < 8; i++) fprintf(stderr, " %02X", palram[i]);
    fprintf(stderr, " vram:");
    for (int i = 0; i < 8; i++) fprintf(stderr, " %02X", vram[i]);
    fprintf(stderr, " chr:");
    for (int i = 16; i < 24; i++) fprintf(stderr, " %02X", chr[i]);
    fprintf(stderr, "\n");
}

uint32_t fb_hash(const uint32_t *p)
{
    uint32_t h = FNV_BASIS;
    for (int i = 0; i < 256 * 240; i++) {
        uint8_t px[4] = {(uint8_t)p[i], (uint8_t)(p[i] >> 8), (uint8_t)(p[i] >> 16),
                         (uint8_t)(p[i] >> 24)};
        h = fnv1a(px, 4, h);
    }
    return h;
}

// Two names of one file must not be told apart by their spelling: copying a file onto
// itself would empty it.
static int same_file(const char *a, const char *b)
{
    if (strcmp(a, b) == 0) return 1;
    std::error_code ec;
    return std::filesystem::equivalent(file_path(a), file_path(b), ec) && !ec;
}

// Puts every module back to its power-on values, so that a second run in one process
// starts like the first.
void core_power(void)
{
    A = X = Y = 0;
    S = 0xFD;
    fN = fV = fD = fZ = fC = 0;
    fI = 1;
    cyc = 0;
    cyc_total = 0;
    stat_native = stat_interp = stat_blocks = stat_steps = 0;
    owed = 0;
    PC = 0;
    memset(ram, 0, sizeof ram);
    memset(prgram, 0, sizeof prgram);
    sram_dirty = 0;
    sav_path[0] = 0;
    sav_want[0] = 0;
    kept_path[0] = 0;
    own_save[0] = 0;
    sav_failed = 0;
    mm_ctrl = 0x0C;
    mm_chr0 = mm_chr1 = mm_prg = 0;
    mm_shift = 0x10;
    pad_state = strobe = pad_shift = 0;
    use_blocks = 0;
    ask = ASK_NONE;
    if (missing_log) fclose(missing_log);
    missing_log = nullptr;
    free(missing_seen);
    missing_seen = nullptr;
    ppu_power();
    apu_power();
    cpu_power();
}

// A path that does not fit its buffer is refused, never cut short into another file's name.
static int load_path(const char *path, char *rom, size_t romsz)
{
    if (snprintf(rom, romsz, "%s", path) >= (int)romsz) {
        fprintf(stderr, "Nao consegui abrir %s\n", path);
        return 0;
    }
    return load_rom(rom);
}

static int load_picked(const char *picked, char *rom, size_t romsz)
{
    return picked && load_path(picked, rom, romsz);
}

// A link that points nowhere is there too.
static int exists_any(const char *path)
{
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(file_path(path), ec));
}

static int move_file(const char *from, const char *to)
{
    std::error_code ec;
    std::filesystem::rename(file_path(from), file_path(to), ec);
    return !ec;
}

// A game's save in the data folder is named by its PRG: size in KB and FNV-1a hash.
static int game_save_name(const char *dir, uint32_t hash, uint32_t size, char *out, size_t cap)
{
    char sep = dir[strlen(dir) - 1];
    return snprintf(out, cap, "%ssaves%c%08X-%u.sav", dir, sep, hash, size >> 10) < (int)cap;
}

static int game_of(const char *path, uint32_t *hash, uint32_t *size)
{
    static uint8_t buf[16384];
    long long len;
    int odd;
    FILE *f = open_regular(path, &len, &odd);
    if (!f) return 0;
    uint8_t h[16];
    int ok = len <= ROM_MAX && fread(h, 1, 16, f) == 16 && memcmp(h, "NES\x1A", 4) == 0 && h[4] > 0;
    if (ok && (h[6] & 4)) ok = fseek(f, 528, SEEK_SET) == 0;
    uint32_t hh = FNV_BASIS, n = ok ? h[4] * 16384u : 0;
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
static int park_save(const char *stored, const char *dir)
{
    char sav[1110], to[1200];
    snprintf(sav, sizeof sav, "%s.sav", stored);
    if (!exists_any(sav)) return 1;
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
    return move_file(sav, to);
}

// A stored copy that does not load is set aside with its save, not deleted: another
// instance, or the player, may still want it.
static void set_aside(const char *stored, const char *dir)
{
    char bad[1110];
    park_save(stored, dir);
    if (snprintf(bad, sizeof bad, "%s.bad", stored) >= (int)sizeof bad || !move_file(stored, bad)) remove_file(stored);
}

// The stored copy becomes the loaded game: written beside and renamed into place, and only
// when it holds other bytes; another game's save goes to that game's name first.
static int keep_copy(const char *rom, const char *stored, const char *dir, uint32_t hash)
{
    if (same_file(rom, stored) || same_content(rom, stored)) return 1;
    uint32_t h, n;
    int same_game = game_of(stored, &h, &n) && h == hash && n == prg_size;
    if ((same_game || park_save(stored, dir)) && write_whole(stored, image, image_len)) return 1;
    fprintf(stderr, "Nao consegui guardar a copia da ROM em %s\n", stored);
    return 0;
}

// The stored copy's save is the running game's: brought back from the game's own name, or
// the first time taken over from the save beside the ROM, which stays as it was.
static void bring_back_save(const char *beside)
{
    if (exists_any(sav_path)) return;
    if (exists_any(own_save)) {
        if (!move_file(own_save, sav_path)) snprintf(sav_path, sizeof sav_path, "%s", own_save);
    } else if (beside[0] && exists_any(beside)) {
        if (!copy_file(beside, sav_path)) snprintf(sav_path, sizeof sav_path, "%s", beside);
    }
}

// Whole numbers of the command line: atoi's value, held within int instead of overflowing.
static int arg_int(const char *s)
{
    long long v = strtoll(s, nullptr, 10);
    return v > 2147483647LL ? 2147483647 : v < -2147483647LL - 1 ? (int)(-2147483647LL - 1) : (int)v;
}

// A loaded game becomes the running one: kept as the stored copy, its save found and read.
static void take_game(char *rom, size_t romsz, const char *stored, const char *dir, int from_stored)
{
    static char beside[1110];
    beside[0] = 0;
    own_save[0] = 0;
    kept_path[0] = 0;
    sav_failed = 0;
    uint32_t hash = prg_hash();
    if (!stored[0] || snprintf(lock_path, sizeof lock_path, "%s.lock", stored) >= (int)sizeof lock_path)
        lock_path[0] = 0;
    int lock = lock_stored();
    if (stored[0] && !game_save_name(dir, hash, prg_size, own_save, sizeof own_save)) {
        own_save[0] = 0;
        if (!from_stored) fprintf(stderr, "Nao consegui guardar a copia da ROM em %s\n", stored);
    }
    if (!from_stored) {
        snprintf(beside, sizeof beside, "%s.sav", rom);
        if (stored[0] && own_save[0] && keep_copy(rom, stored, dir, hash)) {
            from_stored = 1;
            snprintf(rom, romsz, "%s", stored);
        }
    }

    snprintf(sav_want, sizeof sav_want, "%s.sav", rom);
    if (snprintf(sav_path, sizeof sav_path, "%s", sav_want) >= (int)sizeof sav_path) sav_path[0] = 0;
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

static int interp_asked;  // --interp was given, for every game of the run

static void choose_mode(void)
{
    const char *mode = "interpretador";
    if (interp_asked) {
        use_blocks = 0;
    } else if (PRG_SIZE != 0 && PRG_SIZE == prg_size && prg_hash() == PRG_HASH) {
        use_blocks = 1;
        mode = "codigo nativo recompilado";
    } else {
        use_blocks = 0;
        fprintf(stderr, "[recomp] esta ROM nao e a que foi recompilada: usando o interpretador (funciona igual).\n");
    }
    fprintf(stderr, "[recomp] modo: %s | mapper %d | PRG %uKB\n", mode, mapper, prg_size >> 10);
}

// Power-on of the running board, as at start-up.
static void power_game(void)
{
    A = X = Y = 0;
    S = 0xFD;
    fN = fV = fD = fZ = fC = 0;
    fI = 1;
    cyc_total = 0;
    memset(ram, 0, sizeof ram);
    if (!battery) memset(prgram, 0, sizeof prgram);  // a battery's RAM outlives the power
    int chr_ram_board = chr_is_ram;  // a property of the board, which the picture unit's power-on clears
    if (chr_ram_board) memset(chr, 0, chr_size);
    mm_ctrl = 0x0C;
    mm_chr0 = mm_chr1 = mm_prg = 0;
    mm_shift = 0x10;
    strobe = pad_shift = 0;
    ppu_power();
    apu_power();
    cpu_power();
    chr_is_ram = chr_ram_board;
    if (mapper == 1) mmc1_apply();
    else nrom_setup();
    PC = (uint16_t)rd(0xFFFC);
    PC = (uint16_t)(PC | rd(0xFFFD) << 8);
    cyc = 7;
    owed = 0;
    owed_vbl = cyc_vbl();
}

// A ROM opened from the window replaces the running one as one named on the command line
// would; one the loader refuses leaves the running game as it was.
static int open_game(const char *path, const char *stored, const char *dir)
{
    static char rom[1100];
    int keep[5] = {hdr_vertical, battery, mapper, (int)prg_size, (int)chr_size};
    if (!load_path(path, rom, sizeof rom)) {
        hdr_vertical = keep[0];
        battery = keep[1];
        mapper = keep[2];
        prg_size = (uint32_t)keep[3];
        chr_size = (uint32_t)keep[4];
        return 0;
    }
    memset(prgram, 0, sizeof prgram);
    sram_dirty = 0;
    take_game(rom, sizeof rom, stored, dir, 0);
    choose_mode();
    if (missing_log) {
        free(missing_seen);
        missing_seen = (uint8_t *)calloc(prg_size, 1);
        if (!missing_seen) {
            fclose(missing_log);
            missing_log = nullptr;
        }
    }
    return 1;
}

// Each ask is answered between two frames; the frame on hand (the new game's blank one after
// an open or a restart) is handed over again, so that a paused run stays paused and runs nothing.
static int answer_asks(const char *stored, const char *dir)
{
    while (ask != ASK_NONE) {
        int what = ask;
        ask = ASK_NONE;
        save_sav();
        if (what == ASK_SAVE_STATE) {
            ask_ok = state_write(ask_path);
        } else if (what == ASK_LOAD_STATE) {
            ask_ok = state_read(ask_path);
        } else {
            ask_ok = what == ASK_RESTART || open_game(ask_path, stored, dir);
            if (ask_ok) power_game();
        }
        if (!plat_frame(fb, &pad_state)) return 0;
    }
    return 1;
}

int tembrixo_main(int argc, char **argv)
{
    int scale = 3, fullscreen = 0, frame_limit = -1, change_rom = 0;
    const char *trace_path = nullptr, *dump_path = nullptr, *rom_arg = nullptr;
    core_power();
    interp_asked = 0;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        int more = i + 1 < argc;
        if (!strcmp(a, "--scale") && more) scale = arg_int(argv[++i]);
        else if (!strcmp(a, "--fullscreen")) fullscreen = 1;
        else if (!strcmp(a, "--trace-missing") && more) trace_path = argv[++i];
        else if (!strcmp(a, "--frames") && more) frame_limit = arg_int(argv[++i]);
        else if (!strcmp(a, "--dump") && more) dump_path = argv[++i];
        else if (!strcmp(a, "--interp")) interp_asked = 1;
        else if (!strcmp(a, "--trocar-rom")) change_rom = 1;
        else rom_arg = a;
    }

    // The running ROM's path is copied, since a picker's buffer is overwritten by its next call.
    static char stored[1100];
    static char rom[1100];
    memset(stored, 0, sizeof stored);
    rom[0] = 0;
    const char *dir = plat_data_dir();
    if (!dir) dir = "";
    if (dir[0] && snprintf(stored, sizeof stored, "%s%s.nes", dir, "tembrixo") >= (int)sizeof stored) {
        stored[0] = 0;
        fprintf(stderr, "Nao consegui guardar a copia da ROM em %stembrixo.nes\n", dir);
    }
    if (change_rom && stored[0]) {
        park_save(stored, dir);
        remove_file(stored);
    }

    int from_stored = 0;
    if (rom_arg) {
        if (!load_path(rom_arg, rom, sizeof rom)) return 1;
    } else if (stored[0] && exists_any(stored)) {
        snprintf(rom, sizeof rom, "%s", stored);
        if (load_rom(rom)) {
            from_stored = 1;
        } else {
            set_aside(stored, dir);
            if (!load_picked(plat_pick_rom(), rom, sizeof rom)) return 1;
        }
    } else if (!load_picked(plat_pick_rom(), rom, sizeof rom)) {
        if (!rom[0])
            fprintf(stderr, "uso: %s [--scale N] [--fullscreen] [--interp] [--trace-missing arq] sua_rom.nes\n",
                    argv[0]);
        return 1;
    }
    take_game(rom, sizeof rom, stored, dir, from_stored);
    choose_mode();

    if (trace_path) {
        missing_log = open_file(trace_path, "w");
        if (missing_log) {
            missing_seen = (uint8_t *)calloc(prg_size, 1);
            if (!missing_seen) {
                fclose(missing_log);
                missing_log = nullptr;
            }
        }
    }

    if (mapper == 1) mmc1_apply();
    else nrom_setup();
    if (!plat_init(scale, fullscreen)) {
        if (missing_log) fclose(missing_log);
        missing_log = nullptr;
        return 1;
    }
    PC = (uint16_t)rd(0xFFFC);
    PC = (uint16_t)(PC | rd(0xFFFD) << 8);
    if (start_pc >= 0) PC = (uint16_t)start_pc;
    S = 0xFD;
    fI = 1;
    cyc = 7;
    owed_vbl = cyc_vbl();
    if (state_in && !state_read(state_in)) {
        plat_quit();
        if (missing_log) fclose(missing_log);
        missing_log = nullptr;
        return 1;
    }

    // with no log, no trace and no blocks the interpreter runs on its own until it must stop
    int plain = !cpu_log && !missing_log && use_blocks != 1 && !stats_on;
    uint32_t frames = 0;
    for (;;) {
        frame_done = 0;
        do {
            if (nmi_pending) enter_nmi();
            if (plain) {
                PC = run_cpu(PC);
            } else {
                PC = dispatch(PC);
                take_cycles();
            }
        } while (!frame_done);
        apu_settle();
        plat_audio(apu_buf, apu_n);
        apu_n = 0;
        if (!plat_frame(fb, &pad_state)) break;
        frames++;
        if (!answer_asks(stored, dir)) break;
        if (frames % 300 == 0) save_sav();
        if (frames >= (uint32_t)frame_limit) break;
    }

    if (state_out && !state_write(state_out)) fprintf(stderr, "Nao consegui criar %s\n", state_out);
    if (dump_path) write_ppm(dump_path);
    if (getenv("NES_DEBUG")) debug_line();
    if (frame_limit >= 0) fprintf(stderr, "frames=%d fbhash=%08x\n", (int)frames, fb_hash(fb));
    save_sav();
    plat_quit();
    if (missing_log) fclose(missing_log);
    missing_log = nullptr;
    return 0;
}

// ---- saved states --------------------------------------------------------------------------

static const char STATE_MAGIC[8] = {'t', 'e', 'm', 'b', 'r', 'i', 'x', 'o'};
static const uint32_t STATE_VERSION = 1;
static const uint32_t STATE_HEAD = 32;  // magic, version, PRG hash, PRG size, CHR size, mapper, body size
static uint8_t state_buf[1 << 19];      // one record at a time

void st_bytes(st_rec *r, void *v, uint32_t n)
{
    if (r->n > r->cap || r->cap - r->n < n) {
        r->n = r->cap + 1;
        return;
    }
    if (r->load) memcpy(v, r->p + r->n, n);
    else memcpy(r->p + r->n, v, n);
    r->n += n;
}

// A state file is outside input: a field that indexes a table or divides must be in range before
// the units run on it, checksum or not.
void st_check(st_rec *r, int ok)
{
    if (r->load && !ok) r->bad = 1;
}

// The CPU, work RAM, the cartridge's RAM and registers and the controller port; the windows
// follow from the registers.
static void core_state(st_rec *r)
{
    uint8_t cpu[11] = {A, X, Y, S, fN, fV, fD, fZ, fC, fI, 0};
    st_bytes(r, cpu, sizeof cpu);
    A = cpu[0], X = cpu[1], Y = cpu[2], S = cpu[3];
    fN = cpu[4], fV = cpu[5], fD = cpu[6], fZ = cpu[7], fC = cpu[8], fI = cpu[9];
    st_check(r, (fN | fV | fD | fZ | fC | fI) <= 1);
    st_bytes(r, &PC, sizeof PC);
    st_bytes(r, &cyc, sizeof cyc);
    st_bytes(r, &cyc_total, sizeof cyc_total);
    st_bytes(r, ram, sizeof ram);
    st_bytes(r, prgram, sizeof prgram);
    if (chr_is_ram) st_bytes(r, chr, chr_size);
    uint8_t board[8] = {mm_ctrl, mm_chr0, mm_chr1, mm_prg, mm_shift, pad_state, strobe, pad_shift};
    st_bytes(r, board, sizeof board);
    mm_ctrl = board[0], mm_chr0 = board[1], mm_chr1 = board[2], mm_prg = board[3], mm_shift = board[4];
    pad_state = board[5], strobe = board[6], pad_shift = board[7];
}

static void put_u32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

static uint32_t get_u32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void state_head(uint8_t *h, uint32_t body)
{
    memcpy(h, STATE_MAGIC, 8);
    put_u32(h + 8, STATE_VERSION);
    put_u32(h + 12, prg_hash());
    put_u32(h + 16, prg_size);
    put_u32(h + 20, chr_size | (uint32_t)chr_is_ram << 31);
    put_u32(h + 24, (uint32_t)mapper);
    put_u32(h + 28, body);
}

static uint32_t state_body(int load, int *bad)
{
    st_rec r = {state_buf + STATE_HEAD, 0, (uint32_t)sizeof state_buf - STATE_HEAD - 4, load, 0};
    core_state(&r);
    ppu_state(&r);
    apu_state(&r);
    if (bad) *bad = r.bad;
    return r.n;
}

// Written beside its place first, as saves are, so a crash or a full disk never leaves a cut state.
int state_write(const char *path)
{
    catch_up();  // the units' account is part of their state, so it is settled first
    uint32_t body = state_body(0, nullptr);
    if (body > sizeof state_buf - STATE_HEAD - 4) return 0;
    state_head(state_buf, body);
    uint32_t n = STATE_HEAD + body;
    put_u32(state_buf + n, fnv1a(state_buf, n, FNV_BASIS));
    n += 4;
    return write_whole(path, state_buf, n);
}

// The whole file is checked before anything is taken from it, so a refused state leaves the
// machine as it was.
int state_read(const char *path)
{
    static uint8_t in[sizeof state_buf];
    FILE *f = open_file(path, "rb");
    if (!f) {
        fprintf(stderr, "Nao consegui abrir %s\n", path);
        return 0;
    }
    size_t n = fread(in, 1, sizeof in, f);
    int more = fgetc(f) != EOF;
    fclose(f);
    if (n < 12 || memcmp(in, STATE_MAGIC, 8) != 0) {
        fprintf(stderr, "Estado invalido (nao e um estado do tembrixo): %s\n", path);
        return 0;
    }
    if (get_u32(in + 8) != STATE_VERSION) {
        fprintf(stderr, "Estado de outra versao do tembrixo: %s\n", path);
        return 0;
    }
    if (more || n < STATE_HEAD + 4 || n != STATE_HEAD + (uint64_t)get_u32(in + 28) + 4 ||
        fnv1a(in, n - 4, FNV_BASIS) != get_u32(in + n - 4)) {
        fprintf(stderr, "Estado danificado ou incompleto: %s\n", path);
        return 0;
    }
    static uint8_t keep[sizeof state_buf];
    catch_up();
    uint32_t body = state_body(0, nullptr);
    memcpy(keep, state_buf, sizeof keep);
    uint8_t want[STATE_HEAD];
    state_head(want, body);
    if (memcmp(in + 12, want + 12, 16) != 0) {
        fprintf(stderr, "Estado de outro jogo: %s\n", path);
        return 0;
    }
    if (get_u32(in + 28) != body) {
        fprintf(stderr, "Estado danificado ou incompleto: %s\n", path);
        return 0;
    }
    memcpy(state_buf, in, n);
    int bad = 0;
    state_body(1, &bad);
    if (bad) {
        memcpy(state_buf, keep, sizeof keep);
        state_body(1, nullptr);
        fprintf(stderr, "Estado danificado ou incompleto: %s\n", path);
        return 0;
    }
    owed_vbl = cyc_vbl();  // the picture unit stands elsewhere now
    if (mapper == 1) mmc1_apply();
    else nrom_setup();
    if (battery) sram_dirty = 1;
    return 1;
}
